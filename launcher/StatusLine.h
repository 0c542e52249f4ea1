// The status line of --progress as an observer of the sweep: drawn in place on a terminal
// (redrawn each second, on each start and end), or as a line each time a run ends.
#pragma once

#include <cstddef>
#include <cstdio>

#include "Progress.h"
#include "SweepObserver.h"

class CStatusLine : public ISweepObserver {
public:
    /// nFailedBefore: runs that failed before the sweep began (not prepared for want of memory).
    CStatusLine(std::FILE* pStream, bool bInPlace, std::size_t nColumns,
                unsigned int nFailedBefore);
    ~CStatusLine() override;
    CStatusLine(const CStatusLine&) = delete;
    CStatusLine& operator=(const CStatusLine&) = delete;

    void SweepBegan(const CScheduler& scheduler) override;
    void TryStarted(const PROCJOB& job, const CScheduler& scheduler) override;
    void TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) override;
    void Tick(const CScheduler& scheduler) override;
    long long NextTickNs() const override { return m_nNextRedrawNs; }
    void SweepEnded(const CScheduler& scheduler) override;

private:
    void Show(const CScheduler& scheduler);

    CProgress m_progress;
    bool m_bInPlace;
    unsigned int m_nFailedBefore;
    long long m_nNextRedrawNs = 0;  // steady time of the next redraw in place; 0: none
};
