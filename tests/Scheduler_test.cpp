// The scheduler with a fake runner and a fake clock: each case scripts a few runs, lets one
// sweep play them, and compares what the scheduler asked of the runner and told its observers,
// in order and at their times, and what the sweep came to.
#include "Scheduler.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeRunner.h"
#include "FaultInjection.h"

namespace {

using schedulertest::AtMs;
using schedulertest::EventTrace;
using schedulertest::FakeClock;
using schedulertest::FakeInterrupts;
using schedulertest::FakeRunner;
using schedulertest::kMs;
using schedulertest::kNever;
using schedulertest::kStartNs;
using schedulertest::RunnerCall;
using schedulertest::RunnerStuck;
using schedulertest::ScriptedInterrupt;
using schedulertest::TryScript;

constexpr int kSigInt = 2;
// Error codes no platform gives the scheduler's own failures.
constexpr unsigned long kPrepareError = 1001;
constexpr unsigned long kReleaseError = 1002;
constexpr unsigned long kWaitError = 1007;

std::string ErrorName(unsigned long dwError) {
    if (dwError == ERROR_NOT_ENOUGH_MEMORY) return "no-memory";
    if (dwError == ERROR_INVALID_PARAMETER) return "invalid-parameter";
    if (dwError == RUNNER_ERROR_NO_PLACE_LEFT) return "no-place-left";
    return std::to_string(dwError);
}

std::string Label(const PROCJOB& job) {
    return std::to_string(job.nIndex) + "." + std::to_string(job.nTries);
}

std::string Indices(const JOBLIST& list) {
    std::string text;
    for (const JOBNODE* pNode = list.pHead; pNode != nullptr; pNode = pNode->pNext)
        text += (text.empty() ? "" : " ") + std::to_string(pNode->pJob->nIndex);
    return "[" + text + "]";
}

/// Writes what the scheduler tells into the trace; asks for a tick every tick_every_ns.
class RecordingObserver : public ISweepObserver {
public:
    RecordingObserver(EventTrace& trace, long long nTickEveryNs)
        : trace_(trace), tick_every_ns_(nTickEveryNs) {}

    void SweepBegan(const CScheduler& scheduler) override {
        ++began_;
        trace_.Add("began");
        if (tick_every_ns_ > 0) next_tick_ns_ = scheduler.SweepStartNs() + tick_every_ns_;
    }
    void TryStarted(const PROCJOB& job, const CScheduler&) override {
        trace_.Add("started " + Label(job));
    }
    void TryEnded(const TRYOUTCOME& outcome, const CScheduler&) override {
        EXPECT_EQ(outcome.bStarted, outcome.eEnd != TRYEND_NOT_STARTED) << Label(*outcome.pJob);
        std::string entry = "ended " + Label(*outcome.pJob) + " ";
        switch (outcome.eEnd) {
            case TRYEND_EXITED:
                entry += "exited " + (outcome.result.bExitCode
                                          ? std::to_string(outcome.result.dwExitCode)
                                          : std::string("none"));
                break;
            case TRYEND_SIGNAL:
                entry += "signal " + std::to_string(outcome.result.nSignal);
                break;
            case TRYEND_TIMED_OUT:
                entry += "timed-out";
                break;
            case TRYEND_INTERRUPTED:
                entry += "interrupted";
                break;
            case TRYEND_NOT_STARTED:
                entry += "not-started " + ErrorName(outcome.pJob->dwStartError);
                break;
            case TRYEND_PLACE_LOST:
                entry += "lost " + outcome.result.strNode;
                break;
            case TRYEND_NONE:
                entry += "none";
                break;
        }
        if (outcome.bStarted) entry += " " + std::to_string(outcome.nRuntimeMs) + "ms";
        if (outcome.bFailed) entry += " failed";
        if (outcome.bTriedAgain) entry += " again";
        trace_.Add(entry);
    }
    void CannotEnd(const PROCJOB& job, unsigned long dwError) override {
        trace_.Add("cannot-end " + Label(job) + " " + ErrorName(dwError));
    }
    void WaitFailed(unsigned long dwError) override {
        trace_.Add("wait-failed " + ErrorName(dwError));
    }
    void Tick(const CScheduler& scheduler) override {
        trace_.Add("tick");
        if (tick_every_ns_ > 0)
            while (next_tick_ns_ <= scheduler.NowNs()) next_tick_ns_ += tick_every_ns_;
    }
    long long NextTickNs() const override { return next_tick_ns_; }
    void SweepEnded(const CScheduler& scheduler) override {
        ++ended_;
        runs_done_ = scheduler.RunsDone();
        runs_total_ = scheduler.RunsTotal();
        trace_.Add("swept");
    }

