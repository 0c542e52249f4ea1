// The scheduler's loop, and the life of a try from its start to its end.
#include "Scheduler.h"

#include "Kernel.h"
#include "Placement.h"

namespace {

// A run lost with this many places in turn is not tried again: it takes them down.
constexpr int kMostPlacesLost = 3;

JOBNODE* FindByJob(const JOBLIST* pList, const PROCJOB* pJob) {
    for (JOBNODE* pNode = pList->pHead; pNode != nullptr; pNode = pNode->pNext)
        if (pNode->pJob == pJob) return pNode;
    return nullptr;
}

std::vector<PROCJOB*> JobsOf(const JOBLIST& list) {
    std::vector<PROCJOB*> jobs;
    for (const JOBNODE* pNode = list.pHead; pNode != nullptr; pNode = pNode->pNext)
        jobs.push_back(pNode->pJob);
    return jobs;
}

}  // namespace

CScheduler::CScheduler(const SCHEDULEPLAN& plan, IRunner& runner, IClock& clock,
                       IInterrupts& interrupts)
    : m_plan(plan), m_runner(runner), m_clock(clock), m_interrupts(interrupts) {
    if (m_plan.groups.empty()) m_plan.groups.push_back(SLOTGROUP{});
    for (const SLOTGROUP& group : m_plan.groups) m_nSlots += group.nSlots;
}

SWEEPRESULT CScheduler::Run(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone) {
    m_pTodo = pTodo;
    m_pWork = pWork;
    m_pDone = pDone;
    m_starting.assign(m_plan.groups.size(), STARTING{});
    m_anRunningInGroup.assign(m_plan.groups.size(), 0);
    m_result = SWEEPRESULT{};
    m_nInterruptsSeen = 0;
    m_nRunsDone = m_nTriesEnded = 0;
    m_nTriesEndedMs = 0;
    m_nSweepStartNs = m_clock.SteadyNs();
    m_nRunsTotal = pTodo->nCount;
    // One that came while the runs were being prepared: nothing starts.
    TakeInterrupts();
    for (ISweepObserver* pObserver : m_observers) pObserver->SweepBegan(*this);
    while (m_pWork->nCount > 0 || MayStart()) {
        // The wait reports an end or a readiness before an interrupt that came with it: no
        // start goes ahead before the interrupts are taken.
        if (m_interrupts.Count(nullptr) > m_nInterruptsSeen) TakeInterrupts();
        TakeForStart();
        // A start that went frees its group for the next one before anything is waited for.
        if (LetGoWhatIsDue()) continue;
        if (m_pWork->nCount > 0) WaitForNext();
    }
    for (ISweepObserver* pObserver : m_observers) pObserver->SweepEnded(*this);
    return m_result;
}

bool CScheduler::MayStart() const {
    return m_pTodo->pHead != nullptr && m_result.nInterruptSignal == 0;
}

int CScheduler::GroupForNextStart() const {
    // One start at a time in each group: a group with a start in progress has no room, nor
    // has one whose place is lost.
    std::vector<PLACE> places;
    for (std::size_t i = 0; i < m_plan.groups.size(); ++i)
        places.push_back(m_starting[i].pJob != nullptr || m_runner.PlaceLost(i)
                             ? PLACE{0, 1}
                             : PLACE{m_plan.groups[i].nSlots, m_anRunningInGroup[i]});
    const int nBest = ChoosePlace(places);
    if (nBest < 0 || places[nBest].nRunning >= places[nBest].nRoom) return -1;
    return nBest;
}

bool CScheduler::EveryPlaceLost() const {
    for (std::size_t i = 0; i < m_plan.groups.size(); ++i)
        if (!m_runner.PlaceLost(static_cast<unsigned int>(i))) return false;
    return true;
}

