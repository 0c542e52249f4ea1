// POSIX: the runs of a sweep go to the starter chosen for it, the local one or the Slurm one.
#include "RunControl.h"

#include <algorithm>

#include "AgentRole-posix.h"
#include "HandleTable-posix.h"
#include "RunStarter-posix.h"
#include "SlurmStepRoles-posix.h"
#include "SlurmSteps-posix.h"

namespace {

// Set by PlatformChooseWhereRunsGo; the local starter until then.
CRunStarter* g_pStarter = nullptr;

CRunStarter& Starter() { return g_pStarter != nullptr ? *g_pStarter : LocalRunStarter(); }

}  // namespace

std::string PlatformChooseWhereRunsGo(bool bLocalOnly, bool bStepPerRun) {
    CRunStarter* pSlurm = nullptr;
    const std::string strNote = ChooseSlurmPlace(bLocalOnly, bStepPerRun, &pSlurm);
    g_pStarter = pSlurm != nullptr ? pSlurm : &LocalRunStarter();
    return strNote;
}

unsigned int PlatformRunSlots(unsigned int nAsked) {
    CRunStarter& starter = Starter();
    const unsigned int nSlots = nAsked != 0 ? nAsked : starter.Processors();
    return std::max(std::min(nSlots, starter.MostRunsAtOnce()), 1u);
}

std::vector<unsigned int> PlatformRunPlaces(unsigned int nSlots) {
    return Starter().Places(nSlots);
}

bool PlatformRunPlaceLost(unsigned int nPlace) { return Starter().PlaceLost(nPlace); }

void PlatformFinishRuns() { Starter().Finish(); }

bool PlatformStartsInTwoSteps() { return Starter().StartsInTwoSteps(); }

bool PlatformStartRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                      STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo, bool* pbHeld,
                      const char* pszDirectory, unsigned int nPlace) {
    *pbHeld = false;
    return Starter().StartRun(pszCmdLine, bInheritHandles, dwFlags, pszDirectory, nPlace,
                              pStartupInfo, pInfo, pbHeld);
}

HANDLE PlatformRunReadyHandle(const PROCESS_INFORMATION* pInfo) {
    return Starter().RunReadyHandle(pInfo);
}

bool PlatformReleaseRun(PROCESS_INFORMATION* pInfo) { return Starter().ReleaseRun(pInfo); }

bool PlatformRequestRunEnd(const PROCESS_INFORMATION* pInfo) {
    return Starter().RequestRunEnd(pInfo);
}

bool PlatformTerminateRun(const PROCESS_INFORMATION* pInfo, unsigned long) {
    return Starter().TerminateRun(pInfo);
}

bool PlatformRunHasEnded(const PROCESS_INFORMATION* pInfo) { return Starter().RunHasEnded(pInfo); }

RUNRESULT PlatformRunResult(const PROCESS_INFORMATION* pInfo) { return Starter().RunResult(pInfo); }

void PlatformCloseRun(PROCESS_INFORMATION* pInfo) { Starter().CloseRun(pInfo); }

bool PlatformActInHelperRole(int argc, char** argv, int* pnExitCode) {
    return SlurmActInStepRole(argc, argv, pnExitCode) || ActAsAgent(pnExitCode);
}
