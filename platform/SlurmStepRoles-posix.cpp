// The two parts this program plays for a job step of the launcher's, in processes that srun
// starts: the prolog on the launcher's machine and the step's task on the node.
#include "SlurmStepRoles-posix.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// srun starts its prolog with the signals of its own main thread blocked, which the prolog
// inherits: unblocked, so that an interrupt or the end of a cancelled job can end it. It goes
// with srun, so that nothing of ours outlives the step it was made for.
void BeStoppable() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t nParent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != nParent) _exit(1);
}

}  // namespace

// slurmstepd sets SLURM_TASK_PID to the task's own pid. Any other value was inherited, such as
// the batch task's own, which a batch script's environment holds and srun passes on to its
// prolog.
bool IsSlurmStepTask() {
    const char* pszTaskPid = std::getenv("SLURM_TASK_PID");
    if (pszTaskPid == nullptr || *pszTaskPid == '\0') return false;
    char* pszEnd = nullptr;
    errno = 0;
    const long long nTaskPid = std::strtoll(pszTaskPid, &pszEnd, 10);
    return errno == 0 && *pszEnd == '\0' && nTaskPid == static_cast<long long>(getpid());
}

namespace {

// srun's prolog for a step of ours: tells the launcher the step's id.
int ReportStep(const char* pszFd) {
    const char* pszJob = std::getenv("SLURM_JOB_ID");
    const char* pszStep = std::getenv("SLURM_STEP_ID");
    char* pszEnd = nullptr;
    const long nFd = std::strtol(pszFd, &pszEnd, 10);
    if (pszJob == nullptr || pszStep == nullptr || *pszEnd != '\0' || nFd < 3 || nFd > INT_MAX)
        return 1;
    const std::string strLine = std::string(pszJob) + "." + pszStep + "\n";
    std::size_t nDone = 0;
    while (nDone < strLine.size()) {
        const ssize_t nWritten =
            write(static_cast<int>(nFd), strLine.data() + nDone, strLine.size() - nDone);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) return 1;
        nDone += static_cast<std::size_t>(nWritten);
    }
    return 0;
}

// The step's task: waits for the launcher's word on standard input, then becomes the solver
// with standard input from /dev/null and its niceness raised by pszNice, as a run on the
// launcher's machine starts.
int RunHeldSolver(const char* pszNice, int argc, char** argv) {
    std::string strWord;
    char ch = 0;
    ssize_t nRead = 0;
    while ((nRead = read(0, &ch, 1)) > 0 || (nRead < 0 && errno == EINTR))
        if (nRead > 0 && (ch == '\n' || (strWord += ch).size() > 16)) break;
    // Without the word the launcher has given up on this run: nothing to do.
    if (strWord != "go") return 1;
    const int nNice = std::atoi(pszNice);
    unsetenv(kStepGateVariable);
    unsetenv(kStepReportVariable);
    if (argc < 2) return 2;
    const int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0 && fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
    if (nNice > 0) {
        errno = 0;
        const int nCurrent = getpriority(PRIO_PROCESS, 0);
        if (nCurrent != -1 || errno == 0)
            setpriority(PRIO_PROCESS, 0, std::min(nCurrent + nNice, 19));
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "runmultiproc: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}

}  // namespace

bool SlurmActInStepRole(int argc, char** argv, int* pnExitCode) {
    // Both roles get the same environment from srun, the prolog's SLURM_SCRIPT_CONTEXT
    // included: only the task's own pid in SLURM_TASK_PID tells them apart.
    const char* pszNice = std::getenv(kStepGateVariable);
    const bool bTask = IsSlurmStepTask();
    if (pszNice != nullptr && bTask) {
        *pnExitCode = RunHeldSolver(pszNice, argc, argv);
        return true;
    }
    const char* pszContext = std::getenv("SLURM_SCRIPT_CONTEXT");
    const char* pszReportFd = std::getenv(kStepReportVariable);
    if (pszReportFd != nullptr && !bTask && pszContext != nullptr &&
        std::strcmp(pszContext, "prolog_srun") == 0) {
        BeStoppable();
        *pnExitCode = ReportStep(pszReportFd);
        return true;
    }
    return false;
}
