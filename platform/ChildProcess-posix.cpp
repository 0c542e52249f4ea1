// Starting a child process over clone and exec, without a shell, and signalling it.
#include "ChildProcess-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <memory>
#include <new>

#include "HandleTable-posix.h"
#include "InterruptSignals-posix.h"
#include "LastError-posix.h"
#include "ResourceLimits-posix.h"

extern char** environ;

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000  // Linux 5.2; older C libraries lack the name
#endif

namespace {

// The child shares our memory until it execs (it is made with CLONE_VM, so that starting a
// run does not copy our page tables): between the clone and the exec it makes system calls
// only, reads this plan and writes nothing of ours but its own stack and, when it fails, the
// plan's nError. Everything is prepared before, since another thread may hold the
// allocator's lock.
struct ChildPlan {
    std::vector<std::string> candidates;  // paths to try in order, as execvp would
    std::vector<char*> argv;
    const char* pszDirectory = nullptr;  // chdir target, or null to inherit
    int anStandard[3] = {-1, -1, -1};    // become 0, 1 and 2; -1 leaves that one inherited
    bool bNewGroup = false;              // lead a process group of its own
    pid_t nParent = 0;                   // the caller, whose end ends the child
    bool bLowerPriority = false;
    int nNice = 0;
    int nKeepFd = -1;     // kept open across exec beside 0, 1 and 2
    CHILD_LIMITS limits;  // what the solver gets back of the launcher's own limits
    char* const* envp = environ;
    const char* const* apszCandidates = nullptr;
    size_t nCandidates = 0;
    // Set by a child that could not exec, before it exits; we read it once the clone returns,
    // which is after the child's exec or end.
    int nError = 0;
};

// The child's code runs on a stack that the sanitizers do not know as a thread's: it is left
// uninstrumented, as the system calls it makes are.
#if defined(__clang__) || defined(__GNUC__)
#define CHILD_CODE __attribute__((no_sanitize("address", "undefined")))
#else
#define CHILD_CODE
#endif

CHILD_CODE int HighestDescriptor() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    return 65536;
}

[[noreturn]] CHILD_CODE void ChildFail(ChildPlan& plan, int nError) {
    plan.nError = nError;
    _exit(127);
}

// Moves a descriptor to 3 or above so that setting up 0, 1 and 2 cannot overwrite it.
CHILD_CODE int AboveStandard(ChildPlan& plan, int fd) {
    if (fd >= 3) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) ChildFail(plan, errno);
    return moved;
}

// Closes the open descriptors from first to last as /proc lists them (read with the system
// call, which allocates nothing); false when the list cannot be read.
CHILD_CODE bool CloseListed(int first, int last) {
    const int nDir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir < 0) return false;
    alignas(struct dirent64) char achEntries[2048];
    long nRead;
    // The list goes by descriptor number: closing one does not move the reading on.
    while ((nRead = syscall(SYS_getdents64, nDir, achEntries, sizeof achEntries)) > 0) {
        for (long nPos = 0; nPos < nRead;) {
            const auto* pEntry = reinterpret_cast<const struct dirent64*>(achEntries + nPos);
            nPos += pEntry->d_reclen;
            // "." and ".." are no descriptors.
            const char* pch = pEntry->d_name;
            if (*pch < '0' || *pch > '9') continue;
            int fd = 0;
            for (; *pch >= '0' && *pch <= '9'; ++pch) fd = fd * 10 + (*pch - '0');
            if (fd >= first && fd <= last && fd != nDir) close(fd);
        }
    }
    close(nDir);
    return nRead == 0;
}

// nMaxFd: the highest descriptor there can be, or -1 until it is needed.
CHILD_CODE void CloseRange(int first, int last, int* pnMaxFd) {
    if (first > last) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) ==
        0)
        return;
#endif
    // Before Linux 5.9: the open ones, for the launcher's raised limit may be far above the
    // highest descriptor in use, and a close for each number would slow every start.
    if (CloseListed(first, last)) return;
    if (*pnMaxFd < 0) *pnMaxFd = HighestDescriptor();
    for (int fd = first; fd <= std::min(last, *pnMaxFd); ++fd) close(fd);
}