void CScheduler::FailWhatCannotRun() {
    // Nowhere left to run: what never ran fails, each run once, so that the log holds it.
    while (MayStart()) {
        PROCJOB* pJob = JobListRemove(m_pTodo, m_pTodo->pHead);
        if (pJob->nTries == 0 && pJob->nPlacesLost == 0) ++m_result.nRunsBegun;
        ++pJob->nTries;
        pJob->eTryEnd = TRYEND_NOT_STARTED;
        pJob->dwStartError = RUNNER_ERROR_NO_PLACE_LEFT;
        pJob->nStartUnixMs = m_clock.UnixMs();
        Finish(pJob, nullptr);
    }
}

void CScheduler::TakeForStart() {
    if (MayStart() && EveryPlaceLost()) FailWhatCannotRun();
    int nGroup = -1;
    while (MayStart() && (nGroup = GroupForNextStart()) >= 0) {
        PROCJOB* pJob = JobListRemove(m_pTodo, m_pTodo->pHead);
        if (pJob->nTries == 0 && pJob->nPlacesLost == 0) ++m_result.nRunsBegun;
        ++pJob->nTries;
        pJob->eTryState = TRY_PREPARED;
        pJob->eTryEnd = TRYEND_NONE;
        pJob->dwStartError = 0;
        pJob->nSlotGroup = static_cast<unsigned int>(nGroup);
        pJob->nStartUnixMs = m_clock.UnixMs();
        pJob->nStartSteadyNs = pJob->nDeadlineNs = 0;
        if (!AddToWork(pJob)) {
            pJob->eTryEnd = TRYEND_NOT_STARTED;
            pJob->dwStartError = ERROR_NOT_ENOUGH_MEMORY;
            Finish(pJob, nullptr);
            continue;
        }
        unsigned long dwError = 0;
        const IRunner::PREPARED ePrepared = m_runner.Prepare(pJob, &dwError);
        if (ePrepared == IRunner::PREPARE_FAILED) {
            // A try without a process has nothing to wait for: it ends at once.
            RemoveFromWork(pJob);
            pJob->eTryEnd = TRYEND_NOT_STARTED;
            pJob->dwStartError = dwError != 0 ? dwError : ERROR_INVALID_PARAMETER;
            Finish(pJob, nullptr);
            continue;
        }
        const bool bHeld = ePrepared == IRunner::PREPARE_HELD;
        pJob->eTryState = bHeld ? TRY_HELD : TRY_PREPARED;
        m_starting[nGroup] = {pJob, m_clock.SteadyNs() + m_plan.groups[nGroup].nPauseNs, !bHeld};
    }
}

bool CScheduler::LetGoWhatIsDue() {
    bool bAny = false;
    for (STARTING& start : m_starting) {
        if (start.pJob != nullptr && start.bReady && m_clock.SteadyNs() >= start.nPauseEndNs) {
            LetGo(start);
            bAny = true;
        }
    }
    return bAny;
}

void CScheduler::LetGo(STARTING& start) {
    PROCJOB* pJob = start.pJob;
    start = STARTING{};
    const bool bHeld = pJob->eTryState == TRY_HELD;
    pJob->nStartUnixMs = m_clock.UnixMs();
    unsigned long dwError = 0;
    if (m_runner.Release(pJob, &dwError)) {
        pJob->eTryState = TRY_RUNNING;
        pJob->nStartSteadyNs = m_clock.SteadyNs();
        if (m_plan.nTimeLimitNs > 0) pJob->nDeadlineNs = pJob->nStartSteadyNs + m_plan.nTimeLimitNs;
        for (ISweepObserver* pObserver : m_observers) pObserver->TryStarted(*pJob, *this);
        return;
    }
    pJob->eTryEnd = TRYEND_NOT_STARTED;
    pJob->dwStartError = dwError != 0 ? dwError : ERROR_INVALID_PARAMETER;
    if (!bHeld) {
        RemoveFromWork(pJob);
        Finish(pJob, nullptr);
        return;
    }
    // Whatever the platform made for it goes first; its end is taken as any other.
    AskOrEnd(pJob, true, m_clock.SteadyNs() + m_plan.nEndGraceNs);
}

