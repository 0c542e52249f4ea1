// Handle objects behind the HANDLE values of our POSIX kernel layer (internal header).
#pragma once

#include <sys/types.h>

#include <string>

#include "KernelPosix.h"

enum class HandleKind { Process, Thread, File, Event };

/// What every handle starts with, so that a registered handle can be told apart by kind.
struct KernelHandle {
    explicit KernelHandle(HandleKind kind) : m_kind(kind) {}
    virtual ~KernelHandle() = default;
    HandleKind m_kind;
};

/// A started child process. It stays a zombie after it has ended (so that its pid is not
/// reused and every wait sees it ended) until CloseHandle reaps it.
struct ProcessHandle : KernelHandle {
    ProcessHandle(pid_t pid, int pidfd)
        : KernelHandle(HandleKind::Process), m_pid(pid), m_pidfd(pidfd) {}
    ~ProcessHandle() override;
    pid_t m_pid;
    /// pidfd of the process: readable once it has ended. Owned; closed with the handle.
    int m_pidfd;
    /// Set once the process is known to have ended; m_dwExitCode is valid only then.
    bool m_bEnded = false;
    DWORD m_dwExitCode = 0;
    int m_nEndSignal = 0;  // the signal that ended it, 0 when it exited; valid once ended
    /// It leads a process group of its own (CREATE_NEW_PROCESS_GROUP): signals go to the group.
    bool m_bGroupLeader = false;
    /// For srun running a job step: the node it holds room on (-1: a process of this
    /// machine), the step's id "<job>.<step>" once Slurm has created it, the pipe on which
    /// srun's prolog reports that id, and the pipe through srun that lets the solver go (both
    /// owned; -1 once done with).
    int m_nStepNode = -1;
    std::string m_strStep;
    int m_nReportFd = -1;
    int m_nGateFd = -1;
};

/// The main thread of a process: nothing to hold but its identity as a handle.
struct ThreadHandle : KernelHandle {
    ThreadHandle() : KernelHandle(HandleKind::Thread) {}
};

/// An open descriptor for a child's standard handle. Owned; closed with the handle.
struct FileHandle : KernelHandle {
    explicit FileHandle(int fd) : KernelHandle(HandleKind::File), m_fd(fd) {}
    int m_fd;
};

/// Something a wait can wake on: signalled while m_fd is readable. The descriptor belongs to
/// whoever made the handle, which lives as long as the program.
struct EventHandle : KernelHandle {
    explicit EventHandle(int fd) : KernelHandle(HandleKind::Event), m_fd(fd) {}
    int m_fd;
};

/// Makes a new handle known, so that later calls accept it; returns it as a HANDLE.
HANDLE RegisterHandle(KernelHandle* pHandle);
/// The process object behind hProcess, or null when it is no open process handle.
ProcessHandle* FindProcessHandle(HANDLE hProcess);
/// The object behind hObject when it is an open handle of that kind, else null.
FileHandle* FindFileHandle(HANDLE hObject);
EventHandle* FindEventHandle(HANDLE hObject);
/// Checks, without reaping and without blocking, whether the process has ended; records the
/// exit code the first time. Returns true when it has ended.
bool ProcessHasEnded(ProcessHandle& process);
