// The types, constants and records of our POSIX layer under the Windows kernel names (internal
// to the layer: users include Kernel.h). Only what the launcher relies on.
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
