// Handle objects: the registry that tells open handles from anything else, closing
// (which reaps processes) and the exit code.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "Handle-posix.h"
#include "Kernel.h"
#include "SlurmSteps-posix.h"

namespace {

// Handles are pointers to our objects; the registry lets every call reject a null, stale or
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

// A process whose handle is closed while it runs is reaped by a thread of its own when it
// ends, so that it never stays a zombie however long the caller lives.
void ReapLater(pid_t pid) {
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the zombie stays until this program ends. Nothing better is
        // possible without blocking the caller.
    }
}

void CloseProcess(ProcessHandle& process) {
    if (ProcessHasEnded(process)) {
        while (waitpid(process.m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        ReapLater(process.m_pid);
    }
    if (process.m_pidfd >= 0) close(process.m_pidfd);
}

}  // namespace

HANDLE RegisterHandle(KernelHandle* pHandle) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_registry.insert(pHandle);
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
    // srun exits with 128 + n for a task that signal n ended, as a shell does.
    if (process.m_nStepNode >= 0 && info.si_code == CLD_EXITED && info.si_status > 128 &&
        info.si_status < 128 + NSIG)
        process.m_nEndSignal = info.si_status - 128;
    return true;
}

ProcessHandle::~ProcessHandle() {
    if (m_nStepNode >= 0) SlurmReleaseNode(m_nStepNode);
    if (m_nReportFd >= 0) close(m_nReportFd);
    if (m_nGateFd >= 0) close(m_nGateFd);
}

BOOL CloseHandle(HANDLE hObject) {
    KernelHandle* pHandle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = g_registry.find(static_cast<KernelHandle*>(hObject));
        if (it != g_registry.end()) {
            pHandle = *it;
            g_registry.erase(it);
        }
    }
    if (pHandle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (pHandle->m_kind == HandleKind::Process) CloseProcess(static_cast<ProcessHandle&>(*pHandle));
    if (pHandle->m_kind == HandleKind::File) close(static_cast<FileHandle*>(pHandle)->m_fd);
    delete pHandle;
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    if (pProcess == nullptr || lpExitCode == nullptr) {
        SetLastError(pProcess == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = ProcessHasEnded(*pProcess) ? pProcess->m_dwExitCode : STILL_ACTIVE;
    return TRUE;
}

int PlatformProcessEndSignal(void* hProcess) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    if (pProcess == nullptr || !ProcessHasEnded(*pProcess)) return 0;
    return pProcess->m_nEndSignal;
}

std::string PlatformSignalName(int nSignal) {
    static const struct {
        int nSignal;
        const char* pszName;
    } kNames[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
    };
    for (const auto& name : kNames)
        if (name.nSignal == nSignal) return name.pszName;
    return "signal " + std::to_string(nSignal);
}
