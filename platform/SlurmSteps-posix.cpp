// Job steps as the launcher's runs: where the runs go, srun's command line, the steps' ends.
#include "SlurmSteps-posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Cluster.h"
#include "Handle-posix.h"
#include "InterruptSignals-posix.h"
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

bool IsExecutableFile(const std::string& strPath) {
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(strPath.c_str(), X_OK) == 0;
}

// The path under which PATH finds strProgram, as the shell would; empty when none.
std::string FindOnPath(const std::string& strProgram) {
    const char* pszPath = std::getenv("PATH");
    if (pszPath == nullptr) return std::string();
    const std::string strSearch = pszPath;
    std::size_t nStart = 0;
    while (true) {
        const std::size_t nEnd = strSearch.find(':', nStart);
        std::string strDir =
            strSearch.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        if (strDir.empty()) strDir = ".";
        const std::string strCandidate = strDir + "/" + strProgram;
        if (IsExecutableFile(strCandidate)) return strCandidate;
        if (nEnd == std::string::npos) return std::string();
        nStart = nEnd + 1;
    }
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

unsigned int SlurmStepSlots() {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    return g_place.allocation.nSlots;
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
                                          const char* pszDirectory, int nNiceIncrement) {
    std::lock_guard<std::mutex> lock(g_placeMutex);
    const std::string strName = strProgram.substr(strProgram.rfind('/') + 1);
    // --exclusive: the step gets CPUs of its own instead of all of the allocation's, so that
    // steps run side by side. --input=none: srun would pass on the launcher's standard input
    // and use it up. -Q: no line while a step waits for a CPU to be freed. The prolog tells
    // the launcher the step's id once Slurm has created it.
    std::vector<std::string> command = {
        g_place.strSrun,
        "--exclusive",
        "--nodes=1",
        "--ntasks=1",
        "--cpus-per-task=" + std::to_string(g_place.allocation.nCpusPerSolver),
        "--nodelist=" + g_place.allocation.nodes[nNode].strName,
        "--input=none",
        "--quiet",
        "--job-name=" + strName,
        "--prolog=" + g_place.strSelf};
    if (pszDirectory != nullptr) command.push_back(std::string("--chdir=") + pszDirectory);
    // srun's --nice is the step's place in Slurm's queue, not the solver's niceness on the
    // node: that takes nice(1) there. nice also finds the program on PATH as execvp does, so
    // that the solver gets the argv[0] it would get here.
    command.push_back("nice");
    command.push_back("-n");
    command.push_back(std::to_string(nNiceIncrement));
    command.push_back(strProgram);
    command.insert(command.end(), args.begin(), args.end());
    return command;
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

bool PlatformActAsStepProlog(int* pnExitCode) {
    const char* pszFd = std::getenv(kStepReportVariable);
    const char* pszContext = std::getenv("SLURM_SCRIPT_CONTEXT");
    if (pszFd == nullptr || pszContext == nullptr || std::strcmp(pszContext, "prolog_srun") != 0)
        return false;
    const char* pszJob = std::getenv("SLURM_JOB_ID");
    const char* pszStep = std::getenv("SLURM_STEP_ID");
    char* pszEnd = nullptr;
    const long nFd = std::strtol(pszFd, &pszEnd, 10);
    *pnExitCode = 1;
    if (pszJob == nullptr || pszStep == nullptr || *pszEnd != '\0' || nFd < 3 || nFd > INT_MAX)
        return true;
    const std::string strLine = std::string(pszJob) + "." + pszStep + "\n";
    const int fd = static_cast<int>(nFd);
    std::size_t nDone = 0;
    while (nDone < strLine.size()) {
        const ssize_t nWritten = write(fd, strLine.data() + nDone, strLine.size() - nDone);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) return true;
        nDone += static_cast<std::size_t>(nWritten);
    }
    *pnExitCode = 0;
    return true;
}
