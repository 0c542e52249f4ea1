// The objects behind the HANDLE values of our POSIX layer, and the table of open ones
// (internal to the layer).
#pragma once

#include <sys/types.h>

#include "KernelTypes-posix.h"

enum class HandleKind { Process, Thread, File, Event };

/// What every handle starts with, so that a registered handle can be told apart by kind.
/// Deleting a handle releases what it owns.
struct KernelHandle {
    explicit KernelHandle(HandleKind kind) : m_kind(kind) {}
    virtual ~KernelHandle() = default;
    HandleKind m_kind;
};

/// A started child process. It stays a zombie after it has ended (so that its pid is not
/// reused and every wait sees it ended) until its handle is deleted, which reaps it (at once
/// when it has ended, otherwise a background thread reaps it when it ends).
struct ProcessHandle : KernelHandle {
    ProcessHandle(pid_t pid, int pidfd)
        : KernelHandle(HandleKind::Process), m_pid(pid), m_pidfd(pidfd) {}
    ~ProcessHandle() override;
    pid_t m_pid;  // -1 until the process is started
    /// pidfd of the process: readable once it has ended. Owned.
    int m_pidfd;
    /// Set once the process is known to have ended; m_dwExitCode is valid only then.
    bool m_bEnded = false;
    DWORD m_dwExitCode = 0;
    int m_nEndSignal = 0;  // the signal that ended it, 0 when it exited; valid once ended
    /// It leads a process group of its own (CREATE_NEW_PROCESS_GROUP): signals go to the group.
    bool m_bGroupLeader = false;
};

/// The main thread of a process: nothing to hold but its identity as a handle.
struct ThreadHandle : KernelHandle {
    ThreadHandle() : KernelHandle(HandleKind::Thread) {}
};

/// An open descriptor for a child's standard handle. Owned.
struct FileHandle : KernelHandle {
    explicit FileHandle(int fd) : KernelHandle(HandleKind::File), m_fd(fd) {}
    ~FileHandle() override;
    int m_fd;
};

/// Something a wait can wake on: signalled while m_fd is readable or at its end. The
/// descriptor belongs to whoever made the handle.
struct EventHandle : KernelHandle {
    explicit EventHandle(int fd) : KernelHandle(HandleKind::Event), m_fd(fd) {}
    int m_fd;
};

/// Makes a new handle known, so that later calls accept it; returns it as a HANDLE.
HANDLE RegisterHandle(KernelHandle* pHandle);
/// Takes an open handle out of the table and returns its object, for the caller to delete;
/// null when hObject is not open.
KernelHandle* UnregisterHandle(HANDLE hObject);
/// The process object behind hProcess, or null when it is no open process handle.
ProcessHandle* FindProcessHandle(HANDLE hProcess);
/// The object behind hObject when it is an open handle of that kind, else null.
FileHandle* FindFileHandle(HANDLE hObject);
EventHandle* FindEventHandle(HANDLE hObject);
/// Checks, without reaping and without blocking, whether the process has ended; records the
/// exit code the first time. Returns true when it has ended.
bool ProcessHasEnded(ProcessHandle& process);
