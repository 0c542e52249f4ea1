// What the scheduler tells about a sweep while it runs: the job log, the status line and the
// failure lines each watch it through this interface.
#pragma once

#include "JobList.h"
#include "Runner.h"

class CScheduler;

/// How a try ended, as observers see it.
struct TRYOUTCOME {
    const PROCJOB* pJob = nullptr;
    TRYEND eEnd = TRYEND_NONE;
    bool bStarted = false;     // it ran; otherwise pJob->dwStartError says why not
    TRYRESULT result;          // for a try that ran
    long long nRuntimeMs = 0;  // for a try that ran
    bool bFailed = false;      // it counts against its run (a stopped try does not)
    bool bTriedAgain = false;  // the run goes back for another try
};

class ISweepObserver {
public:
    virtual ~ISweepObserver() = default;
    virtual void SweepBegan(const CScheduler&) {}
    virtual void TryStarted(const PROCJOB&, const CScheduler&) {}
    virtual void TryEnded(const TRYOUTCOME&, const CScheduler&) {}
    /// A try could not be ended (dwError says why); the sweep waits for it all the same.
    virtual void CannotEnd(const PROCJOB&, unsigned long /*dwError*/) {}
    virtual void WaitFailed(unsigned long /*dwError*/) {}
    /// A wait of the scheduler timed out: the time an observer asked for may have come.
    virtual void Tick(const CScheduler&) {}
    /// Steady time at which the observer wants a Tick; 0: none.
    virtual long long NextTickNs() const { return 0; }
    virtual void SweepEnded(const CScheduler&) {}
};
