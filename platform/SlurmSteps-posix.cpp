// Job steps as the launcher's runs: where the runs go, srun's command line, holding a step
// until it is let go, and the steps' ends.
#include "SlurmSteps-posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ChildProcess-posix.h"
#include "CommandLine.h"
#include "HandleTable-posix.h"
#include "InterruptSignals-posix.h"
#include "Placement.h"
#include "ProgramSearch-posix.h"
#include "SlurmAgents-posix.h"
#include "SlurmAllocation.h"
#include "SlurmStepRoles-posix.h"

extern char** environ;

namespace {

struct STEPPLACE {
    SLURMALLOCATION allocation;
    std::vector<PLACE> nodes;  // for each node: the solvers it holds, the steps on it now
    std::string strSrun;       // srun's path
    std::string strScancel;    // scancel's path; empty when there is none
    std::string strSelf;       // this program, srun's prolog for every step
};

// What the starter keeps of one run beside srun's process handle.
struct STEPRUN {
    int nNode = -1;           // the node it holds room on, until the run is closed
    std::string strStep;      // "<job>.<step>" once the prolog has reported it
    std::string strReport;    // what the report has brought so far
    int nReportFd = -1;       // the report's read end (non-blocking); -1 once done with
    HANDLE hReady = nullptr;  // event handle over nReportFd, for the launcher's wait
    int nGateFd = -1;         // srun's standard input, which lets the solver go; -1 once used
    bool bLetGo = false;      // the word to go was sent (or srun had ended already)
};

std::mutex g_mutex;  // guards both below
STEPPLACE g_place;
std::map<HANDLE, STEPRUN> g_runs;  // by srun's process handle

bool Fail(DWORD dwError) {
    SetLastError(dwError);
    return false;
}

// The absolute path under which PATH finds strProgram; empty when none.
std::string FindOnPath(const std::string& strProgram) {
    std::string strPath;
    return ResolveProgram(ProgramCandidates(strProgram), &strPath) == 0 ? strPath : std::string();
}

std::string SelfPath() {
    std::string strPath(4096, '\0');
    const ssize_t nLength = readlink("/proc/self/exe", &strPath[0], strPath.size());
    if (nLength <= 0 || static_cast<std::size_t>(nLength) >= strPath.size()) return std::string();
    strPath.resize(static_cast<std::size_t>(nLength));
    return strPath;
}

bool IsSet(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && pszValue[0] != '\0';
}

// Picks the node for one more step and counts the step there until ReleaseNode; -1 when the
// allocation has no node.
int ReserveNode() {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int nNode = ChoosePlace(g_place.nodes);
    if (nNode >= 0) ++g_place.nodes[static_cast<std::size_t>(nNode)].nRunning;
    return nNode;
}

void ReleaseNode(int nNode) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (nNode >= 0 && static_cast<std::size_t>(nNode) < g_place.nodes.size() &&
        g_place.nodes[static_cast<std::size_t>(nNode)].nRunning > 0)
        --g_place.nodes[static_cast<std::size_t>(nNode)].nRunning;
}