void CScheduler::WaitForNext() {
    const long long nNow = m_clock.SteadyNs();
    long long nPauseEndNs = 0;
    std::vector<PROCJOB*> awaitingReady;
    for (const STARTING& start : m_starting) {
        if (start.pJob == nullptr) continue;
        if (!start.bReady) awaitingReady.push_back(start.pJob);
        if (nNow < start.nPauseEndNs && (nPauseEndNs == 0 || start.nPauseEndNs < nPauseEndNs))
            nPauseEndNs = start.nPauseEndNs;
    }
    // With one place the pause before a start is a wait for an interrupt (or the platform)
    // alone. With several, each pauses before its own starts only: the runs of the others
    // end meanwhile, and their places start again without waiting for this one.
    const bool bPausing = nPauseEndNs != 0;
    const bool bPauseAlone = bPausing && m_plan.groups.size() == 1;
    long long nTimeoutNs = bPausing ? nPauseEndNs - nNow : -1;
    const long long nNext = bPauseAlone ? 0 : NextDeadlineNs();
    if (nNext != 0) {
        const long long nToNext = nNext > nNow ? nNext - nNow : 0;
        if (nTimeoutNs < 0 || nToNext < nTimeoutNs) nTimeoutNs = nToNext;
    }
    const WAITRESULT result = m_runner.Wait(*m_pWork, awaitingReady, bPauseAlone, nTimeoutNs);
    switch (result.eKind) {
        case WAITRESULT::TIMEOUT:
            if (bPauseAlone) return;
            // A pause that is over lets its start go first; a deadline not yet due waits.
            if (bPausing && (nNext == 0 || m_clock.SteadyNs() < nNext)) return;
            EnforceDeadlines();
            for (ISweepObserver* pObserver : m_observers) pObserver->Tick(*this);
            return;
        case WAITRESULT::ENDED:
            Advance(result.pJob, EV_PROCESS_ENDED);
            return;
        case WAITRESULT::READY:
            for (STARTING& start : m_starting)
                if (start.pJob == result.pJob) start.bReady = true;
            return;
        case WAITRESULT::INTERRUPT:
            TakeInterrupts();
            return;
        case WAITRESULT::FAILED:
            for (ISweepObserver* pObserver : m_observers) pObserver->WaitFailed(result.dwError);
            return;
    }
}

long long CScheduler::NextDeadlineNs() const {
    long long nNext = 0;
    for (const ISweepObserver* pObserver : m_observers) {
        const long long nTick = pObserver->NextTickNs();
        if (nTick != 0 && (nNext == 0 || nTick < nNext)) nNext = nTick;
    }
    for (const JOBNODE* pNode = m_pWork->pHead; pNode != nullptr; pNode = pNode->pNext) {
        const long long nDeadline = pNode->pJob->nDeadlineNs;
        if (nDeadline != 0 && (nNext == 0 || nDeadline < nNext)) nNext = nDeadline;
    }
    return nNext;
}

void CScheduler::EnforceDeadlines() {
    const long long nNow = m_clock.SteadyNs();
    for (PROCJOB* pJob : JobsOf(*m_pWork))
        if (pJob->nDeadlineNs != 0 && nNow >= pJob->nDeadlineNs) Advance(pJob, EV_DEADLINE);
}

void CScheduler::TakeInterrupts() {
    m_interrupts.Reset();
    int nSignal = 0;
    const int nCount = m_interrupts.Count(&nSignal);
    if (nCount <= m_nInterruptsSeen) return;
    const bool bFirst = m_nInterruptsSeen == 0;
    m_nInterruptsSeen = nCount;
    if (bFirst) m_result.nInterruptSignal = nSignal;
    // No start goes ahead; each try on work learns of the interrupt.
    for (STARTING& start : m_starting) start = STARTING{};
    const TRYEVENT eEvent = !bFirst       ? EV_SECOND_INTERRUPT
                            : nCount >= 2 ? EV_INTERRUPT_AT_ONCE
                                          : EV_INTERRUPT;
    for (PROCJOB* pJob : JobsOf(*m_pWork)) Advance(pJob, eEvent);
}

