// What the scheduler's tests run it with instead of processes and real time: a clock that moves
// only when told, interrupts the test raises, and a runner that plays a script per run and try
// on that clock. The runner records every call with its time, and writes what it was asked to
// do into a trace the test compares as text.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Interrupts.h"
#include "Runner.h"

namespace schedulertest {

constexpr long long kMs = 1'000'000;
constexpr long long kNever = LLONG_MAX;
// The steady clock starts well away from 0, which the scheduler reads as "no time set".
constexpr long long kStartNs = 1'000'000 * kMs;
constexpr long long kStartUnixMs = 1'700'000'000'000;

/// Milliseconds from the start of the fake clock, as a steady time.
constexpr long long AtMs(long long nMs) { return kStartNs + nMs * kMs; }

/// Both clocks stand still until the test (or the fake runner's wait) moves them.
class FakeClock : public IClock {
public:
    long long SteadyNs() override { return now_; }
    long long UnixMs() override { return kStartUnixMs + (now_ - kStartNs) / kMs; }
    long long Now() const { return now_; }
    /// Moves the clock on to nNs; a clock never goes back.
    void AdvanceTo(long long nNs) {
        if (nNs < now_) {
            ADD_FAILURE() << "the fake clock was asked to go back";
            return;
        }
        now_ = nNs;
    }

private:
    long long now_ = kStartNs;
};

/// An interrupt count and the first one's signal; Raise is what the platform's handler does.
class FakeInterrupts : public IInterrupts {
public:
    int Count(int* pnSignal) override {
        if (pnSignal != nullptr) *pnSignal = signal_;
        return count_;
    }
    void Reset() override { pending_ = false; }
    /// nCount interrupts at once (2: one that leaves no time for a grace period).
    void Raise(int nSignal, int nCount = 1) {
        if (count_ == 0) signal_ = nSignal;
        count_ += nCount;
        pending_ = true;
    }
    /// Raised and not reset since: the platform's wait would wake on it.
    bool Pending() const { return pending_; }

private:
    int count_ = 0;
    int signal_ = 0;
    bool pending_ = false;
};

/// Time-ordered text of what happened: each entry as it came, "@<ms>" whenever the fake clock
/// had moved since the one before.
class EventTrace {
public:
    explicit EventTrace(const FakeClock& clock) : clock_(clock), last_ns_(clock.Now()) {}
    void Add(const std::string& entry) {
        if (clock_.Now() != last_ns_) {
            last_ns_ = clock_.Now();
            entries_.push_back("@" + FormatMs(last_ns_ - kStartNs));
        }
        entries_.push_back(entry);
    }
    std::vector<std::string>& Entries() { return entries_; }
    std::string Text() const {
        std::string text;
        for (const std::string& entry : entries_) text += (text.empty() ? "" : ", ") + entry;
        return text;
    }
    static std::string FormatMs(long long nNs) {
        std::string text = std::to_string(nNs / kMs);
        if (nNs % kMs != 0) text += "+" + std::to_string(nNs % kMs) + "ns";
        return text;
    }

private:
    const FakeClock& clock_;
    long long last_ns_;
    std::vector<std::string> entries_;
};

/// How one try of one run goes. The default starts at once, runs 10 ms and exits with 0.
struct TryScript {
    IRunner::PREPARED prepare = IRunner::PREPARE_NOTHING_MADE;
    unsigned long prepare_error = 0;  // with PREPARE_FAILED
    long long ready_after_ns = 0;     // held: from Prepare until Wait reports it ready; kNever
    bool release_fails = false;
    unsigned long release_error = 0;
    long long run_ns = 10 * kMs;  // from Release until it ends by itself; kNever: it does not
    TRYRESULT result{true, 0, 0, 0, {}, -1, -1.0};  // what it ends with by itself
    long long ends_after_ask_ns = 1 * kMs;          // after AskToEnd; kNever: ignores it
    bool ask_fails = false;                         // AskToEnd returns false
    bool end_fails = false;                         // End returns false and ends nothing

