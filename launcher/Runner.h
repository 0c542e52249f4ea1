// The one way the scheduler starts and ends a run's try, and learns what became of it. The real
// runner asks the platform; the dry run prints; the scheduler's tests script one.
#pragma once

#include <string>
#include <vector>

#include "JobList.h"

/// What became of a try that ended after it had started.
struct TRYRESULT {
    bool bExitCode = false;        // whether an exit code could be read
    unsigned long dwExitCode = 0;  // valid with bExitCode
    unsigned long dwError = 0;     // why there is no exit code
    int nSignal = 0;               // the signal that ended it, else 0
    std::string strNode;           // the node it ran on; empty: this machine
    long long nPeakMemoryKb = -1;  // where the platform knows it; -1
    double fCpuSeconds = -1.0;     // where the platform knows it; -1
    long long nRuntimeMs = -1;     // where the place that ran it measured it; -1: the scheduler's
    bool bPlaceLost = false;       // its place was lost with it: nothing else is known
};

/// What a wait of the scheduler ended with.
struct WAITRESULT {
    enum KIND { TIMEOUT, ENDED, READY, INTERRUPT, FAILED };
    KIND eKind = TIMEOUT;
    PROCJOB* pJob = nullptr;    // ENDED: the try whose process ended; READY: the held one
    unsigned long dwError = 0;  // FAILED: why the wait failed
};

/// A try's dwStartError when what the run needs could not be made before its start (its own
/// folder): the runner has said why already. Apart from the platform's codes.
constexpr unsigned long RUNNER_ERROR_NOT_PREPARED = 0x20000100ul;
/// A try's dwStartError when its group's place was lost before it could start there.
constexpr unsigned long RUNNER_ERROR_PLACE_LOST = 0x20000101ul;
/// A run's dwStartError when every place of the sweep was lost before it could run.
constexpr unsigned long RUNNER_ERROR_NO_PLACE_LEFT = 0x20000102ul;

class IRunner {
public:
    enum PREPARED { PREPARE_FAILED, PREPARE_NOTHING_MADE, PREPARE_HELD };

    virtual ~IRunner() = default;

    /// The first step of a try's start, before the pause that precedes it: a platform that
    /// needs time to make a run makes it now and holds it (PREPARE_HELD); one that
    /// starts at once makes nothing yet. PREPARE_FAILED with *pdwError: it cannot start.
    virtual PREPARED Prepare(PROCJOB* pJob, unsigned long* pdwError) = 0;
    /// Starts the prepared try, or lets the held one go once Wait said it is ready; never
    /// waits. False with *pdwError when it cannot start: a held try must then still be asked
    /// to end and its end waited for.
    virtual bool Release(PROCJOB* pJob, unsigned long* pdwError) = 0;
    /// Asks a held or running try to end so that it can tidy up; false when there is no such
    /// request (or it could not be made): end it instead.
    virtual bool AskToEnd(PROCJOB* pJob) = 0;
    /// Ends a held or running try for good, with what it started; false with *pdwError.
    virtual bool End(PROCJOB* pJob, unsigned long* pdwError) = 0;
    /// Whether the try's process has ended already, its end not yet taken.
    virtual bool HasEnded(PROCJOB* pJob) = 0;
    /// What became of a try whose end the wait reported, and lets go of all it held.
    virtual TRYRESULT Collect(PROCJOB* pJob) = 0;
    /// Waits until a running try on work ends (one running, asked to end or ended for good; not
    /// a prepared or held one), a held try of awaitingReady can be let go, an interrupt comes
    /// or nTimeoutNs (<0: none) has passed; an ended try is reported before a ready one, and
    /// both before an interrupt. With bPausing (the one place's pause before a start) no try's
    /// end is looked at.
    virtual WAITRESULT Wait(const JOBLIST& work, const std::vector<PROCJOB*>& awaitingReady,
                            bool bPausing, long long nTimeoutNs) = 0;
    /// Whether the place of slot group nGroup is lost for the rest of the sweep: no try goes
    /// there any more.
    virtual bool PlaceLost(unsigned int nGroup) {
        (void)nGroup;
        return false;
    }
};