    int began_ = 0;
    int ended_ = 0;
    unsigned int runs_done_ = 0;
    unsigned int runs_total_ = 0;

private:
    EventTrace& trace_;
    long long tick_every_ns_;
    long long next_tick_ns_ = 0;
};

/// A plan from the defaults, changed a step at a time.
struct Plan {
    SCHEDULEPLAN plan;
    Plan() {
        plan.nEndGraceNs = 5 * kMs;
        plan.nInterruptGraceNs = 10 * kMs;
    }
    Plan& Groups(std::vector<SLOTGROUP> groups) {
        plan.groups = std::move(groups);
        return *this;
    }
    Plan& Retries(unsigned int nRetries) {
        plan.nRetries = nRetries;
        return *this;
    }
    Plan& LimitMs(long long nMs) {
        plan.nTimeLimitNs = nMs * kMs;
        return *this;
    }
    Plan& InterruptGraceMs(long long nMs) {
        plan.nInterruptGraceNs = nMs * kMs;
        return *this;
    }
};

SLOTGROUP Group(unsigned int nSlots, long long nPauseMs) {
    return SLOTGROUP{nSlots, nPauseMs * kMs};
}

TryScript Script() { return TryScript{}; }

/// One sweep to play: its runs, their scripts, what comes from outside, and what must happen.
struct SweepCase {
    std::string name;
    int jobs = 1;
    SCHEDULEPLAN plan = Plan().plan;
    struct Scripted {
        int index;
        int attempt;  // 0: every try
        TryScript script;
    };
    std::vector<Scripted> scripts;
    std::vector<ScriptedInterrupt> interrupts;
    std::vector<std::pair<unsigned int, long long>> groups_lost;  // group, at (ns)
    bool interrupted_before = false;  // an interrupt came while the runs were being prepared
    int failing_allocation = 0;       // this allocation step of the sweep fails
    int failing_waits = 0;            // the first waits fail
    long long tick_every_ms = 0;      // the observer asks for a tick this often
    std::string trace;                // what the runner was asked and the observer told
    std::string waits;                // the waits, when the case is about them
    std::string outcome;              // the sweep's result and where the runs are

