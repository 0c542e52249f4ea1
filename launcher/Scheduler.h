// The scheduler: moves every run from todo through work to done, as many at once as its slots
// allow, with a pause before each start, retries, time limits, grace periods and interrupts.
// It starts and ends tries only through its runner and tells its observers what happened.
#pragma once

#include <vector>

#include "Clock.h"
#include "Interrupts.h"
#include "JobList.h"
#include "Runner.h"
#include "SweepObserver.h"

/// Slots whose starts follow each other: each start waits for the pause first.
struct SLOTGROUP {
    unsigned int nSlots = 1;
    long long nPauseNs = 0;  // before each start
};

/// What the scheduler is to do.
struct SCHEDULEPLAN {
    std::vector<SLOTGROUP> groups{SLOTGROUP{}};
    unsigned int nRetries = 0;   // further tries of a run that failed
    long long nTimeLimitNs = 0;  // how long a try may run; 0: no limit
    // How long a try may take to end after it was asked to: for its time being up (or its
    // start being given up), and for an interrupt.
    long long nEndGraceNs = 5'000'000'000;
    long long nInterruptGraceNs = 10'000'000'000;
};

/// What a sweep came to, for the summary and the exit code.
struct SWEEPRESULT {
    unsigned int nStartFailures = 0;  // runs whose every try failed to start
    unsigned int nRunFailures = 0;    // runs whose last try ran and failed
    unsigned int nRunsStopped = 0;    // runs an interrupt ended
    unsigned int nRunsBegun = 0;      // runs whose first try began
    int nInterruptSignal = 0;         // the first interrupt's signal; 0: none
};

class CScheduler {
public:
    CScheduler(const SCHEDULEPLAN& plan, IRunner& runner, IClock& clock, IInterrupts& interrupts);

    void AddObserver(ISweepObserver* pObserver) { m_observers.push_back(pObserver); }

    /// Runs every job of *pTodo; returns once none runs any more: every job is on *pDone, or
    /// after an interrupt what never started is back on *pTodo. A job whose list node cannot be
    /// allocated is destroyed.
    SWEEPRESULT Run(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone);

    // What observers read.
    const JOBLIST& Todo() const { return *m_pTodo; }
    const JOBLIST& Work() const { return *m_pWork; }
    unsigned int Slots() const { return m_nSlots; }
    unsigned int RunsTotal() const { return m_nRunsTotal; }
    unsigned int RunsDone() const { return m_nRunsDone; }
    unsigned int Failures() const { return m_result.nStartFailures + m_result.nRunFailures; }
    unsigned int TriesEnded() const { return m_nTriesEnded; }
    long long TriesEndedMs() const { return m_nTriesEndedMs; }
    long long SweepStartNs() const { return m_nSweepStartNs; }
    int InterruptSignal() const { return m_result.nInterruptSignal; }
    const SWEEPRESULT& Result() const { return m_result; }
    long long NowNs() const { return m_clock.SteadyNs(); }

private:
    enum TRYEVENT {
        EV_PROCESS_ENDED,
        EV_DEADLINE,
        EV_INTERRUPT,          // the first: asked to end, within the grace period
        EV_INTERRUPT_AT_ONCE,  // the first, leaving no time for a grace period
        EV_SECOND_INTERRUPT,
    };
    // A start in progress in one group of slots: taken from todo, pausing, then let go.
    struct STARTING {
        PROCJOB* pJob = nullptr;
        long long nPauseEndNs = 0;
        bool bReady = false;  // a held try's platform is ready for it
    };

    bool MayStart() const;
    bool EveryPlaceLost() const;
    void FailWhatCannotRun();
    void TakeForStart();
    bool LetGoWhatIsDue();
    void WaitForNext();
    void TakeInterrupts();
    void EnforceDeadlines();
    long long NextDeadlineNs() const;
    void LetGo(STARTING& start);
    void Advance(PROCJOB* pJob, TRYEVENT eEvent);
    void AskOrEnd(PROCJOB* pJob, bool bAsk, long long nGraceEndNs);
    void EndForGood(PROCJOB* pJob);
    void Finish(PROCJOB* pJob, const TRYRESULT* pResult);
    void Requeue(PROCJOB* pJob);
    int GroupForNextStart() const;
    bool AddToWork(PROCJOB* pJob);
    void RemoveFromWork(PROCJOB* pJob);
    void MoveTo(JOBLIST* pList, PROCJOB* pJob);

    SCHEDULEPLAN m_plan;
    IRunner& m_runner;
    IClock& m_clock;
    IInterrupts& m_interrupts;
    std::vector<ISweepObserver*> m_observers;
    std::vector<STARTING> m_starting;  // one per group of slots
    std::vector<unsigned int> m_anRunningInGroup;
    JOBLIST* m_pTodo = nullptr;
    JOBLIST* m_pWork = nullptr;
    JOBLIST* m_pDone = nullptr;
    unsigned int m_nSlots = 0;
    int m_nInterruptsSeen = 0;
    SWEEPRESULT m_result;
    unsigned int m_nRunsTotal = 0;
    unsigned int m_nRunsDone = 0;
    unsigned int m_nTriesEnded = 0;
    long long m_nTriesEndedMs = 0;
    long long m_nSweepStartNs = 0;
};
