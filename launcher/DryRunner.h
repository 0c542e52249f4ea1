// The dry run as a runner: each try prints its command line (then, after tabs, its folder and its
// parameters) on standard output and succeeds at once, so that the lines come in the order in
// which the runs would start.
#pragma once

#include "Interrupts.h"
#include "Runner.h"
#include "SweepRuns.h"

class CDryRunner : public IRunner {
public:
    /// With pRuns, each line also shows the run's parameters as NAME=VALUE.
    explicit CDryRunner(IInterrupts& interrupts, const ISweepRuns* pRuns = nullptr)
        : m_interrupts(interrupts), m_pRuns(pRuns) {}
    ~CDryRunner() override;

    PREPARED Prepare(PROCJOB*, unsigned long*) override { return PREPARE_NOTHING_MADE; }
    bool Release(PROCJOB* pJob, unsigned long* pdwError) override;
    bool AskToEnd(PROCJOB*) override { return true; }
    bool End(PROCJOB*, unsigned long*) override { return true; }
    bool HasEnded(PROCJOB*) override { return true; }
    TRYRESULT Collect(PROCJOB* pJob) override;
    WAITRESULT Wait(const JOBLIST& work, const std::vector<PROCJOB*>& awaitingReady, bool bPausing,
                    long long nTimeoutNs) override;

private:
    IInterrupts& m_interrupts;
    const ISweepRuns* m_pRuns;
    bool m_bPrinted = false;
    int m_nInterruptsSeen = 0;
};
