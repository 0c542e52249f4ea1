// The failure lines on standard output: a line for every try that failed, and for a try or a
// wait that went wrong. A stopped run says nothing here: the summary counts it.
#pragma once

#include "SweepObserver.h"

class CFailureLines : public ISweepObserver {
public:
    /// fTimeout: the time limit in seconds, as the user gave it.
    explicit CFailureLines(double fTimeout) : m_fTimeout(fTimeout) {}

    void TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) override;
    void CannotEnd(const PROCJOB& job, unsigned long dwError) override;
    void WaitFailed(unsigned long dwError) override;

private:
    double m_fTimeout;
};
