// Job steps as the launcher's runs: where the runs go, srun's command line, the steps' ends.
#include "SlurmSteps-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Cluster.h"
#include "Handle-posix.h"
#include "Interrupt.h"
#include "InterruptSignals-posix.h"
#include "Kernel.h"
#include "PlatformExtras.h"
#include "ProgramSearch-posix.h"
#include "SlurmAllocation.h"

extern char** environ;

namespace {

struct STEPPLACE {
    bool bActive = false;
    SLURMALLOCATION allocation;
    std::vector<unsigned int> anRunning;  // steps on each node now
    std::string strSrun;                  // srun's path
    std::string strScancel;               // scancel's path; empty when there is none
    std::string strSelf;                  // this program, srun's prolog for every step
};

std::mutex g_placeMutex;
STEPPLACE g_place;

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

// How many solvers of the allocation's size fit on the node.
unsigned int Room(const STEPPLACE& place, std::size_t nNode) {
    return place.allocation.nodes[nNode].nCpus / place.allocation.nCpusPerSolver;
}

enum class STEPSTATE { Created, NotCreated, Interrupted };

// Waits until Slurm has created srun's job step (its prolog reports "<job>.<step>"), srun has
// ended (the step was never created) or an interrupt came.
STEPSTATE AwaitStep(int nReportFd, int nPidfd, std::string* pstrStep) {
    int nInterruptFd = -1;
    if (EventHandle* pEvent = FindEventHandle(PlatformInterruptHandle()))
        nInterruptFd = pEvent->m_fd;
    std::string strReport;
    bool bReportOpen = true;
    while (true) {
        pollfd aPoll[3] = {{bReportOpen ? nReportFd : -1, POLLIN, 0},
                           {nPidfd, POLLIN, 0},
                           {nInterruptFd, POLLIN, 0}};
        if (poll(aPoll, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return STEPSTATE::Interrupted;
        }
        if (aPoll[0].revents != 0) {
            char achBuffer[64];
            const ssize_t nRead = read(nReportFd, achBuffer, sizeof achBuffer);
            if (nRead > 0) {
                strReport.append(achBuffer, static_cast<std::size_t>(nRead));
                const std::size_t nEnd = strReport.find('\n');
                if (nEnd != std::string::npos) {
                    *pstrStep = strReport.substr(0, nEnd);
                    return STEPSTATE::Created;
                }
                continue;
            }
            if (nRead < 0 && errno == EINTR) continue;
            bReportOpen = false;
        }
        if (aPoll[1].revents != 0) return STEPSTATE::NotCreated;
        if (aPoll[2].revents != 0) return STEPSTATE::Interrupted;
    }
}

}  // namespace

std::string PlatformChooseWhereRunsGo(bool bLocalOnly) {
    std::lock_guard<std::mutex> lock(g_placeMutex);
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
    place.strScancel = FindOnPath("scancel");
    place.anRunning.assign(place.allocation.nodes.size(), 0);
    place.bActive = true;
    g_place = place;
    return std::string();
}

unsigned int PlatformMostRunsAtOnce() {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    return g_place.bActive ? g_place.allocation.nSlots : UINT_MAX;
}

bool SlurmStepsActive() {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    return g_place.bActive;
}

int SlurmReserveNode() {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    // The node with the most free room; the first of equals, so that a one-node allocation
    // and a full one behave alike.
    std::size_t nBest = 0;
    long long nBestFree = LLONG_MIN;
    for (std::size_t i = 0; i < g_place.anRunning.size(); ++i) {
        const long long nFree = static_cast<long long>(Room(g_place, i)) - g_place.anRunning[i];
        if (nFree > nBestFree) {
            nBest = i;
            nBestFree = nFree;
        }
    }
    if (g_place.anRunning.empty()) return -1;
    ++g_place.anRunning[nBest];
    return static_cast<int>(nBest);
}

void SlurmReleaseNode(int nNode) {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    if (nNode >= 0 && static_cast<std::size_t>(nNode) < g_place.anRunning.size() &&
        g_place.anRunning[nNode] > 0)
        --g_place.anRunning[nNode];
}

std::string SlurmNodeName(int nNode) {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    if (nNode < 0 || static_cast<std::size_t>(nNode) >= g_place.allocation.nodes.size())
        return std::string();
    return g_place.allocation.nodes[nNode].strName;
}

std::vector<std::string> SlurmStepCommand(int nNode, const std::string& strProgram,
                                          const std::vector<std::string>& args,
                                          const char* pszDirectory) {
    std::lock_guard<std::mutex> lock(g_placeMutex);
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
        "--nodelist=" + g_place.allocation.nodes[nNode].strName,
        "--quiet",
        "--job-name=" + strName,
        "--prolog=" + g_place.strSelf};
    // A job given memory per node (--mem) gives each step all of it unless the step asks for
    // less, and steps then run one at a time: each solver asks for its share.
    if (g_place.allocation.nMemPerNodeMb != 0) {
        const unsigned int nShare = g_place.allocation.nMemPerNodeMb /
                                    std::max(1u, Room(g_place, static_cast<std::size_t>(nNode)));
        if (nShare != 0) command.push_back("--mem=" + std::to_string(nShare));
    }
    if (pszDirectory != nullptr) command.push_back(std::string("--chdir=") + pszDirectory);
    command.push_back(g_place.strSelf);
    command.push_back(strProgram);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> SlurmStepVariables(int nReportFd, int nNiceIncrement) {
    return {std::string(kStepReportVariable) + "=" + std::to_string(nReportFd),
            std::string(kStepGateVariable) + "=" + std::to_string(nNiceIncrement)};
}

unsigned long SlurmReleaseStep(ProcessHandle& process) {
    if (process.m_nGateFd < 0) return 0;
    if (process.m_strStep.empty()) {
        switch (AwaitStep(process.m_nReportFd, process.m_pidfd, &process.m_strStep)) {
            case STEPSTATE::Created:
                break;
            case STEPSTATE::NotCreated:
                return PLATFORM_ERROR_STEP_NOT_CREATED;
            case STEPSTATE::Interrupted:
                return ECANCELED;
        }
        close(process.m_nReportFd);
        process.m_nReportFd = -1;
    }
    // A full line, so that the step never mistakes a part of it for the word.
    static const char kGo[] = "go\n";
    const ssize_t nWritten = write(process.m_nGateFd, kGo, sizeof kGo - 1);
    const int nError = errno;
    close(process.m_nGateFd);
    process.m_nGateFd = -1;
    // EPIPE: srun has ended already; its end says what became of the step.
    if (nWritten < 0 && nError != EPIPE) return static_cast<unsigned long>(nError);
    return 0;
}

bool SlurmSignalStep(const std::string& strStep, int nSignal) {
    std::string strScancel;
    {
        std::lock_guard<std::mutex> lock(g_placeMutex);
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

std::string PlatformRunNode(void* hProcess) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    return pProcess == nullptr ? std::string() : SlurmNodeName(pProcess->m_nStepNode);
}

bool PlatformHoldsRuns() { return SlurmStepsActive(); }

bool PlatformReleaseRun(void* pProcessInformation) {
    const auto* pInfo = static_cast<const PROCESS_INFORMATION*>(pProcessInformation);
    ProcessHandle* pProcess = pInfo != nullptr ? FindProcessHandle(pInfo->hProcess) : nullptr;
    if (pProcess == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (const unsigned long dwError = SlurmReleaseStep(*pProcess)) {
        SetLastError(static_cast<DWORD>(dwError));
        return false;
    }
    return true;
}