    TryScript& PrepareFails(unsigned long dwError) {
        prepare = IRunner::PREPARE_FAILED;
        prepare_error = dwError;
        return *this;
    }
    TryScript& Held(long long nReadyAfterNs) {
        prepare = IRunner::PREPARE_HELD;
        ready_after_ns = nReadyAfterNs;
        return *this;
    }
    TryScript& ReleaseFails(unsigned long dwError) {
        release_fails = true;
        release_error = dwError;
        return *this;
    }
    TryScript& Runs(long long nNs) {
        run_ns = nNs;
        return *this;
    }
    TryScript& Exits(unsigned long dwExitCode) {
        result.bExitCode = true;
        result.dwExitCode = dwExitCode;
        return *this;
    }
    TryScript& NoExitCode(unsigned long dwError) {
        result.bExitCode = false;
        result.dwError = dwError;
        return *this;
    }
    TryScript& Signal(int nSignal) {
        result.bExitCode = false;
        result.nSignal = nSignal;
        return *this;
    }
    TryScript& EndsAfterAsk(long long nNs) {
        ends_after_ask_ns = nNs;
        return *this;
    }
    TryScript& IgnoresAsk() { return EndsAfterAsk(kNever); }
    TryScript& AskFails() {
        ask_fails = true;
        return *this;
    }
    TryScript& EndFails() {
        end_fails = true;
        return *this;
    }
};

/// An interrupt the fake wait raises when its time comes.
struct ScriptedInterrupt {
    long long at_ns;
    int signal;
    int count = 1;
};

/// One call the scheduler made to the runner.
struct RunnerCall {
    enum Kind { PREPARE, RELEASE, ASK_TO_END, END, HAS_ENDED, COLLECT, WAIT };
    Kind kind;
    int index = -1;  // the run's PROCJOB::nIndex; -1 for a wait
    int attempt = 0;
    long long at_ns = 0;
    bool pausing = false;      // a wait's bPausing
    long long timeout_ns = 0;  // a wait's nTimeoutNs
};

/// Thrown by the fake wait where the real one would never return; the failure is added first.
struct RunnerStuck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What End and AskToEnd make of a try that had not ended by itself.
constexpr int kEndedSignal = 9;
constexpr int kAskedSignal = 15;
constexpr unsigned long kEndError = 1005;

/// Plays each run's tries by script (PROCJOB::nIndex and try number) on the fake clock. Its
/// Wait moves the clock on to the earliest event: a try's end, a held try's readiness, a
/// scripted interrupt or the time-out, in that order among events at the same time.
class FakeRunner : public IRunner {
public:
    FakeRunner(FakeClock& clock, FakeInterrupts& interrupts, EventTrace& trace)
        : clock_(clock), interrupts_(interrupts), trace_(trace) {}

    /// The script of try nTry of run nIndex; nTry 0: of each try without one of its own.
    TryScript& Script(int nIndex, int nTry = 0) { return scripts_[{nIndex, nTry}]; }
    /// The script of every try that has none.
    TryScript& DefaultScript() { return default_script_; }
    void InterruptAt(const ScriptedInterrupt& interrupt) { interrupts_due_.push_back(interrupt); }
    /// The next nWaits waits fail with dwError.
    void FailWaits(int nWaits, unsigned long dwError) {
        failing_waits_ = nWaits;
        wait_error_ = dwError;
    }
    const std::vector<RunnerCall>& Calls() const { return calls_; }
    /// The place of slot group nGroup is lost at nAtNs: its running tries end with it as lost
    /// ("node<group>"), and no try starts there from then on.
    void LoseGroupAt(unsigned int nGroup, long long nAtNs) { group_lost_at_[nGroup] = nAtNs; }

    bool PlaceLost(unsigned int nGroup) override {
        const auto found = group_lost_at_.find(nGroup);
        return found != group_lost_at_.end() && found->second <= clock_.Now();
    }

    PREPARED Prepare(PROCJOB* pJob, unsigned long* pdwError) override {
        Record(RunnerCall::PREPARE, pJob, "prepare");
        auto found = tries_.find(pJob);
        if (found != tries_.end() && !found->second.collected)
            ADD_FAILURE() << Label(pJob) << " prepared while its try before is not collected";
        Try& attempt = tries_[pJob] = Try{};
        attempt.script = ScriptOf(pJob->nIndex, pJob->nTries);
        attempt.attempt = pJob->nTries;
        switch (attempt.script.prepare) {
            case PREPARE_FAILED:
                *pdwError = attempt.script.prepare_error;
                tries_.erase(pJob);
                return PREPARE_FAILED;
            case PREPARE_HELD:
                attempt.held = true;
                if (attempt.script.ready_after_ns != kNever)
                    attempt.ready_at_ns = clock_.Now() + attempt.script.ready_after_ns;
                return PREPARE_HELD;
            case PREPARE_NOTHING_MADE:
                break;
        }
        return PREPARE_NOTHING_MADE;
    }

