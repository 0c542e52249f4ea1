// Our POSIX layer under the Windows kernel names that the launcher uses.
// Semantics are those the launcher relies on, not the whole Windows API. Handles may be
// created and closed from any thread, but one handle is not to be used by two threads at once.
#pragma once

#include <cerrno>
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef void* LPVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BYTE* LPBYTE;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INFINITE 0xFFFFFFFFul
#define WAIT_OBJECT_0 0x00000000ul
#define WAIT_ABANDONED_0 0x00000080ul
#define WAIT_TIMEOUT 0x00000102ul
#define WAIT_FAILED 0xFFFFFFFFul
#define MAXIMUM_WAIT_OBJECTS 64

#define SW_HIDE 0
#define SW_SHOW 5
#define STARTF_USESHOWWINDOW 0x00000001ul
#define STARTF_USESTDHANDLES 0x00000100ul

#define CREATE_SUSPENDED 0x00000004ul
#define CREATE_NEW_CONSOLE 0x00000010ul
#define CREATE_NEW_PROCESS_GROUP 0x00000200ul
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000ul

// Here GetLastError holds errno values, so the error names stand for their errno
// counterparts: a code compares and prints (PlatformErrorText) the same whoever set it.
#define ERROR_SUCCESS 0ul
#define ERROR_FILE_NOT_FOUND ((DWORD)ENOENT)
#define ERROR_ACCESS_DENIED ((DWORD)EACCES)
#define ERROR_INVALID_HANDLE ((DWORD)EBADF)
#define ERROR_NOT_ENOUGH_MEMORY ((DWORD)ENOMEM)
#define ERROR_INVALID_PARAMETER ((DWORD)EINVAL)

/// Exit code that GetExitCodeProcess reports for a process that is still running.
#define STILL_ACTIVE 259ul

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/// Fills dwNumberOfProcessors with the CPUs this process may run on (at least 1).
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
/// Writes the current directory into lpBuffer when it fits (nBufferLength includes the
/// terminator) and returns its length; returns the size needed when it does not fit, 0 on error.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
/// Starts lpCommandLine (split by the Windows rules, no shell, program found on PATH; or
/// lpApplicationName when given). The child inherits the environment, the current directory
/// (unless lpCurrentDirectory is given) and no descriptor but 0, 1 and 2. Those are the
/// handles of lpStartupInfo with STARTF_USESTDHANDLES (file handles of PlatformOpenRunOutput
/// or PlatformOpenNullInput; a null one leaves that descriptor inherited); otherwise
/// /dev/null when it asks for a hidden window (STARTF_USESHOWWINDOW with SW_HIDE).
/// BELOW_NORMAL_PRIORITY_CLASS raises its niceness by 10 (at most 19).
/// CREATE_NEW_PROCESS_GROUP makes the child the leader of a process group of its own, which
/// TerminateProcess and the run-ending calls signal as a whole; since a background group
/// cannot read the terminal (it would be stopped), its standard input is then /dev/null
/// unless given. On Linux the child is killed when the calling thread ends, so that a caller
/// killed outright leaves no child behind. Inside a Slurm allocation (PlatformChooseWhereRunsGo)
/// the program runs as a job step; CREATE_SUSPENDED then holds it until PlatformReleaseRun.
/// Other flags and lpEnvironment are ignored. Returns FALSE
/// with GetLastError set (the errno of the failed exec, e.g. ENOENT or EACCES) when the program
/// cannot be started; lpProcessInformation is then untouched.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
/// Waits until one (bWaitAll false) of the handles is signalled: WAIT_OBJECT_0 + the lowest
/// such index (a process that has ended stays ended for every later wait until its handle is
/// closed; the interrupt handle stays signalled until it is reset), WAIT_TIMEOUT, or
/// WAIT_FAILED with GetLastError set: ERROR_INVALID_HANDLE for a handle that is neither an
/// open process handle nor the interrupt handle, ERROR_INVALID_PARAMETER for nCount 0 and for
/// bWaitAll TRUE (not supported). Unlike Windows it takes any number of handles.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
/// Sleeps at least dwMilliseconds (INFINITE: for ever), resuming after signals.
void Sleep(DWORD dwMilliseconds);
/// The calling thread's last error code: an errno value on this platform.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
/// Releases a handle; for a process, also reaps it (at once when it has ended, otherwise a
/// background thread reaps it when it ends). FALSE with ERROR_INVALID_HANDLE for a handle
/// that is not open.
BOOL CloseHandle(HANDLE hObject);
/// Stores the exit code of an ended process (128 + the signal number for one killed by a
/// signal), or STILL_ACTIVE while it runs. FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
/// Ends the process at once (SIGKILL, to its whole group when it leads one: its exit status
/// then shows the signal, and uExitCode is not used). TRUE also for a process that has already
/// ended; FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
