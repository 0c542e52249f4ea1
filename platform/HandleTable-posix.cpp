// The table that tells open handles from anything else, what each handle owns, and the end of
// a process as its zombie shows it.
#include "HandleTable-posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace {

// Handles are pointers to our objects; the table lets every call reject a null, stale or
// foreign value with ERROR_INVALID_HANDLE instead of reading through it.
std::mutex g_registryMutex;
std::unordered_set<KernelHandle*> g_registry;

KernelHandle* FindHandle(HANDLE hObject) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_registry.find(static_cast<KernelHandle*>(hObject));
    return it == g_registry.end() ? nullptr : *it;
}

DWORD ExitCodeFromStatus(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
    return 128u + static_cast<DWORD>(info.si_status);
}

void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A process whose handle is closed while it runs is reaped by a thread of its own when it
// ends, so that it never stays a zombie however long the caller lives.
void ReapLater(pid_t pid) {
    try {
        std::thread([pid] { Reap(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the zombie stays until this program ends. Nothing better is
        // possible without blocking the caller.
    }
}

}  // namespace

HANDLE RegisterHandle(KernelHandle* pHandle) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_registry.insert(pHandle);
    return pHandle;
}

KernelHandle* UnregisterHandle(HANDLE hObject) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_registry.find(static_cast<KernelHandle*>(hObject));
    if (it == g_registry.end()) return nullptr;
    KernelHandle* pHandle = *it;
    g_registry.erase(it);
    return pHandle;
}

ProcessHandle* FindProcessHandle(HANDLE hProcess) {
    KernelHandle* pHandle = FindHandle(hProcess);
    if (pHandle == nullptr || pHandle->m_kind != HandleKind::Process) return nullptr;
    return static_cast<ProcessHandle*>(pHandle);
}

FileHandle* FindFileHandle(HANDLE hObject) {
    KernelHandle* pHandle = FindHandle(hObject);
    if (pHandle == nullptr || pHandle->m_kind != HandleKind::File) return nullptr;
    return static_cast<FileHandle*>(pHandle);
}

EventHandle* FindEventHandle(HANDLE hObject) {
    KernelHandle* pHandle = FindHandle(hObject);
    if (pHandle == nullptr || pHandle->m_kind != HandleKind::Event) return nullptr;
    return static_cast<EventHandle*>(pHandle);
}

bool ProcessHasEnded(ProcessHandle& process) {
    if (process.m_bEnded) return true;
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place: the process stays ended for every later wait and
    // its pid cannot be reused while the handle is open.
    int result;
    do {
        result =
            waitid(P_PID, static_cast<id_t>(process.m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // ECHILD: someone else reaped it; it has ended all the same, with its code unknown.
        process.m_bEnded = true;
        process.m_dwExitCode = static_cast<DWORD>(-1);
        return true;
    }
    if (info.si_pid == 0) return false;
    process.m_bEnded = true;
    process.m_dwExitCode = ExitCodeFromStatus(info);
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
        process.m_nEndSignal = info.si_status;
    return true;
}

ProcessHandle::~ProcessHandle() {
    if (m_pid > 0) {
        if (ProcessHasEnded(*this))
            Reap(m_pid);
        else
            ReapLater(m_pid);
    }
    if (m_pidfd >= 0) close(m_pidfd);
}

FileHandle::~FileHandle() { close(m_fd); }