    bool Release(PROCJOB* pJob, unsigned long* pdwError) override {
        Record(RunnerCall::RELEASE, pJob, "release");
        Try* pTry = Find(pJob, "Release");
        if (pTry == nullptr) return false;
        if (pTry->released) ADD_FAILURE() << Label(pJob) << " released twice";
        if (pTry->held && !pTry->ready_reported)
            ADD_FAILURE() << Label(pJob) << " let go before the wait reported it ready";
        if (pTry->script.release_fails || PlaceLost(pJob->nSlotGroup)) {
            *pdwError =
                pTry->script.release_fails ? pTry->script.release_error : RUNNER_ERROR_PLACE_LOST;
            if (!pTry->held) tries_.erase(pJob);  // nothing of it was made
            return false;
        }
        pTry->released = true;
        if (pTry->script.run_ns != kNever)
            EndsAt(*pTry, clock_.Now() + pTry->script.run_ns, pTry->script.result);
        const auto lost = group_lost_at_.find(pJob->nSlotGroup);
        if (lost != group_lost_at_.end()) {
            TRYRESULT gone;
            gone.bExitCode = false;
            gone.bPlaceLost = true;
            gone.strNode = "node" + std::to_string(pJob->nSlotGroup);
            EndsAt(*pTry, lost->second, gone);
        }
        return true;
    }

    bool AskToEnd(PROCJOB* pJob) override {
        Record(RunnerCall::ASK_TO_END, pJob, "ask");
        Try* pTry = FindMade(pJob, "AskToEnd");
        if (pTry == nullptr || pTry->script.ask_fails) return false;
        if (pTry->script.ends_after_ask_ns != kNever)
            EndsAt(*pTry, clock_.Now() + pTry->script.ends_after_ask_ns, Signalled(kAskedSignal));
        return true;
    }

    bool End(PROCJOB* pJob, unsigned long* pdwError) override {
        Record(RunnerCall::END, pJob, "end");
        Try* pTry = FindMade(pJob, "End");
        if (pTry == nullptr) return false;
        if (pTry->script.end_fails) {
            *pdwError = kEndError;
            return false;
        }
        EndsAt(*pTry, clock_.Now(), Signalled(kEndedSignal));
        return true;
    }

    bool HasEnded(PROCJOB* pJob) override {
        Record(RunnerCall::HAS_ENDED, pJob, nullptr);
        const Try* pTry = FindMade(pJob, "HasEnded");
        return pTry != nullptr && pTry->end_at_ns <= clock_.Now();
    }

    TRYRESULT Collect(PROCJOB* pJob) override {
        Record(RunnerCall::COLLECT, pJob, "collect");
        Try* pTry = FindMade(pJob, "Collect");
        if (pTry == nullptr) return TRYRESULT{};
        if (!pTry->end_reported)
            ADD_FAILURE() << Label(pJob) << " collected before the wait reported its end";
        pTry->collected = true;
        return pTry->result;
    }

    WAITRESULT Wait(const JOBLIST& work, const std::vector<PROCJOB*>& awaitingReady, bool bPausing,
                    long long nTimeoutNs) override {
        RunnerCall call{RunnerCall::WAIT};
        call.at_ns = clock_.Now();
        call.pausing = bPausing;
        call.timeout_ns = nTimeoutNs;
        calls_.push_back(call);
        if (++waits_ > kMaxWaits) Stuck("more than " + std::to_string(kMaxWaits) + " waits");
        WAITRESULT result;
        if (failing_waits_ > 0) {
            --failing_waits_;
            result.eKind = WAITRESULT::FAILED;
            result.dwError = wait_error_;
            return result;
        }

        // The earliest event; among those at the same time the lowest kind.
        long long nBestNs = kNever;
        WAITRESULT::KIND eBest = WAITRESULT::TIMEOUT;
        PROCJOB* pBestJob = nullptr;
        auto consider = [&](long long nAtNs, WAITRESULT::KIND eKind, PROCJOB* pJob) {
            const long long nNs = nAtNs < clock_.Now() ? clock_.Now() : nAtNs;
            if (nNs < nBestNs || (nNs == nBestNs && Rank(eKind) < Rank(eBest))) {
                nBestNs = nNs;
                eBest = eKind;
                pBestJob = pJob;
            }
        };
        if (!bPausing) {
            for (const JOBNODE* pNode = work.pHead; pNode != nullptr; pNode = pNode->pNext) {
                PROCJOB* pJob = pNode->pJob;
                const TRYSTATE eState = pJob->eTryState;
                if (eState != TRY_RUNNING && eState != TRY_ASKED_TO_END &&
                    eState != TRY_ENDED_FOR_GOOD)
                    continue;
                const auto found = tries_.find(pJob);
                if (found == tries_.end() || found->second.collected) {
                    ADD_FAILURE() << Label(pJob) << " waited for, but it has no try";
                    continue;
                }
                if (found->second.end_at_ns != kNever)
                    consider(found->second.end_at_ns, WAITRESULT::ENDED, pJob);
            }
        }
        for (PROCJOB* pJob : awaitingReady) {
            const auto found = tries_.find(pJob);
            if (found == tries_.end() || !found->second.held || found->second.released) {
                ADD_FAILURE() << Label(pJob) << " awaited as ready, but it is not held";
                continue;
            }
            if (found->second.ready_at_ns != kNever)
                consider(found->second.ready_at_ns, WAITRESULT::READY, pJob);
        }
        if (interrupts_.Pending()) consider(clock_.Now(), WAITRESULT::INTERRUPT, nullptr);
        for (const ScriptedInterrupt& interrupt : interrupts_due_)
            consider(interrupt.at_ns, WAITRESULT::INTERRUPT, nullptr);
        if (nTimeoutNs >= 0) consider(clock_.Now() + nTimeoutNs, WAITRESULT::TIMEOUT, nullptr);
        if (nBestNs == kNever) Stuck("a wait with nothing to wait for would never return");

        clock_.AdvanceTo(nBestNs);
        // An interrupt comes at its time, whatever the wait reports first.
        for (auto it = interrupts_due_.begin(); it != interrupts_due_.end();) {
            if (it->at_ns > clock_.Now()) {
                ++it;
                continue;
            }
            interrupts_.Raise(it->signal, it->count);
            it = interrupts_due_.erase(it);
        }
        result.eKind = eBest;
        result.pJob = pBestJob;
        if (eBest == WAITRESULT::ENDED) tries_[pBestJob].end_reported = true;
        if (eBest == WAITRESULT::READY) tries_[pBestJob].ready_reported = true;
        return result;
    }

private:
    static constexpr int kMaxWaits = 1000;

