// The summary on standard output once the sweep has ended: what an interrupt left, how many runs
// failed, and for how many the solver input file could not be written.
#pragma once

#include "SweepObserver.h"

/// What the summary counts beside the scheduler's own result.
struct SUMMARYCOUNTS {
    unsigned int nRuns = 0;             // runs this sweep was to run (done ones left out)
    unsigned int nPrepareFailures = 0;  // runs not prepared for want of memory
    unsigned int nUnwrittenRuns = 0;    // runs whose solver input file could not be written
};

class CSummary : public ISweepObserver {
public:
    explicit CSummary(const SUMMARYCOUNTS& counts) : m_counts(counts) {}
    void SweepEnded(const CScheduler& scheduler) override;

private:
    SUMMARYCOUNTS m_counts;
};
