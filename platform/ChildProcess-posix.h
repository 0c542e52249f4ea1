// Starting a child process and signalling it (internal to the POSIX layer): the one way both
// CreateProcessA and the Slurm starter (for srun) start a process.
#pragma once

#include <string>
#include <vector>

#include "KernelTypes-posix.h"

/// What a new child is to be.
struct CHILDREQUEST {
    std::vector<std::string> candidates;  // paths to exec, tried in order as execvp would
    std::vector<std::string> args;        // its argv, the program's name first
    std::vector<std::string> variables;   // "NAME=value" added to the environment
    const char* pszDirectory = nullptr;   // its current directory; null: the caller's
    int anStandard[3] = {-1, -1, -1};     // become 0, 1 and 2; -1 leaves that one inherited
    bool bNewGroup = false;               // lead a process group of its own
    bool bLowerPriority = false;          // run with niceness nNice
    int nNice = 0;
    int nKeepFd = -1;  // a descriptor that stays open across exec beside 0, 1 and 2
};

/// An open descriptor, closed with the object.
struct DESCRIPTOR {
    DESCRIPTOR() = default;
    DESCRIPTOR(const DESCRIPTOR&) = delete;
    DESCRIPTOR& operator=(const DESCRIPTOR&) = delete;
    ~DESCRIPTOR();
    int fd = -1;
};

/// The niceness of a child started with BELOW_NORMAL_PRIORITY_CLASS: ours raised by 10, at
/// most 19. 0, or the errno of reading ours.
DWORD LowerPriorityNice(int* pnNice);

/// Sets the child's standard handles as CreateProcessA says: those of pStartupInfo with
/// STARTF_USESTDHANDLES (each a file handle; null leaves that one
/// inherited); otherwise /dev/null for all three when it asks for a hidden window, and for the
/// input of a child that leads a group of its own. The /dev/null descriptor is put in
/// *pDevNull, to stay open until the child is started. 0, or the error code.
DWORD SetChildStandardHandles(const STARTUPINFOA* pStartupInfo, CHILDREQUEST* pRequest,
                              DESCRIPTOR* pDevNull);

/// Starts the child: it gets the caller's environment with request's variables, the signals the
/// caller catches back at their default, the caller's original resource limits, and is killed
/// when the calling thread ends. Fills *pInfo with its registered process and thread handles.
/// False with GetLastError set (the errno of the failed exec, e.g. ENOENT or EACCES) when it
/// could not be started; *pInfo is then untouched.
bool StartChild(const CHILDREQUEST& request, PROCESS_INFORMATION* pInfo);

/// Sends nSignal to the child of hProcess: to its whole group when it leads one (also after
/// it has ended itself, since what it started may still run), else to it alone while it has
/// not ended. True also when nothing is left to signal; false with GetLastError set.
bool SignalChild(HANDLE hProcess, int nSignal);
