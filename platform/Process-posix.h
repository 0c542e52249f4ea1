// Processes: starting one, its exit code, ending it.
#pragma once

#include "KernelTypes-posix.h"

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
/// killed outright leaves no child behind. Other flags and lpEnvironment are ignored. Returns
/// FALSE with GetLastError set (the errno of the failed exec, e.g. ENOENT or EACCES) when the
/// program cannot be started; lpProcessInformation is then untouched.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
/// Stores the exit code of an ended process (128 + the signal number for one killed by a
/// signal), or STILL_ACTIVE while it runs. FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
/// Ends the process at once (SIGKILL, to its whole group when it leads one: its exit status
/// then shows the signal, and uExitCode is not used). TRUE also for a process that has already
/// ended; FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