// The one place where a try moves from state to state.
void CScheduler::Advance(PROCJOB* pJob, TRYEVENT eEvent) {
    const long long nNow = m_clock.SteadyNs();
    switch (eEvent) {
        case EV_PROCESS_ENDED: {
            // A try that was asked to end is ended with every process it started: what outlived
            // it would run on with nobody waiting for it.
            if (pJob->eTryEnd == TRYEND_TIMED_OUT || pJob->eTryEnd == TRYEND_INTERRUPTED) {
                unsigned long dwError = 0;
                m_runner.End(pJob, &dwError);
            }
            const TRYRESULT result = m_runner.Collect(pJob);
            RemoveFromWork(pJob);
            Finish(pJob, &result);
            return;
        }
        case EV_DEADLINE:
            if (pJob->eTryState == TRY_RUNNING) {
                pJob->eTryEnd = TRYEND_TIMED_OUT;
                AskOrEnd(pJob, true, nNow + m_plan.nEndGraceNs);
            } else {
                EndForGood(pJob);  // its grace period is over
            }
            return;
        case EV_INTERRUPT:
        case EV_INTERRUPT_AT_ONCE: {
            const bool bAsk = eEvent == EV_INTERRUPT;
            if (pJob->eTryState == TRY_PREPARED) {
                RemoveFromWork(pJob);
                Requeue(pJob);
                return;
            }
            if (pJob->eTryState == TRY_HELD) {
                pJob->eTryEnd = TRYEND_NOT_STARTED;
                AskOrEnd(pJob, bAsk, nNow + m_plan.nEndGraceNs);
                return;
            }
            // A try that has just ended by itself was not stopped: its own result stands.
            if (pJob->eTryEnd == TRYEND_NOT_STARTED || m_runner.HasEnded(pJob)) return;
            pJob->eTryEnd = TRYEND_INTERRUPTED;
            if (pJob->eTryState == TRY_ENDED_FOR_GOOD) return;
            long long nGraceEndNs = nNow + m_plan.nInterruptGraceNs;
            if (pJob->nDeadlineNs != 0 && pJob->nDeadlineNs < nGraceEndNs)
                nGraceEndNs = pJob->nDeadlineNs;
            AskOrEnd(pJob, bAsk, nGraceEndNs);
            return;
        }
        case EV_SECOND_INTERRUPT:
            if ((pJob->eTryEnd == TRYEND_INTERRUPTED || pJob->eTryEnd == TRYEND_NOT_STARTED) &&
                pJob->eTryState == TRY_ASKED_TO_END)
                EndForGood(pJob);
            return;
    }
}

void CScheduler::AskOrEnd(PROCJOB* pJob, bool bAsk, long long nGraceEndNs) {
    if (bAsk && m_runner.AskToEnd(pJob)) {
        pJob->eTryState = TRY_ASKED_TO_END;
        pJob->nDeadlineNs = nGraceEndNs;
        return;
    }
    EndForGood(pJob);
}

void CScheduler::EndForGood(PROCJOB* pJob) {
    pJob->eTryState = TRY_ENDED_FOR_GOOD;
    pJob->nDeadlineNs = 0;
    unsigned long dwError = 0;
    if (!m_runner.End(pJob, &dwError))
        for (ISweepObserver* pObserver : m_observers) pObserver->CannotEnd(*pJob, dwError);
}