// srun's arguments (the first is srun's path) that run strProgram with args as one step on
// node nNode (in pszDirectory when not null), strProgram found there as execvp would find it (the
// node shares this file system and gets this environment). The step's task is this program, which
// holds the solver until the word to go comes through srun's standard input.
std::vector<std::string> StepCommand(int nNode, const std::string& strProgram,
                                     const char* pszDirectory,
                                     const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::size_t nIndex = static_cast<std::size_t>(nNode);
    const std::string strName = strProgram.substr(strProgram.rfind('/') + 1);
    // --exclusive: the step gets CPUs of its own instead of all of the allocation's, so that
    // steps run side by side. -Q: no line while a step waits for a CPU to be freed. The
    // prolog tells the launcher the step's id once Slurm has created it; the step is named
    // after the solver, which it runs.
    std::vector<std::string> command = {
        g_place.strSrun,
        "--exclusive",
        "--nodes=1",
        "--ntasks=1",
        "--cpus-per-task=" + std::to_string(g_place.allocation.nCpusPerSolver),
        "--nodelist=" + g_place.allocation.nodes[nIndex].strName,
        "--quiet",
        "--job-name=" + strName,
        "--prolog=" + g_place.strSelf};
    // A job given memory per node (--mem) gives each step all of it unless the step asks for
    // less, and steps then run one at a time: each solver asks for its share.
    if (g_place.allocation.nMemPerNodeMb != 0) {
        const unsigned int nShare =
            g_place.allocation.nMemPerNodeMb / std::max(1u, g_place.nodes[nIndex].nRoom);
        if (nShare != 0) command.push_back("--mem=" + std::to_string(nShare));
    }
    // The folder is on the shared file system: the task starts there on the node.
    if (pszDirectory != nullptr) command.push_back(std::string("--chdir=") + pszDirectory);
    command.push_back(g_place.strSelf);
    command.push_back(strProgram);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Sends nSignal to the task of step strStep ("<job>.<step>") through scancel; false when
// that could not be done.
bool SignalStep(const std::string& strStep, int nSignal) {
    std::string strScancel;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        strScancel = g_place.strScancel;
    }
    if (strScancel.empty() || strStep.empty()) return false;
    std::string strSignal = "--signal=" + std::to_string(nSignal);
    std::string strQuiet = "--quiet";
    std::string strStepArg = strStep;
    char* apszArgs[] = {&strScancel[0], &strQuiet[0], &strSignal[0], &strStepArg[0], nullptr};

    // Nothing of the launcher's reaches scancel: no output into the launcher's terminal, and
    // none of the launcher's signal handlers.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int nCaught : kInterruptSignals) sigaddset(&defaults, nCaught);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int nError =
        posix_spawn(&pid, strScancel.c_str(), &actions, &attributes, apszArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (nError != 0) return false;
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // Its exit code is no guide: scancel 22.05 may report an error for a step that it did
    // signal. Should the signal not have arrived, the run's grace period ends it all the same.
    return WIFEXITED(nStatus);
}

// Reads what the report holds now, without waiting; sets the step's id once its line is
// complete. True when the report has ended.
bool ReadReport(STEPRUN& run) {
    char achBuffer[64];
    while (run.strStep.empty()) {
        const ssize_t nRead = read(run.nReportFd, achBuffer, sizeof achBuffer);
        if (nRead > 0) {
            run.strReport.append(achBuffer, static_cast<std::size_t>(nRead));
            const std::size_t nEnd = run.strReport.find('\n');
            if (nEnd != std::string::npos) run.strStep = run.strReport.substr(0, nEnd);
            continue;
        }
        if (nRead < 0 && errno == EINTR) continue;
        return nRead == 0;
    }
    return false;
}

// Closes what the run holds of the report: the event handle first, which does not own the
// descriptor.
void CloseReport(STEPRUN& run) {
    if (run.hReady != nullptr) delete UnregisterHandle(run.hReady);
    run.hReady = nullptr;
    if (run.nReportFd >= 0) close(run.nReportFd);
    run.nReportFd = -1;
}

class CSlurmStarter : public CRunStarter {
public:
    unsigned int Processors() override { return MostRunsAtOnce(); }

    // A step is made before the pause that precedes its start and held until then.
    bool StartsInTwoSteps() override { return true; }
    unsigned int MostRunsAtOnce() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_place.allocation.nSlots;
    }

    bool StartRun(char* pszCmdLine, bool, unsigned long dwFlags, const char* pszDirectory,
                  unsigned int, STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo,
                  bool* pbHeld) override {
        *pbHeld = false;
        try {
            return Start(pszCmdLine, dwFlags, pszDirectory, pStartupInfo, pInfo, pbHeld);
        } catch (const std::bad_alloc&) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    }

    HANDLE RunReadyHandle(const PROCESS_INFORMATION* pInfo) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_runs.find(pInfo->hProcess);
        return it == g_runs.end() || it->second.bLetGo ? nullptr : it->second.hReady;
    }

    bool ReleaseRun(PROCESS_INFORMATION* pInfo) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_runs.find(pInfo->hProcess);
        if (it == g_runs.end() || it->second.bLetGo) return true;
        STEPRUN& run = it->second;
        if (run.nGateFd < 0) return Fail(PLATFORM_ERROR_STEP_NOT_CREATED);
        if (run.strStep.empty()) {
            const bool bReportEnded = ReadReport(run);
            if (run.strStep.empty()) {
                ProcessHandle* pProcess = FindProcessHandle(pInfo->hProcess);
                // srun has ended, or its prolog can no longer report: Slurm made no step.
                if (bReportEnded || pProcess == nullptr || ProcessHasEnded(*pProcess))
                    return Fail(PLATFORM_ERROR_STEP_NOT_CREATED);
                return Fail(static_cast<DWORD>(EAGAIN));
            }
            CloseReport(run);
        }
        // A full line, so that the step never mistakes a part of it for the word.
        static const char kGo[] = "go\n";
        const ssize_t nWritten = write(run.nGateFd, kGo, sizeof kGo - 1);
        const int nError = errno;
        close(run.nGateFd);
        run.nGateFd = -1;
        // EPIPE: srun has ended already; its end says what became of the step.
        if (nWritten < 0 && nError != EPIPE) return Fail(static_cast<DWORD>(nError));
        run.bLetGo = true;
        return true;
    }

    bool RequestRunEnd(const PROCESS_INFORMATION* pInfo) override {
        std::string strStep;
        if (!LetGoStep(pInfo, &strStep)) return SignalChild(pInfo->hProcess, SIGTERM);
        ProcessHandle* pProcess = FindProcessHandle(pInfo->hProcess);
        if (pProcess == nullptr) return Fail(ERROR_INVALID_HANDLE);
        // SIGTERM to srun would end the step with SIGKILL: the task is asked through Slurm.
        if (ProcessHasEnded(*pProcess)) return true;
        return SignalStep(strStep, SIGTERM);
    }

    bool TerminateRun(const PROCESS_INFORMATION* pInfo) override {
        // SIGTERM makes srun kill every process of the step with SIGKILL and then exit; srun
        // killed outright would leave the step to Slurm for a while. A step not let go has
        // no solver yet: srun's group goes at once.
        std::string strStep;
        return SignalChild(pInfo->hProcess, LetGoStep(pInfo, &strStep) ? SIGTERM : SIGKILL);
    }

    RUNRESULT RunResult(const PROCESS_INFORMATION* pInfo) override {
        RUNRESULT result = LocalRunStarter().RunResult(pInfo);
        // srun's own use of the machine is not the solver's.
        result.nPeakMemoryKb = -1;
        result.fCpuSeconds = -1.0;
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_runs.find(pInfo->hProcess);
        if (it == g_runs.end()) return result;
        const std::size_t nNode = static_cast<std::size_t>(it->second.nNode);
        if (nNode < g_place.allocation.nodes.size())
            result.strNode = g_place.allocation.nodes[nNode].strName;
        // srun exits with 128 + n for a task that signal n ended, as a shell does.
        if (result.bExitCode && result.nSignal == 0 && result.dwExitCode > 128 &&
            result.dwExitCode < 128 + NSIG)
            result.nSignal = static_cast<int>(result.dwExitCode - 128);
        return result;
    }

    void CloseRun(PROCESS_INFORMATION* pInfo) override {
        int nNode = -1;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            const auto it = g_runs.find(pInfo->hProcess);
            if (it != g_runs.end()) {
                STEPRUN& run = it->second;
                CloseReport(run);
                // A gate closed without the word ends the held task: nothing of it runs.
                if (run.nGateFd >= 0) close(run.nGateFd);
                nNode = run.nNode;
                g_runs.erase(it);
            }
        }
        ReleaseNode(nNode);
        LocalRunStarter().CloseRun(pInfo);
    }

