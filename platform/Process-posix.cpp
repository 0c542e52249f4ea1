// Starting processes: CreateProcessA over clone and exec, without a shell.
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
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Handle-posix.h"
#include "InterruptSignals-posix.h"
#include "Kernel.h"
#include "ProgramSearch-posix.h"
#include "ResourceLimits-posix.h"
#include "SlurmSteps-posix.h"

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
    int nReportFd = -1;   // kept open across exec for srun's prolog (job steps only)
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
    // Nothing but 0, 1 and 2 (and the step report) is inherited.
    int nMaxFd = -1;
    if (plan.nReportFd >= 0) {
        if (fcntl(plan.nReportFd, F_SETFD, 0) < 0) ChildFail(plan, errno);
        CloseRange(3, plan.nReportFd - 1, &nMaxFd);
        CloseRange(plan.nReportFd + 1, INT_MAX, &nMaxFd);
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
pid_t StartChild(ChildPlan& plan, int* pnPidfd) {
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

BOOL Fail(DWORD dwError) {
    SetLastError(dwError);
    return FALSE;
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

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    if (lpProcessInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    try {
        ChildPlan plan;
        std::vector<std::string> args = SplitCommandLine(lpCommandLine);
        if (lpApplicationName != nullptr) {
            if (args.empty()) args.push_back(lpApplicationName);
            plan.candidates.push_back(lpApplicationName);
        } else {
            if (args.empty()) return Fail(ERROR_INVALID_PARAMETER);
            plan.candidates = ProgramCandidates(args[0]);
        }
        plan.pszDirectory = lpCurrentDirectory;
        if (lpCurrentDirectory != nullptr) {
            // A relative program path names a file as seen from here, not from the child's
            // new directory.
            char szHere[4096];
            if (getcwd(szHere, sizeof szHere) != nullptr)
                for (std::string& candidate : plan.candidates)
                    if (candidate[0] != '/') candidate = std::string(szHere) + "/" + candidate;
        }
        if (dwCreationFlags & BELOW_NORMAL_PRIORITY_CLASS) {
            errno = 0;
            int nCurrent = getpriority(PRIO_PROCESS, 0);
            if (nCurrent == -1 && errno != 0) return Fail(static_cast<DWORD>(errno));
            plan.bLowerPriority = true;
            plan.nNice = std::min(nCurrent + 10, 19);
        }

        // Allocated before the clone so that nothing can fail once the child runs.
        auto process = std::make_unique<ProcessHandle>(-1, -1);
        auto thread = std::make_unique<ThreadHandle>();

        // Inside a Slurm allocation the run is srun, which runs the program as a job step.
        const bool bStep = SlurmStepsActive();
        Descriptor reportRead, reportWrite, gateRead, gateWrite;
        std::vector<std::string> stepVariables;
        std::vector<char*> environment;
        if (bStep) {
            // A missing program is reported here, as it would be without Slurm. The node finds
            // it again on the same PATH, so that the solver sees the same argv[0] as here.
            std::string strProgram;
            if (const int nError = ResolveProgram(plan.candidates, &strProgram))
                return Fail(static_cast<DWORD>(nError));
            if (lpApplicationName == nullptr) strProgram = args[0];
            process->m_nStepNode = SlurmReserveNode();
            if (process->m_nStepNode < 0) return Fail(ERROR_INVALID_PARAMETER);
            args = SlurmStepCommand(process->m_nStepNode, strProgram,
                                    std::vector<std::string>(args.begin() + 1, args.end()),
                                    lpCurrentDirectory);
            plan.candidates = {args[0]};
            // Two pipes: srun's prolog reports the step's id on one (kept open across exec,
            // above the standard handles); the other is srun's standard input, which srun
            // passes on to the step, where the solver waits for the word to go.
            int aReport[2], aGate[2];
            if (pipe2(aReport, O_CLOEXEC) < 0) return Fail(static_cast<DWORD>(errno));
            reportRead.fd = aReport[0];
            reportWrite.fd = aReport[1];
            if (pipe2(aGate, O_CLOEXEC) < 0) return Fail(static_cast<DWORD>(errno));
            gateRead.fd = aGate[0];
            gateWrite.fd = aGate[1];
            if (reportWrite.fd < 3) {
                const int fd = fcntl(reportWrite.fd, F_DUPFD_CLOEXEC, 3);
                if (fd < 0) return Fail(static_cast<DWORD>(errno));
                close(reportWrite.fd);
                reportWrite.fd = fd;
            }
            plan.nReportFd = reportWrite.fd;
            // The solver's niceness is set on the node; srun itself relays its output.
            stepVariables = SlurmStepVariables(reportWrite.fd, plan.bLowerPriority ? 10 : 0);
            plan.bLowerPriority = false;
            for (char** ppsz = environ; *ppsz != nullptr; ++ppsz) environment.push_back(*ppsz);
            for (std::string& variable : stepVariables) environment.push_back(&variable[0]);
            environment.push_back(nullptr);
            plan.envp = environment.data();
        }
        for (std::string& arg : args) plan.argv.push_back(&arg[0]);
        plan.argv.push_back(nullptr);

        std::vector<const char*> candidates;
        for (const std::string& candidate : plan.candidates)
            candidates.push_back(candidate.c_str());
        plan.apszCandidates = candidates.data();
        plan.nCandidates = candidates.size();

        Descriptor devNull;
        const bool bStdHandles =
            lpStartupInfo != nullptr && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES);
        const bool bHidden = lpStartupInfo != nullptr &&
                             (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW) &&
                             lpStartupInfo->wShowWindow == SW_HIDE;
        plan.bNewGroup = (dwCreationFlags & CREATE_NEW_PROCESS_GROUP) != 0;
        if (bStdHandles) {
            const HANDLE ahStandard[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput,
                                          lpStartupInfo->hStdError};
            for (int fd = 0; fd < 3; ++fd) {
                if (ahStandard[fd] == nullptr) continue;
                FileHandle* pFile = FindFileHandle(ahStandard[fd]);
                if (pFile == nullptr) return Fail(ERROR_INVALID_HANDLE);
                plan.anStandard[fd] = pFile->m_fd;
            }
        } else if (bHidden || plan.bNewGroup) {
            devNull.fd = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (devNull.fd < 0) return Fail(static_cast<DWORD>(errno));
            plan.anStandard[0] = devNull.fd;
            if (bHidden) plan.anStandard[1] = plan.anStandard[2] = devNull.fd;
        }
        if (bStep) plan.anStandard[0] = gateRead.fd;
        plan.nParent = getpid();
        plan.limits = ChildLimits();

        KeepChildrenWaitable();

        // No handler of ours may run in the child: signals wait until it has reset them.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        int nPidfd = -1;
        const pid_t pid = StartChild(plan, &nPidfd);
        const int nStartError = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) return Fail(static_cast<DWORD>(nStartError));
        // The child's pidfd: waitable without polling, and never a reused pid.
        Descriptor pidfd;
        pidfd.fd = nPidfd;

        if (plan.nError != 0) {
            Reap(pid);
            return Fail(static_cast<DWORD>(plan.nError));
        }

        process->m_pid = pid;
        process->m_bGroupLeader = plan.bNewGroup;
        process->m_pidfd = pidfd.fd;
        pidfd.fd = -1;
        if (bStep) {
            // Only srun (and its prolog) may hold the report's write end, so that its end
            // shows as the end of the report.
            process->m_nReportFd = reportRead.fd;
            reportRead.fd = -1;
            process->m_nGateFd = gateWrite.fd;
            gateWrite.fd = -1;
            close(reportWrite.fd);
            reportWrite.fd = -1;
            if (!(dwCreationFlags & CREATE_SUSPENDED)) {
                if (const DWORD dwError = SlurmReleaseStep(*process)) {
                    kill(-pid, SIGTERM);
                    close(process->m_pidfd);
                    Reap(pid);
                    return Fail(dwError);
                }
            }
        }
        HANDLE hProcess = nullptr;
        try {
            hProcess = RegisterHandle(process.get());
            process.release();
            lpProcessInformation->hThread = RegisterHandle(thread.get());
            thread.release();
        } catch (const std::bad_alloc&) {
            // A process nobody can wait for must not outlive the failed call.
            if (hProcess != nullptr) {
                kill(pid, SIGKILL);
                CloseHandle(hProcess);
            } else {
                kill(pid, SIGKILL);
                Reap(pid);
            }
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        lpProcessInformation->hProcess = hProcess;
        lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
        lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
        return TRUE;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}
