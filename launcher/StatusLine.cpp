// When the status line is drawn, and what it shows.
#include "StatusLine.h"

#include <vector>

#include "Console.h"
#include "Scheduler.h"

namespace {

// How often a status line drawn in place is redrawn while nothing else changes it.
constexpr long long kRedrawNs = 1'000'000'000;

}  // namespace

CStatusLine::CStatusLine(std::FILE* pStream, bool bInPlace, std::size_t nColumns,
                         unsigned int nFailedBefore)
    : m_progress(pStream, bInPlace, nColumns),
      m_bInPlace(bInPlace),
      m_nFailedBefore(nFailedBefore) {
    SetStatusLine(&m_progress);
}

CStatusLine::~CStatusLine() { SetStatusLine(nullptr); }

void CStatusLine::SweepBegan(const CScheduler& scheduler) {
    if (m_bInPlace) Show(scheduler);
}

void CStatusLine::TryStarted(const PROCJOB&, const CScheduler& scheduler) {
    if (m_bInPlace) Show(scheduler);
}

void CStatusLine::TryEnded(const TRYOUTCOME&, const CScheduler& scheduler) { Show(scheduler); }

void CStatusLine::Tick(const CScheduler& scheduler) {
    if (m_nNextRedrawNs != 0 && scheduler.NowNs() >= m_nNextRedrawNs) Show(scheduler);
}

void CStatusLine::SweepEnded(const CScheduler& scheduler) {
    // The last state stays on its line.
    if (m_bInPlace) Show(scheduler);
    m_progress.Finish();
    m_nNextRedrawNs = 0;
}

void CStatusLine::Show(const CScheduler& scheduler) {
    const long long nNow = scheduler.NowNs();
    PROGRESSSTATE state;
    state.nTotal = scheduler.RunsTotal();
    state.nDone = scheduler.RunsDone();
    state.nFailed = m_nFailedBefore + scheduler.Failures();
    state.nElapsedMs = (nNow - scheduler.SweepStartNs()) / 1'000'000;
    std::vector<long long> runningElapsedMs;
    for (const JOBNODE* pNode = scheduler.Work().pHead; pNode != nullptr; pNode = pNode->pNext) {
        // A try that is still being started, or whose start was given up, does not run.
        const PROCJOB& job = *pNode->pJob;
        if (job.eTryState < TRY_RUNNING || job.eTryEnd == TRYEND_NOT_STARTED) continue;
        ++state.nRunning;
        runningElapsedMs.push_back((nNow - job.nStartSteadyNs) / 1'000'000);
    }
    // After an interrupt nothing more starts: the time left is the grace period's business.
    if (scheduler.InterruptSignal() == 0) {
        const long long nMeanMs =
            scheduler.TriesEnded() != 0
                ? scheduler.TriesEndedMs() / static_cast<long long>(scheduler.TriesEnded())
                : -1;
        state.nLeftMs =
            EstimateLeftMs(nMeanMs, scheduler.Todo().nCount, runningElapsedMs, scheduler.Slots());
    }
    m_progress.Show(state);
    m_nNextRedrawNs = m_bInPlace ? nNow + kRedrawNs : 0;
}