private:
    // Whether the run's step was let go; its id in *pstrStep.
    static bool LetGoStep(const PROCESS_INFORMATION* pInfo, std::string* pstrStep) {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_runs.find(pInfo->hProcess);
        if (it == g_runs.end() || !it->second.bLetGo) return false;
        *pstrStep = it->second.strStep;
        return true;
    }

    static bool Start(char* pszCmdLine, unsigned long dwFlags, const char* pszDirectory,
                      STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo, bool* pbHeld) {
        std::vector<std::string> args = SplitCommandLine(pszCmdLine);
        if (args.empty()) return Fail(ERROR_INVALID_PARAMETER);
        // The solver's niceness is set on the node; srun itself relays its output.
        int nNiceIncrement = 0;
        if (dwFlags & BELOW_NORMAL_PRIORITY_CLASS) {
            int nNice = 0;
            if (const DWORD dwError = LowerPriorityNice(&nNice)) return Fail(dwError);
            nNiceIncrement = 10;
        }
        // A missing program is reported here, as it would be without Slurm. The node finds it
        // again on the same PATH, so that the solver sees the same argv[0] as here.
        std::string strResolved;
        if (const int nError = ResolveProgram(ProgramCandidates(args[0]), &strResolved))
            return Fail(static_cast<DWORD>(nError));

        STEPRUN run;
        run.nNode = ReserveNode();
        if (run.nNode < 0) return Fail(ERROR_INVALID_PARAMETER);
        struct NODEHOLD {
            int nNode;
            ~NODEHOLD() { ReleaseNode(nNode); }
        } hold{run.nNode};

        CHILDREQUEST request;
        // In a folder of its own, a relative path of the program would be read from there.
        std::string strProgram = args[0];
        if (pszDirectory != nullptr && strProgram.find('/') != std::string::npos)
            strProgram = strResolved;
        request.args = StepCommand(run.nNode, strProgram, pszDirectory,
                                   std::vector<std::string>(args.begin() + 1, args.end()));
        request.candidates = {request.args[0]};
        // Two pipes: srun's prolog reports the step's id on one (kept open across exec, above
        // the standard handles); the other is srun's standard input, which srun passes on to
        // the step, where the solver waits for the word to go.
        DESCRIPTOR reportRead, reportWrite, gateRead, gateWrite;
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
        // The report is read without waiting, whenever the launcher's wait found it ready.
        if (fcntl(reportRead.fd, F_SETFL, O_NONBLOCK) < 0) return Fail(static_cast<DWORD>(errno));
        request.nKeepFd = reportWrite.fd;
        request.variables = {
            std::string(kStepReportVariable) + "=" + std::to_string(reportWrite.fd),
            std::string(kStepGateVariable) + "=" + std::to_string(nNiceIncrement)};
        request.bNewGroup = true;
        DESCRIPTOR devNull;
        if (const DWORD dwError = SetChildStandardHandles(pStartupInfo, &request, &devNull))
            return Fail(dwError);
        request.anStandard[0] = gateRead.fd;

        std::unique_ptr<EventHandle> ready(new EventHandle(reportRead.fd));
        PROCESS_INFORMATION info{};
        if (!StartChild(request, &info)) return false;
        // Only srun (and its prolog) may hold the report's write end, so that its end shows as
        // the end of the report.
        close(reportWrite.fd);
        reportWrite.fd = -1;
        try {
            run.hReady = RegisterHandle(ready.get());
            ready.release();
            std::lock_guard<std::mutex> lock(g_mutex);
            run.nReportFd = reportRead.fd;
            run.nGateFd = gateWrite.fd;
            g_runs[info.hProcess] = run;
        } catch (const std::bad_alloc&) {
            // srun must not outlive the failed start: its handle reaps it.
            if (run.hReady != nullptr) delete UnregisterHandle(run.hReady);
            SignalChild(info.hProcess, SIGKILL);
            LocalRunStarter().CloseRun(&info);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        reportRead.fd = -1;
        gateWrite.fd = -1;
        hold.nNode = -1;
        *pInfo = info;
        *pbHeld = true;
        return true;
    }
};

}  // namespace

