// The starters behind RunControl.h on POSIX (internal to the layer): one for processes of this
// machine, one for the agents on the nodes of a Slurm allocation (SlurmAgents-posix.h), one for
// job steps of an allocation (SlurmSteps-posix.h). PlatformChooseWhereRunsGo picks one for the
// sweep; every run-control call goes to it.
#pragma once

#include <vector>

#include "HandleTable-posix.h"
#include "Kernel.h"
#include "RunControl.h"

/// A way to start runs and end them; the calls are those of RunControl.h, for the runs this
/// starter started.
class CRunStarter {
public:
    virtual ~CRunStarter() = default;
    /// The processors of the place the runs go to: this machine's, or the allocation's solvers.
    virtual unsigned int Processors() = 0;
    /// Most runs the place holds at once; UINT_MAX where it sets no limit.
    virtual unsigned int MostRunsAtOnce() = 0;
    /// Whether StartRun holds its runs until ReleaseRun.
    virtual bool StartsInTwoSteps() = 0;
    /// The places of PlatformRunPlaces; one place holds them all unless the starter has more.
    virtual std::vector<unsigned int> Places(unsigned int nSlots) { return {nSlots}; }
    virtual bool PlaceLost(unsigned int) { return false; }
    /// Ends what the starter holds for the sweep beside its runs.
    virtual void Finish() {}
    virtual bool StartRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                          const char* pszDirectory, unsigned int nPlace, STARTUPINFOA* pStartupInfo,
                          PROCESS_INFORMATION* pInfo, bool* pbHeld) = 0;
    /// Whether the run has ended, its end not yet taken; a run's process handle says so here.
    virtual bool RunHasEnded(const PROCESS_INFORMATION* pInfo) {
        ProcessHandle* pProcess = FindProcessHandle(pInfo->hProcess);
        return pProcess != nullptr && ProcessHasEnded(*pProcess);
    }
    virtual HANDLE RunReadyHandle(const PROCESS_INFORMATION* pInfo) = 0;
    virtual bool ReleaseRun(PROCESS_INFORMATION* pInfo) = 0;
    virtual bool RequestRunEnd(const PROCESS_INFORMATION* pInfo) = 0;
    virtual bool TerminateRun(const PROCESS_INFORMATION* pInfo) = 0;
    virtual RUNRESULT RunResult(const PROCESS_INFORMATION* pInfo) = 0;
    virtual void CloseRun(PROCESS_INFORMATION* pInfo) = 0;
};

/// The starter of processes on this machine: each run a process group of its own, asked to
/// end with SIGTERM and ended with SIGKILL, both to the whole group.
CRunStarter& LocalRunStarter();