    explicit SweepCase(std::string strName) : name(std::move(strName)) {}
    SweepCase& Jobs(int n) {
        jobs = n;
        return *this;
    }
    SweepCase& With(const Plan& p) {
        plan = p.plan;
        return *this;
    }
    SweepCase& Run(int nIndex, const TryScript& script) { return Try(nIndex, 0, script); }
    SweepCase& Try(int nIndex, int nTry, const TryScript& script) {
        scripts.push_back({nIndex, nTry, script});
        return *this;
    }
    SweepCase& InterruptAtMs(long long nMs, int nCount = 1) {
        interrupts.push_back({AtMs(nMs), kSigInt, nCount});
        return *this;
    }
    SweepCase& LoseGroupAtMs(unsigned int nGroup, long long nMs) {
        groups_lost.push_back({nGroup, AtMs(nMs)});
        return *this;
    }
    SweepCase& InterruptedBefore() {
        interrupted_before = true;
        return *this;
    }
    SweepCase& FailAllocation(int nNth) {
        failing_allocation = nNth;
        return *this;
    }
    SweepCase& FailWaits(int n) {
        failing_waits = n;
        return *this;
    }
    SweepCase& TickEveryMs(long long nMs) {
        tick_every_ms = nMs;
        return *this;
    }
    SweepCase& Expect(std::string strTrace, std::string strOutcome) {
        trace = std::move(strTrace);
        outcome = std::move(strOutcome);
        return *this;
    }
    SweepCase& ExpectWaits(std::string strWaits) {
        waits = std::move(strWaits);
        return *this;
    }
};

std::string DescribeWaits(const std::vector<RunnerCall>& calls) {
    std::string text;
    for (const RunnerCall& call : calls) {
        if (call.kind != RunnerCall::WAIT) continue;
        text += text.empty() ? "" : ", ";
        text += "@" + EventTrace::FormatMs(call.at_ns - kStartNs) +
                (call.pausing ? " pause " : " wait ") +
                (call.timeout_ns < 0 ? std::string("-") : EventTrace::FormatMs(call.timeout_ns));
    }
    return text;
}

/// The lists of one sweep, with jobs 0..n-1 added to todo in that order as the launcher adds
/// them; every job on a list is destroyed with it.
struct SweepLists {
    JOBLIST todo{}, work{}, done{};
    explicit SweepLists(int nJobs) {
        for (int i = 0; i < nJobs; ++i) {
            const std::string strCmdLine = "solver " + std::to_string(i);
            PROCJOB* pJob = CreateJob(true, "solver", strCmdLine.c_str(), nullptr, nullptr);
            if (pJob == nullptr) {
                ADD_FAILURE() << "cannot create job " << i;
                continue;
            }
            pJob->nIndex = i;
            pJob->fWavelength = 0.5f + static_cast<float>(i);
            if (!JobListAdd(&todo, pJob)) {
                ADD_FAILURE() << "cannot add job " << i;
                DestroyJob(pJob);
            }
        }
    }
    ~SweepLists() {
        for (JOBLIST* pList : {&todo, &work, &done})
            while (pList->pHead != nullptr) DestroyJob(JobListRemove(pList, pList->pHead));
    }
    SweepLists(const SweepLists&) = delete;
    SweepLists& operator=(const SweepLists&) = delete;
};

// A failing case is named, not dumped as bytes.
void PrintTo(const SweepCase& c, std::ostream* pOut) { *pOut << c.name; }

class SweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, PlaysItsScript) {
    const SweepCase& c = GetParam();
    FakeClock clock;
    FakeInterrupts interrupts;
    EventTrace trace(clock);
    FakeRunner runner(clock, interrupts, trace);
    for (const SweepCase::Scripted& s : c.scripts) runner.Script(s.index, s.attempt) = s.script;
    for (const ScriptedInterrupt& interrupt : c.interrupts) runner.InterruptAt(interrupt);
    for (const auto& [group, at] : c.groups_lost) runner.LoseGroupAt(group, at);
    if (c.interrupted_before) interrupts.Raise(kSigInt);
    if (c.failing_waits > 0) runner.FailWaits(c.failing_waits, kWaitError);
    RecordingObserver observer(trace, c.tick_every_ms * kMs);
    SweepLists lists(c.jobs);

    CScheduler scheduler(c.plan, runner, clock, interrupts);
    scheduler.AddObserver(&observer);
    SWEEPRESULT result;
    try {
        std::unique_ptr<classlib::CAllocationFailure> pFailure;
        if (c.failing_allocation > 0)
            pFailure = std::make_unique<classlib::CAllocationFailure>(c.failing_allocation);
        result = scheduler.Run(&lists.todo, &lists.work, &lists.done);
        if (pFailure != nullptr) {
            EXPECT_FALSE(classlib::DisarmAllocationFailure()) << "no allocation failed";
        }
    } catch (const RunnerStuck&) {
        // The fake runner has added the failure; the trace below shows how far it came.
    }

    // Every sweep is told from its beginning to its end, and nothing outside them.
    std::vector<std::string>& entries = trace.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ("began", entries.front()) << trace.Text();
    EXPECT_EQ("swept", entries.back()) << trace.Text();
    EXPECT_EQ(1, observer.began_);
    EXPECT_EQ(1, observer.ended_);
    EXPECT_EQ(static_cast<unsigned int>(c.jobs), observer.runs_total_);
    if (entries.front() == "began") entries.erase(entries.begin());
    if (!entries.empty() && entries.back() == "swept") entries.pop_back();
    if (!entries.empty() && entries.back().front() == '@') entries.pop_back();

    EXPECT_EQ(c.trace, trace.Text());
    if (!c.waits.empty()) {
        EXPECT_EQ(c.waits, DescribeWaits(runner.Calls()));
    }
    EXPECT_EQ(0u, lists.work.nCount) << "work is empty after a sweep";
    const std::string strOutcome = "start-failures " + std::to_string(result.nStartFailures) +
                                   ", run-failures " + std::to_string(result.nRunFailures) +
                                   ", stopped " + std::to_string(result.nRunsStopped) + ", begun " +
                                   std::to_string(result.nRunsBegun) + ", signal " +
                                   std::to_string(result.nInterruptSignal) + ", runs-done " +
                                   std::to_string(observer.runs_done_) + ", todo " +
                                   Indices(lists.todo) + ", done " + Indices(lists.done);
    EXPECT_EQ(c.outcome, strOutcome);
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; }