void CScheduler::Finish(PROCJOB* pJob, const TRYRESULT* pResult) {
    pJob->eTryState = TRY_WAITING;
    pJob->nDeadlineNs = 0;
    // A try that never ran because an interrupt came first was not begun, nor was one whose
    // place went before it could start there: it goes elsewhere.
    if (pJob->eTryEnd == TRYEND_NOT_STARTED &&
        (m_result.nInterruptSignal != 0 || pJob->dwStartError == RUNNER_ERROR_PLACE_LOST)) {
        Requeue(pJob);
        return;
    }
    TRYOUTCOME outcome;
    outcome.pJob = pJob;
    outcome.bStarted = pJob->eTryEnd != TRYEND_NOT_STARTED && pResult != nullptr;
    bool bLostTryAgain = false;
    if (outcome.bStarted) {
        outcome.result = *pResult;
        // The place that ran it knows best how long it ran: the news of its end took time.
        outcome.nRuntimeMs = pResult->nRuntimeMs >= 0
                                 ? pResult->nRuntimeMs
                                 : (m_clock.SteadyNs() - pJob->nStartSteadyNs) / 1'000'000;
        m_nTriesEndedMs += outcome.nRuntimeMs;
        ++m_nTriesEnded;
        // A try lost with its place runs again elsewhere without using up a retry, unless it
        // was being stopped; a run that three places took down with them has failed.
        if (pResult->bPlaceLost && pJob->eTryEnd != TRYEND_INTERRUPTED) {
            pJob->eTryEnd = TRYEND_PLACE_LOST;
            bLostTryAgain = ++pJob->nPlacesLost < kMostPlacesLost && m_result.nInterruptSignal == 0;
        }
        if (pJob->eTryEnd == TRYEND_NONE)
            pJob->eTryEnd = pResult->nSignal != 0 ? TRYEND_SIGNAL : TRYEND_EXITED;
    }
    outcome.eEnd = pJob->eTryEnd;
    // A run that did not end with 0 failed, whatever the solver wrote; a stopped one counts as
    // stopped instead.
    outcome.bFailed = !(outcome.eEnd == TRYEND_EXITED && outcome.result.bExitCode &&
                        outcome.result.dwExitCode == 0) &&
                      outcome.eEnd != TRYEND_INTERRUPTED;
    if (outcome.eEnd == TRYEND_INTERRUPTED) ++m_result.nRunsStopped;
    if (bLostTryAgain) {
        outcome.bTriedAgain = JobListAdd(m_pTodo, pJob);
    } else {
        outcome.bTriedAgain = outcome.bFailed && m_result.nInterruptSignal == 0 &&
                              pJob->eTryEnd != TRYEND_PLACE_LOST &&
                              pJob->dwStartError != RUNNER_ERROR_NO_PLACE_LEFT &&
                              static_cast<unsigned int>(pJob->nTries) <= m_plan.nRetries &&
                              JobListAdd(m_pTodo, pJob);
    }
    if (!outcome.bTriedAgain) {
        if (outcome.bFailed) ++(outcome.bStarted ? m_result.nRunFailures : m_result.nStartFailures);
        ++m_nRunsDone;
    }
    for (ISweepObserver* pObserver : m_observers) pObserver->TryEnded(outcome, *this);
    // The lost try is not counted: the next one has its number.
    if (bLostTryAgain && outcome.bTriedAgain) --pJob->nTries;
    if (!outcome.bTriedAgain) MoveTo(m_pDone, pJob);
}

void CScheduler::Requeue(PROCJOB* pJob) {
    pJob->eTryState = TRY_WAITING;
    pJob->eTryEnd = TRYEND_NONE;
    pJob->nDeadlineNs = 0;
    if (--pJob->nTries == 0 && pJob->nPlacesLost == 0) --m_result.nRunsBegun;
    MoveTo(m_pTodo, pJob);
}

bool CScheduler::AddToWork(PROCJOB* pJob) {
    if (!JobListAdd(m_pWork, pJob)) return false;
    ++m_anRunningInGroup[pJob->nSlotGroup];
    return true;
}

void CScheduler::RemoveFromWork(PROCJOB* pJob) {
    if (JobListRemove(m_pWork, FindByJob(m_pWork, pJob)) != nullptr)
        --m_anRunningInGroup[pJob->nSlotGroup];
}

// A job whose node cannot be allocated is released instead.
void CScheduler::MoveTo(JOBLIST* pList, PROCJOB* pJob) {
    if (!JobListAdd(pList, pJob)) DestroyJob(pJob);
}