// The signals the caller may catch (to stop its runs cleanly): a child that got one between
// clone and exec must not run the caller's handler, so they take their default action; one
// ignored by the caller's own starter stays ignored, as exec would leave it.
CHILD_CODE void ResetCaughtSignals() {
    for (int nSignal : kInterruptSignals) {
        struct sigaction current {};
        if (sigaction(nSignal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        sigaction(nSignal, &deflt, nullptr);
    }
}

[[noreturn]] CHILD_CODE void RunChild(ChildPlan& plan) {
    // Signals are blocked from before the clone: reset the handlers before letting them in.
    ResetCaughtSignals();
    if (plan.limits.bFileSizeSignal) {
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        sigaction(SIGXFSZ, &deflt, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A caller killed outright (SIGKILL) takes the child with it. The caller may have died
    // before this line: then the child is already an orphan and goes at once.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) ChildFail(plan, errno);
    if (getppid() != plan.nParent) _exit(127);
    if (plan.bNewGroup && setpgid(0, 0) < 0) ChildFail(plan, errno);
    // First all above 2, so that no dup2 overwrites a descriptor still to be used.
    int anStandard[3];
    for (int fd = 0; fd < 3; ++fd)
        anStandard[fd] = plan.anStandard[fd] < 0 ? -1 : AboveStandard(plan, plan.anStandard[fd]);
    for (int fd = 0; fd < 3; ++fd)
        if (anStandard[fd] >= 0 && dup2(anStandard[fd], fd) < 0) ChildFail(plan, errno);
    if (plan.bLowerPriority && setpriority(PRIO_PROCESS, 0, plan.nNice) < 0) ChildFail(plan, errno);
    if (plan.pszDirectory != nullptr && chdir(plan.pszDirectory) < 0) ChildFail(plan, errno);
    // Nothing but 0, 1 and 2 (and the descriptor to keep) is inherited.
    int nMaxFd = -1;
    if (plan.nKeepFd >= 0) {
        if (fcntl(plan.nKeepFd, F_SETFD, 0) < 0) ChildFail(plan, errno);
        CloseRange(3, plan.nKeepFd - 1, &nMaxFd);
        CloseRange(plan.nKeepFd + 1, INT_MAX, &nMaxFd);
    } else {
        CloseRange(3, INT_MAX, &nMaxFd);
    }
    // Only now: the descriptors closed above may lie beyond the solver's own limit.
    if (plan.limits.bOpenFiles && setrlimit(RLIMIT_NOFILE, &plan.limits.openFiles) < 0)
        ChildFail(plan, errno);

    // Search as execvp does: go past entries that do not hold the program; a permission
    // failure is remembered and reported if no later entry works.
    int nError = ENOENT;
    bool bDenied = false;
    for (size_t i = 0; i < plan.nCandidates; ++i) {
        execve(plan.apszCandidates[i], plan.argv.data(), plan.envp);
        int e = errno;
        if (e == EACCES) {
            bDenied = true;
        } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
            nError = e;
            bDenied = false;
            break;
        }
    }
    ChildFail(plan, bDenied ? EACCES : nError);
}

CHILD_CODE int ChildEntry(void* pPlan) { RunChild(*static_cast<ChildPlan*>(pPlan)); }

// Room for the child's few frames until it execs; on our own stack, which is idle meanwhile.
constexpr size_t kChildStackSize = 64 * 1024;

// Starts the child as vfork would, but on a stack of its own: we are suspended until it has
// exec'd or exited. Its pidfd comes with it. Returns the pid, or -1 with errno.
pid_t CloneChild(ChildPlan& plan, int* pnPidfd) {
    alignas(64) char achStack[kChildStackSize];
    const int nSavedErrno = errno;
    const pid_t pid = clone(ChildEntry, achStack + sizeof achStack,
                            CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &plan, pnPidfd);
    if (pid < 0) return -1;
    // The child's failed calls set errno, which is ours too while it shares our memory.
    errno = nSavedErrno;
    return pid;
}

void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Ended children must stay waitable until their handle is closed. A SIGCHLD inherited as
// ignored (or with SA_NOCLDWAIT) lets the kernel reap them at once: a fast solver would be
// gone before its exit code is read, and a run that happened would look like a failed one.
void KeepChildrenWaitable() {
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if (current.sa_handler == SIG_IGN) {
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        sigaction(SIGCHLD, &deflt, nullptr);
    } else if (current.sa_flags & SA_NOCLDWAIT) {
        current.sa_flags &= ~SA_NOCLDWAIT;
        sigaction(SIGCHLD, &current, nullptr);
    }
}

bool Fail(DWORD dwError) {
    SetLastError(dwError);
    return false;
}

}  // namespace

DESCRIPTOR::~DESCRIPTOR() {
    if (fd >= 0) close(fd);
}

DWORD LowerPriorityNice(int* pnNice) {
    errno = 0;
    const int nCurrent = getpriority(PRIO_PROCESS, 0);
    if (nCurrent == -1 && errno != 0) return static_cast<DWORD>(errno);
    *pnNice = std::min(nCurrent + 10, 19);
    return 0;
}

DWORD SetChildStandardHandles(const STARTUPINFOA* pStartupInfo, CHILDREQUEST* pRequest,
                              DESCRIPTOR* pDevNull) {
    const bool bStdHandles =
        pStartupInfo != nullptr && (pStartupInfo->dwFlags & STARTF_USESTDHANDLES);
    const bool bHidden = pStartupInfo != nullptr &&
                         (pStartupInfo->dwFlags & STARTF_USESHOWWINDOW) &&
                         pStartupInfo->wShowWindow == SW_HIDE;
    if (bStdHandles) {
        const HANDLE ahStandard[3] = {pStartupInfo->hStdInput, pStartupInfo->hStdOutput,
                                      pStartupInfo->hStdError};
        for (int fd = 0; fd < 3; ++fd) {
            if (ahStandard[fd] == nullptr) continue;
            FileHandle* pFile = FindFileHandle(ahStandard[fd]);
            if (pFile == nullptr) return ERROR_INVALID_HANDLE;
            pRequest->anStandard[fd] = pFile->m_fd;
        }
    } else if (bHidden || pRequest->bNewGroup) {
        pDevNull->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (pDevNull->fd < 0) return static_cast<DWORD>(errno);
        pRequest->anStandard[0] = pDevNull->fd;
        if (bHidden) pRequest->anStandard[1] = pRequest->anStandard[2] = pDevNull->fd;
    }
    return 0;
}

bool StartChild(const CHILDREQUEST& request, PROCESS_INFORMATION* pInfo) {
    try {
        // Everything the child reads is made here, before the clone: between the clone and
        // the exec nothing may allocate.
        ChildPlan plan;
        std::vector<std::string> args = request.args;
        for (std::string& arg : args) plan.argv.push_back(&arg[0]);
        plan.argv.push_back(nullptr);
        std::vector<const char*> candidates;
        for (const std::string& candidate : request.candidates)
            candidates.push_back(candidate.c_str());
        plan.apszCandidates = candidates.data();
        plan.nCandidates = candidates.size();
        std::vector<std::string> variables = request.variables;
        std::vector<char*> environment;
        if (!variables.empty()) {
            for (char** ppsz = environ; *ppsz != nullptr; ++ppsz) environment.push_back(*ppsz);
            for (std::string& variable : variables) environment.push_back(&variable[0]);
            environment.push_back(nullptr);
            plan.envp = environment.data();
        }
        plan.pszDirectory = request.pszDirectory;
        for (int fd = 0; fd < 3; ++fd) plan.anStandard[fd] = request.anStandard[fd];
        plan.bNewGroup = request.bNewGroup;
        plan.bLowerPriority = request.bLowerPriority;
        plan.nNice = request.nNice;
        plan.nKeepFd = request.nKeepFd;
        plan.nParent = getpid();
        plan.limits = ChildLimits();

        // Allocated before the clone so that nothing can fail once the child runs.
        auto process = std::make_unique<ProcessHandle>(-1, -1);
        auto thread = std::make_unique<ThreadHandle>();

        KeepChildrenWaitable();

        // No handler of ours may run in the child: signals wait until it has reset them.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        int nPidfd = -1;
        const pid_t pid = CloneChild(plan, &nPidfd);
        const int nStartError = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) return Fail(static_cast<DWORD>(nStartError));
        // The child's pidfd: waitable without polling, and never a reused pid.
        DESCRIPTOR pidfd;
        pidfd.fd = nPidfd;

        if (plan.nError != 0) {
            Reap(pid);
            return Fail(static_cast<DWORD>(plan.nError));
        }

        process->m_pid = pid;
        process->m_bGroupLeader = plan.bNewGroup;
        process->m_pidfd = pidfd.fd;
        pidfd.fd = -1;
        HANDLE hProcess = nullptr;
        try {
            hProcess = RegisterHandle(process.get());
            process.release();
            pInfo->hThread = RegisterHandle(thread.get());
            thread.release();
        } catch (const std::bad_alloc&) {
            // A process nobody can wait for must not outlive the failed call: its handle
            // reaps it once killed.
            kill(pid, SIGKILL);
            if (hProcess != nullptr) {
                delete UnregisterHandle(hProcess);
            } else {
                process.reset();
            }
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        pInfo->hProcess = hProcess;
        pInfo->dwProcessId = static_cast<DWORD>(pid);
        pInfo->dwThreadId = static_cast<DWORD>(pid);
        return true;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The process keeps its pid until its handle is closed (it stays a zombie), so a signal sent
// through an open handle never reaches another process that reused the pid. Nor does one sent
// to its group: a group's id stays taken while its leader is a zombie.
bool SignalChild(HANDLE hProcess, int nSignal) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    if (pProcess == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (pProcess->m_bGroupLeader) {
        // ESRCH: nothing of the group is left, which is what was asked for.
        if (kill(-pProcess->m_pid, nSignal) != 0 && errno != ESRCH)
            return Fail(static_cast<DWORD>(errno));
        return true;
    }
    if (ProcessHasEnded(*pProcess)) return true;
    if (kill(pProcess->m_pid, nSignal) != 0) return Fail(static_cast<DWORD>(errno));
    return true;
}
