// The summary lines.
#include "Summary.h"

#include <string>

#include "Console.h"
#include "Scheduler.h"

void CSummary::SweepEnded(const CScheduler& scheduler) {
    const SWEEPRESULT& result = scheduler.Result();
    const unsigned int nFailed = m_counts.nPrepareFailures + scheduler.Failures();
    if (result.nInterruptSignal != 0) {
        SayOnStdout("interrupted: " + std::to_string(result.nRunsStopped) + " runs stopped, " +
                    std::to_string(m_counts.nRuns - result.nRunsBegun) + " not started");
    } else if (nFailed != 0) {
        SayOnStdout(std::to_string(nFailed) + " of " + std::to_string(m_counts.nRuns) +
                    " runs failed");
    }
    if (m_counts.nUnwrittenRuns != 0)
        SayOnStdout("the solver input file could not be written for " +
                    std::to_string(m_counts.nUnwrittenRuns) + " runs");
}
