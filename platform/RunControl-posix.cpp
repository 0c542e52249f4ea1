// Ending runs: TerminateProcess and the requests before it, as signals.
#include <cerrno>
#include <csignal>

#include "Handle-posix.h"
#include "Kernel.h"
#include "SlurmSteps-posix.h"

namespace {

// The process keeps its pid until its handle is closed (it stays a zombie), so a signal sent
// through an open handle never reaches another process that reused the pid. Nor does one sent
// to its group: a group's id stays taken while its leader is a zombie. A group leader's group
// is signalled even after the leader has ended, since what it started may still run.
bool SendSignal(HANDLE hProcess, int nSignal) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    if (pProcess == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (pProcess->m_bGroupLeader) {
        // ESRCH: nothing of the group is left, which is what was asked for.
        if (kill(-pProcess->m_pid, nSignal) != 0 && errno != ESRCH) {
            SetLastError(static_cast<DWORD>(errno));
            return false;
        }
        return true;
    }
    if (ProcessHasEnded(*pProcess)) return true;
    if (kill(pProcess->m_pid, nSignal) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return false;
    }
    return true;
}

}  // namespace

BOOL TerminateProcess(HANDLE hProcess, UINT) {
    return SendSignal(hProcess, SIGKILL) ? TRUE : FALSE;
}

// A process group per run: ending a run reaches every process it started. A job step is made
// before the pause that precedes its start and held until then.
unsigned long PlatformRunCreationFlags() {
    return CREATE_NEW_PROCESS_GROUP | (SlurmStepsActive() ? CREATE_SUSPENDED : 0);
}

bool PlatformCreateRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                       void* pStartupInfo, void* pProcessInformation) {
    return CreateProcessA(nullptr, pszCmdLine, nullptr, nullptr, bInheritHandles ? TRUE : FALSE,
                          dwFlags, nullptr, nullptr, static_cast<STARTUPINFOA*>(pStartupInfo),
                          static_cast<PROCESS_INFORMATION*>(pProcessInformation)) != FALSE;
}

// Nothing to take: a run here is its process.
bool PlatformTrackRun(void*) { return true; }

void PlatformUntrackRun(void*) {}

bool PlatformRequestRunEnd(void* hProcess) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    if (pProcess != nullptr && pProcess->m_nStepNode >= 0) {
        // SIGTERM to srun would end the step with SIGKILL: the task is asked through Slurm.
        if (ProcessHasEnded(*pProcess)) return true;
        return SlurmSignalStep(pProcess->m_strStep, SIGTERM);
    }
    return SendSignal(hProcess, SIGTERM);
}

bool PlatformTerminateRun(void* hProcess, unsigned long nExitCode) {
    ProcessHandle* pProcess = FindProcessHandle(hProcess);
    // SIGTERM makes srun kill every process of the step with SIGKILL and then exit; srun
    // killed outright would leave the step to Slurm for a while.
    if (pProcess != nullptr && pProcess->m_nStepNode >= 0) return SendSignal(hProcess, SIGTERM);
    return TerminateProcess(hProcess, static_cast<UINT>(nExitCode)) != FALSE;
}