std::string ChooseSlurmPlace(bool bLocalOnly, bool bStepPerRun, CRunStarter** ppStarter) {
    static CSlurmStarter s_starter;
    *ppStarter = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_place = STEPPLACE{};
    const char* pszLocal = std::getenv("RUNMULTIPROC_LOCAL");
    if (bLocalOnly ||
        (pszLocal != nullptr && pszLocal[0] != '\0' && std::strcmp(pszLocal, "0") != 0))
        return std::string();
    if (!IsSet("SLURM_JOB_ID")) return std::string();
    STEPPLACE place;
    place.strSrun = FindOnPath("srun");
    if (place.strSrun.empty()) return std::string();
    if (IsSet("SLURM_STEP_ID")) {
        // A step of our own would wait for CPUs that the launcher's step holds, for ever.
        return std::string("inside Slurm job step ") + std::getenv("SLURM_JOB_ID") + "." +
               std::getenv("SLURM_STEP_ID") +
               ": the solvers run on this node, within the step's CPUs";
    }
    std::string strProblem;
    if (!ReadSlurmAllocation([](const char* pszName) { return std::getenv(pszName); },
                             &place.allocation, &strProblem))
        return strProblem + ": the solvers run on this machine";
    place.strSelf = SelfPath();
    if (place.strSelf.empty())
        return "cannot find this program's own file for srun: the solvers run on this machine";
    if (!bStepPerRun) {
        *ppStarter = SlurmAgentStarter(place.allocation, place.strSrun, place.strSelf);
        return std::string();
    }
    place.strScancel = FindOnPath("scancel");
    for (const SLURMNODE& node : place.allocation.nodes) {
        // How many solvers of the allocation's size fit on the node.
        PLACE room;
        room.nRoom = node.nCpus / place.allocation.nCpusPerSolver;
        place.nodes.push_back(room);
    }
    g_place = place;
    *ppStarter = &s_starter;
    return std::string();
}