// Tries that fail are tried again while retries are left; a time limit asks a try to end and
// ends it for good after the grace.
INSTANTIATE_TEST_SUITE_P(
    Tries, SweepTest,
    ::testing::Values(
        SweepCase("SucceedsOnTheSecondTry")
            .With(Plan().Retries(1))
            .Try(0, 1, Script().Exits(1))
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, collect 0.1, "
                    "ended 0.1 exited 1 10ms failed again, prepare 0.2, release 0.2, "
                    "started 0.2, @20, collect 0.2, ended 0.2 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("FailsOnEveryTryEachWayATryCanFail")
            .With(Plan().Retries(2))
            .Try(0, 1, Script().Signal(11))
            .Try(0, 2, Script().NoExitCode(31))
            .Try(0, 3, Script().Exits(3))
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, collect 0.1, "
                    "ended 0.1 signal 11 10ms failed again, prepare 0.2, release 0.2, "
                    "started 0.2, @20, collect 0.2, ended 0.2 exited none 10ms failed again, "
                    "prepare 0.3, release 0.3, started 0.3, @30, collect 0.3, "
                    "ended 0.3 exited 3 10ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("TimeLimitAsksAndTheTryEndsWithinItsGrace")
            .With(Plan().LimitMs(10))
            .Run(0, Script().Runs(kNever).EndsAfterAsk(2 * kMs))
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, ask 0.1, tick, @12, end 0.1, "
                    "collect 0.1, ended 0.1 timed-out 12ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("TimeLimitEndsATryThatIgnoresTheAskAfterTheGrace")
            .With(Plan().LimitMs(10).Retries(1))
            .Try(0, 1, Script().Runs(kNever).IgnoresAsk())
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, ask 0.1, tick, @15, end 0.1, "
                    "tick, end 0.1, collect 0.1, ended 0.1 timed-out 15ms failed again, "
                    "prepare 0.2, release 0.2, started 0.2, @25, collect 0.2, "
                    "ended 0.2 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("TimeLimitEndsAtOnceWhenItCannotAsk")
            .With(Plan().LimitMs(10))
            .Run(0, Script().Runs(kNever).AskFails())
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, ask 0.1, end 0.1, tick, "
                    "end 0.1, collect 0.1, ended 0.1 timed-out 10ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("TryThatCannotBeEndedIsWaitedForAllTheSame")
            .With(Plan().LimitMs(10))
            .Run(0, Script().Runs(30 * kMs).IgnoresAsk().EndFails())
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, ask 0.1, tick, @15, end 0.1, "
                    "cannot-end 0.1 1005, tick, @30, end 0.1, collect 0.1, "
                    "ended 0.1 timed-out 30ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("FailedWaitIsToldAndWaitedAgain")
            .FailWaits(1)
            .Expect("prepare 0.1, release 0.1, started 0.1, wait-failed 1007, @10, "
                    "collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("ObserverGetsTheTicksItAsksFor")
            .TickEveryMs(25)
            .Run(0, Script().Runs(60 * kMs))
            .Expect("prepare 0.1, release 0.1, started 0.1, @25, tick, @50, tick, @60, "
                    "collect 0.1, ended 0.1 exited 0 60ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]")),
    CaseName);

// Starts: from todo's head (the last wavelength first), each after its group's pause, a held
// one once it is ready too; starts that fail end their try at once or after the held run ends.
INSTANTIATE_TEST_SUITE_P(
    Starts, SweepTest,
    ::testing::Values(
        SweepCase("OneSlotLastWavelengthFirstEachAfterThePause")
            .Jobs(3)
            .With(Plan().Groups({Group(1, 4)}))
            .Expect("prepare 2.1, @4, release 2.1, started 2.1, @14, collect 2.1, "
                    "ended 2.1 exited 0 10ms, prepare 1.1, @18, release 1.1, started 1.1, @28, "
                    "collect 1.1, ended 1.1 exited 0 10ms, prepare 0.1, @32, release 0.1, "
                    "started 0.1, @42, collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 3, signal 0, "
                    "runs-done 3, todo [], done [0 1 2]")
            .ExpectWaits("@0 pause 4, @4 wait -, @14 pause 4, @18 wait -, @28 pause 4, "
                         "@32 wait -"),
        // The pause is a wait for interrupts alone: run 1 ends at 18 during the pause before
        // 0's start, and its end is taken after that start.
        SweepCase("TwoSlotsOneGroupEachStartPausesAfterTheOneBefore")
            .Jobs(3)
            .With(Plan().Groups({Group(2, 4)}))
            .Expect("prepare 2.1, @4, release 2.1, started 2.1, prepare 1.1, @8, release 1.1, "
                    "started 1.1, @14, collect 2.1, ended 2.1 exited 0 10ms, prepare 0.1, @18, "
                    "release 0.1, started 0.1, collect 1.1, ended 1.1 exited 0 10ms, @28, "
                    "collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 3, signal 0, "
                    "runs-done 3, todo [], done [0 1 2]")
            .ExpectWaits("@0 pause 4, @4 pause 4, @8 wait -, @14 pause 4, @18 wait -, "
                         "@18 wait -"),
        // Each group pauses before its own starts only: run 2 ends in the other group during
        // the pause before 0's start and is taken at once, its run time its own.
        SweepCase("TwoGroupsPauseSideBySide")
            .Jobs(3)
            .With(Plan().Groups({Group(1, 4), Group(1, 4)}))
            .Expect("prepare 2.1, prepare 1.1, @4, release 2.1, started 2.1, release 1.1, "
                    "started 1.1, @14, collect 1.1, ended 1.1 exited 0 10ms, prepare 0.1, "
                    "collect 2.1, ended 2.1 exited 0 10ms, @18, release 0.1, started 0.1, @28, "
                    "collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 3, signal 0, "
                    "runs-done 3, todo [], done [0 2 1]")
            .ExpectWaits("@0 wait 4, @4 wait -, @14 wait 4, @14 wait 4, @18 wait -"),
        SweepCase("HeldStartGoesOnceReadyAfterThePause")
            .With(Plan().Groups({Group(1, 4)}))
            .Run(0, Script().Held(6 * kMs))
            .Expect("prepare 0.1, @6, release 0.1, started 0.1, @16, collect 0.1, "
                    "ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]")
            .ExpectWaits("@0 pause 4, @4 wait -, @6 wait -"),
        SweepCase("HeldStartReadyEarlyGoesAfterThePause")
            .With(Plan().Groups({Group(1, 4)}))
            .Run(0, Script().Held(2 * kMs))
            .Expect("prepare 0.1, @4, release 0.1, started 0.1, @14, collect 0.1, "
                    "ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]")
            .ExpectWaits("@0 pause 4, @2 pause 2, @4 wait -"),
        SweepCase("PrepareFailsOnEveryTry")
            .Jobs(2)
            .With(Plan().Retries(1))
            .Run(1, Script().PrepareFails(kPrepareError))
            .Expect("prepare 1.1, ended 1.1 not-started 1001 failed again, prepare 1.2, "
                    "ended 1.2 not-started 1001 failed, prepare 0.1, release 0.1, started 0.1, "
                    "@10, collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 1, run-failures 0, stopped 0, begun 2, signal 0, "
                    "runs-done 2, todo [], done [0 1]"),
        SweepCase("PrepareFailsWithoutAReason")
            .Run(0, Script().PrepareFails(0))
            .Expect("prepare 0.1, ended 0.1 not-started invalid-parameter failed",
                    "start-failures 1, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("ReleaseFailsForAPreparedStart")
            .Jobs(2)
            .Run(1, Script().ReleaseFails(kReleaseError))
            .Expect("prepare 1.1, release 1.1, ended 1.1 not-started 1002 failed, prepare 0.1, "
                    "release 0.1, started 0.1, @10, collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 1, run-failures 0, stopped 0, begun 2, signal 0, "
                    "runs-done 2, todo [], done [0 1]"),
        // The held run is asked to end and holds its slot until its end is taken.
        SweepCase("ReleaseFailsForAHeldStart")
            .Jobs(2)
            .Run(1, Script().Held(2 * kMs).ReleaseFails(kReleaseError).EndsAfterAsk(3 * kMs))
            .Expect("prepare 1.1, @2, release 1.1, ask 1.1, @5, collect 1.1, "
                    "ended 1.1 not-started 1002 failed, prepare 0.1, release 0.1, started 0.1, "
                    "@15, collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 1, run-failures 0, stopped 0, begun 2, signal 0, "
                    "runs-done 2, todo [], done [0 1]"),
        SweepCase("ReleaseFailsForAHeldStartThatIgnoresTheAsk")
            .Run(0, Script().Held(2 * kMs).ReleaseFails(kReleaseError).IgnoresAsk())
            .Expect("prepare 0.1, @2, release 0.1, ask 0.1, @7, end 0.1, tick, collect 0.1, "
                    "ended 0.1 not-started 1002 failed",
                    "start-failures 1, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]")),
    CaseName);

// Interrupts: the first stops the starts and asks what runs to end within its grace (what
// never ran goes back to todo, not begun); the second ends them at once.
INSTANTIATE_TEST_SUITE_P(
    Interrupts, SweepTest,
    ::testing::Values(
        SweepCase("BeforeTheSweepNothingStarts")
            .Jobs(3)
            .InterruptedBefore()
            .Expect("",
                    "start-failures 0, run-failures 0, stopped 0, begun 0, signal 2, "
                    "runs-done 0, todo [2 1 0], done []"),
        SweepCase("DuringAPausePreparedStartGoesBackRunningOneIsAsked")
            .Jobs(3)
            .With(Plan().Groups({Group(2, 3)}))
            .Run(2, Script().Runs(kNever))
            .InterruptAtMs(5)
            .Expect("prepare 2.1, @3, release 2.1, started 2.1, prepare 1.1, @5, ask 2.1, @6, "
                    "end 2.1, collect 2.1, ended 2.1 interrupted 3ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [1 0], done [2]"),
        // A held start never comes ready and ignores the ask: it is ended after its grace, and
        // its end puts it back on todo.
        SweepCase("HeldStartThatNeverComesReadyIsEndedAndGoesBack")
            .Jobs(2)
            .With(Plan().Groups({Group(2, 0)}))
            .Run(1, Script().Runs(kNever))
            .Run(0, Script().Held(kNever).IgnoresAsk())
            .InterruptAtMs(4)
            .Expect("prepare 1.1, release 1.1, started 1.1, prepare 0.1, @4, ask 0.1, ask 1.1, "
                    "@5, end 1.1, collect 1.1, ended 1.1 interrupted 5ms, @9, end 0.1, tick, "
                    "collect 0.1",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [0], done [1]"),
        SweepCase("SecondInterruptEndsTheStoppedOnesAtOnce")
            .Jobs(2)
            .With(Plan().Groups({Group(2, 0)}))
            .Run(1, Script().Runs(kNever).IgnoresAsk())
            .Run(0, Script().Held(kNever).IgnoresAsk())
            .InterruptAtMs(5)
            .InterruptAtMs(7)
            .Expect("prepare 1.1, release 1.1, started 1.1, prepare 0.1, @5, ask 0.1, ask 1.1, "
                    "@7, end 0.1, end 1.1, collect 0.1, end 1.1, collect 1.1, "
                    "ended 1.1 interrupted 7ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [0], done [1]"),
        SweepCase("FirstInterruptCountingAsTwoEndsAtOnce")
            .Jobs(2)
            .With(Plan().Groups({Group(2, 0)}))
            .Run(1, Script().Runs(kNever))
            .Run(0, Script().Held(kNever))
            .InterruptAtMs(5, 2)
            .Expect("prepare 1.1, release 1.1, started 1.1, prepare 0.1, @5, end 0.1, end 1.1, "
                    "collect 0.1, end 1.1, collect 1.1, ended 1.1 interrupted 5ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [0], done [1]"),
        // The wait reports an end before an interrupt of the same moment, a readiness too:
        // neither may let a start go after the interrupt came.
        SweepCase("InterruptAsARunEndsStartsNoMore")
            .Jobs(2)
            .InterruptAtMs(10)
            .Expect("prepare 1.1, release 1.1, started 1.1, @10, collect 1.1, "
                    "ended 1.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 2, "
                    "runs-done 1, todo [0], done [1]"),
        SweepCase("InterruptAsAHeldStartComesReadyDoesNotLetItGo")
            .Run(0, Script().Held(4 * kMs))
            .InterruptAtMs(4)
            .Expect("prepare 0.1, @4, ask 0.1, @5, collect 0.1",
                    "start-failures 0, run-failures 0, stopped 0, begun 0, signal 2, "
                    "runs-done 0, todo [0], done []"),
        SweepCase("EndsAtOnceWhenItCannotAsk")
            .Run(0, Script().Runs(kNever).AskFails())
            .InterruptAtMs(5)
            .Expect("prepare 0.1, release 0.1, started 0.1, @5, ask 0.1, end 0.1, end 0.1, "
                    "collect 0.1, ended 0.1 interrupted 5ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [], done [0]"),
        // Run 1 ends by itself at 7, unseen during the pause; the interrupt at 8 leaves its
        // own result standing (a failure, not tried again).
        SweepCase("TryThatEndedByItselfKeepsItsOwnResult")
            .Jobs(2)
            .With(Plan().Groups({Group(2, 5)}).Retries(1))
            .Try(1, 1, Script().Runs(2 * kMs).Exits(1))
            .InterruptAtMs(8)
            .Expect("prepare 1.1, @5, release 1.1, started 1.1, prepare 0.1, @8, collect 1.1, "
                    "ended 1.1 exited 1 3ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 2, "
                    "runs-done 1, todo [0], done [1]"),
        SweepCase("TimedOutThenInterruptedKeepsTheTimeLimitsGrace")
            .With(Plan().LimitMs(10).InterruptGraceMs(10))
            .Run(0, Script().Runs(kNever).IgnoresAsk())
            .InterruptAtMs(12)
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, ask 0.1, tick, @12, ask 0.1, "
                    "@15, end 0.1, tick, end 0.1, collect 0.1, ended 0.1 interrupted 15ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("TimedOutThenInterruptedTakesTheShorterInterruptGrace")
            .With(Plan().LimitMs(10).InterruptGraceMs(2))
            .Run(0, Script().Runs(kNever).IgnoresAsk())
            .InterruptAtMs(12)
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, ask 0.1, tick, @12, ask 0.1, "
                    "@14, end 0.1, tick, end 0.1, collect 0.1, ended 0.1 interrupted 14ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("TryThatCannotBeEndedIsWaitedForAllTheSame")
            .Run(0, Script().Runs(20 * kMs).EndFails())
            .InterruptAtMs(5, 2)
            .Expect("prepare 0.1, release 0.1, started 0.1, @5, end 0.1, cannot-end 0.1 1005, "
                    "@20, end 0.1, collect 0.1, ended 0.1 interrupted 20ms",
                    "start-failures 0, run-failures 0, stopped 1, begun 1, signal 2, "
                    "runs-done 1, todo [], done [0]")),
    CaseName);

// The launcher's allocations fail one at a time: the sweep's steps are the node onto work, the
// node back onto todo for a retry, and the node onto done.
INSTANTIATE_TEST_SUITE_P(
    Memory, SweepTest,
    ::testing::Values(
        SweepCase("NoNodeOntoWorkIsAStartFailure")
            .FailAllocation(1)
            .Expect("ended 0.1 not-started no-memory failed",
                    "start-failures 1, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("NoNodeOntoWorkIsTriedAgain")
            .With(Plan().Retries(1))
            .FailAllocation(1)
            .Expect("ended 0.1 not-started no-memory failed again, prepare 0.2, release 0.2, "
                    "started 0.2, @10, collect 0.2, ended 0.2 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("NoNodeBackOntoTodoLeavesTheFailureStanding")
            .With(Plan().Retries(1))
            .Try(0, 1, Script().Exits(1))
            .FailAllocation(2)
            .Expect("prepare 0.1, release 0.1, started 0.1, @10, collect 0.1, "
                    "ended 0.1 exited 1 10ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("NoNodeOntoDoneDestroysTheJob")
            .Jobs(2)
            .FailAllocation(2)
            .Expect("prepare 1.1, release 1.1, started 1.1, @10, collect 1.1, "
                    "ended 1.1 exited 0 10ms, prepare 0.1, release 0.1, started 0.1, @20, "
                    "collect 0.1, ended 0.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 2, signal 0, "
                    "runs-done 2, todo [], done [0]")),
    CaseName);

// Places that are lost (the nodes of an allocation): their tries run again elsewhere without
// using up a retry, no try starts there any more, a run lost three times fails, and when no
// place is left what never ran fails.
INSTANTIATE_TEST_SUITE_P(
    LostPlaces, SweepTest,
    ::testing::Values(
        SweepCase("LostTryRunsAgainInAnotherPlaceWithoutARetry")
            .Jobs(2)
            .With(Plan().Groups({Group(1, 0), Group(1, 0)}))
            .LoseGroupAtMs(0, 5)
            .Expect("prepare 1.1, prepare 0.1, release 1.1, started 1.1, release 0.1, started 0.1, "
                    "@5, collect 1.1, ended 1.1 lost node0 5ms failed again, @10, collect 0.1, "
                    "ended 0.1 exited 0 10ms, prepare 1.1, release 1.1, started 1.1, @20, "
                    "collect 1.1, ended 1.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 2, signal 0, "
                    "runs-done 2, todo [], done [1 0]"),
        SweepCase("StartInAPlaceLostDuringItsPauseGoesElsewhere")
            .Jobs(2)
            .With(Plan().Groups({Group(1, 10), Group(1, 10)}))
            .LoseGroupAtMs(0, 5)
            .Expect("prepare 1.1, prepare 0.1, @10, release 1.1, release 0.1, started 0.1, @20, "
                    "collect 0.1, ended 0.1 exited 0 10ms, prepare 1.1, @30, release 1.1, "
                    "started 1.1, @40, collect 1.1, ended 1.1 exited 0 10ms",
                    "start-failures 0, run-failures 0, stopped 0, begun 2, signal 0, "
                    "runs-done 2, todo [], done [1 0]"),
        SweepCase("RunLostInThreePlacesFailsAndIsNotRetried")
            .With(Plan().Groups({Group(1, 0), Group(1, 0), Group(1, 0), Group(1, 0)}).Retries(1))
            .LoseGroupAtMs(0, 5)
            .LoseGroupAtMs(1, 6)
            .LoseGroupAtMs(2, 7)
            .Expect("prepare 0.1, release 0.1, started 0.1, @5, collect 0.1, "
                    "ended 0.1 lost node0 5ms failed again, prepare 0.1, release 0.1, started 0.1, "
                    "@6, collect 0.1, ended 0.1 lost node1 1ms failed again, prepare 0.1, "
                    "release 0.1, started 0.1, @7, collect 0.1, ended 0.1 lost node2 1ms failed",
                    "start-failures 0, run-failures 1, stopped 0, begun 1, signal 0, "
                    "runs-done 1, todo [], done [0]"),
        SweepCase("EveryPlaceLostFailsWhatNeverRan")
            .Jobs(3)
            .With(Plan().Groups({Group(1, 0)}).Retries(2))
            .LoseGroupAtMs(0, 5)
            .Expect("prepare 2.1, release 2.1, started 2.1, @5, collect 2.1, "
                    "ended 2.1 lost node0 5ms failed again, "
                    "ended 2.1 not-started no-place-left failed, "
                    "ended 1.1 not-started no-place-left failed, "
                    "ended 0.1 not-started no-place-left failed",
                    "start-failures 3, run-failures 0, stopped 0, begun 3, signal 0, "
                    "runs-done 3, todo [], done [0 1 2]"),
        SweepCase("TryLostWhileStoppedCountsAsStopped")
            .Jobs(2)
            .With(Plan().Groups({Group(1, 0), Group(1, 0)}))
            .Run(1, Script().Runs(kNever).IgnoresAsk())
            .InterruptAtMs(2)
            .LoseGroupAtMs(0, 4)
            .Expect("prepare 1.1, prepare 0.1, release 1.1, started 1.1, release 0.1, started 0.1, "
                    "@2, ask 0.1, ask 1.1, @3, end 0.1, collect 0.1, ended 0.1 interrupted 3ms, "
                    "@4, end 1.1, collect 1.1, ended 1.1 interrupted 4ms",
                    "start-failures 0, run-failures 0, stopped 2, begun 2, signal 2, "
                    "runs-done 2, todo [], done [1 0]")),
    CaseName);

// The fake runner's own promise: a wait that would never return fails the test instead.
TEST(FakeRunnerTest, WaitWithNothingToWaitForFailsInsteadOfHanging) {
    FakeClock clock;
    FakeInterrupts interrupts;
    EventTrace trace(clock);
    FakeRunner runner(clock, interrupts, trace);
    const JOBLIST work{};
    EXPECT_NONFATAL_FAILURE(
        {
            bool bThrown = false;
            try {
                runner.Wait(work, {}, false, -1);
            } catch (const RunnerStuck&) {
                bThrown = true;
            }
            EXPECT_TRUE(bThrown);
        },
        "would never return");
}

}  // namespace