    struct Try {
        TryScript script;
        int attempt = 0;
        bool held = false;
        bool released = false;
        bool ready_reported = false;
        bool end_reported = false;
        bool collected = false;
        long long ready_at_ns = kNever;
        long long end_at_ns = kNever;  // when its process ends (or ended)
        TRYRESULT result;
    };

    static int Rank(WAITRESULT::KIND eKind) {
        switch (eKind) {
            case WAITRESULT::ENDED:
                return 0;
            case WAITRESULT::READY:
                return 1;
            case WAITRESULT::INTERRUPT:
                return 2;
            default:
                return 3;
        }
    }
    static TRYRESULT Signalled(int nSignal) {
        TRYRESULT result;
        result.nSignal = nSignal;
        return result;
    }
    // The first end wins: what ended stays ended.
    static void EndsAt(Try& attempt, long long nAtNs, const TRYRESULT& result) {
        if (nAtNs < attempt.end_at_ns) {
            attempt.end_at_ns = nAtNs;
            attempt.result = result;
        }
    }
    static std::string Label(const PROCJOB* pJob) {
        return std::to_string(pJob->nIndex) + "." + std::to_string(pJob->nTries);
    }

    TryScript ScriptOf(int nIndex, int nTry) const {
        auto found = scripts_.find({nIndex, nTry});
        if (found == scripts_.end()) found = scripts_.find({nIndex, 0});
        return found != scripts_.end() ? found->second : default_script_;
    }
    void Record(RunnerCall::Kind eKind, const PROCJOB* pJob, const char* pszTraced) {
        RunnerCall call{eKind};
        call.index = pJob->nIndex;
        call.attempt = pJob->nTries;
        call.at_ns = clock_.Now();
        calls_.push_back(call);
        if (pszTraced != nullptr) trace_.Add(std::string(pszTraced) + " " + Label(pJob));
    }
    Try* Find(PROCJOB* pJob, const char* pszCall) {
        auto found = tries_.find(pJob);
        if (found == tries_.end() || found->second.collected) {
            ADD_FAILURE() << pszCall << " of " << Label(pJob) << ", which has no try";
            return nullptr;
        }
        return &found->second;
    }
    // A try the runner has made something for: a held one or a released one.
    Try* FindMade(PROCJOB* pJob, const char* pszCall) {
        Try* pTry = Find(pJob, pszCall);
        if (pTry != nullptr && !pTry->held && !pTry->released) {
            ADD_FAILURE() << pszCall << " of " << Label(pJob) << ", of which nothing runs";
            return nullptr;
        }
        return pTry;
    }
    [[noreturn]] void Stuck(const std::string& why) {
        ADD_FAILURE() << "the fake runner's wait at @"
                      << EventTrace::FormatMs(clock_.Now() - kStartNs) << ": " << why;
        throw RunnerStuck(why);
    }

    FakeClock& clock_;
    FakeInterrupts& interrupts_;
    EventTrace& trace_;
    TryScript default_script_;
    std::map<std::pair<int, int>, TryScript> scripts_;
    std::map<const PROCJOB*, Try> tries_;
    std::vector<ScriptedInterrupt> interrupts_due_;
    std::map<unsigned int, long long> group_lost_at_;
    std::vector<RunnerCall> calls_;
    int waits_ = 0;
    int failing_waits_ = 0;
    unsigned long wait_error_ = 0;
};

}  // namespace schedulertest
