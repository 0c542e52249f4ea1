// Interrupts on Windows (platform/Interrupt-win32.cpp), raised as console control events.
//
// The probe catches them in a new process group, so it starts with Ctrl-C ignored, as a
// launcher started that way does. A second copy of the helper raises the events: it runs
// in a hidden console of its own and starts the probe there, because Windows raises a
// Ctrl-C for every process of a console, which in the test's console would include the
// test and whatever runs it (and under Wine without a terminal the test has no console
// that can raise events at all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorText.h"
#include "Kernel.h"
#include "support/HiddenConsoleWin32.h"
#include "support/UnderWine.h"

namespace {

constexpr DWORD kCannotSend = 90;        // the sender's exit code when the system refused
constexpr DWORD kEndMs = 5 * 60 * 1000;  // gives up only on a hang; the helpers give up sooner

using testsupport::UnderWine;

struct Outcome {
    DWORD exitCode = 0xDEAD;
    std::string output;  // the probe's lines, and the sender's complaint if it had one

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string::size_type start = 0, end;
        while ((end = output.find('\n', start)) != std::string::npos) {
            lines.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    /// The last "count ..." line the probe wrote; empty when it wrote none.
    std::string LastCount() const {
        std::string last;
        for (const std::string& line : Lines())
            if (line.compare(0, 6, "count ") == 0) last = line;
        return last;
    }
};

/// Runs the sender with these events (see tests/helpers/interrupt_probe.cpp) in a new
/// hidden console and returns what the probe wrote and how it ended.
Outcome Send(const std::string& events) {
    Outcome outcome;
    const std::string command = std::string("\"") + INTERRUPT_PROBE_PATH + "\" send " + events;
    const testsupport::HiddenConsoleRun run = testsupport::RunInHiddenConsole(command, kEndMs);
    if (!run.started) {
        ADD_FAILURE() << "cannot start " << command << ": " << PlatformErrorText(run.startError);
        return outcome;
    }
    outcome.output = run.output;
    EXPECT_TRUE(run.ended) << outcome.output;
    outcome.exitCode = run.exitCode;
    return outcome;
}

struct Case {
    const char* events;
    DWORD exitCode;  // 128 + the first signal
    const char* lastCount;
};

void Check(const Case& c, const Outcome& outcome) {
    SCOPED_TRACE(std::string("events ") + c.events);
    EXPECT_EQ(c.exitCode, outcome.exitCode) << outcome.output;
    EXPECT_EQ(c.lastCount, outcome.LastCount()) << outcome.output;
}

TEST(InterruptWin32, CtrlCIsCountedAndTheFirstSignalKept) {
    const Case cases[] = {
        {"C", 130, "count 1 signal 2"},
        {"CC", 130, "count 2 signal 2"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Send(c.events);
        if (outcome.exitCode == kCannotSend && UnderWine())
            GTEST_SKIP() << "this Wine cannot raise a Ctrl-C here: " << outcome.output;
        Check(c, outcome);
    }
}

TEST(InterruptWin32, CtrlBreakIsCountedAsSignal21) {
    const Case cases[] = {
        {"B", 149, "count 1 signal 21"},
        {"BC", 149, "count 2 signal 21"},
        {"CB", 130, "count 2 signal 2"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Send(c.events);
        // Wine 8 raises no Ctrl-Break: GenerateConsoleCtrlEvent fails with
        // ERROR_INVALID_HANDLE, for a group as for the whole console.
        if (outcome.exitCode == kCannotSend && UnderWine())
            GTEST_SKIP() << "this Wine cannot raise a Ctrl-Break: " << outcome.output;
        Check(c, outcome);
    }
}

TEST(InterruptWin32, AfterTheReleaseCtrlCEndsTheProgramAgain) {
    const Outcome outcome = Send("C/C");
    if (outcome.exitCode == kCannotSend && UnderWine())
        GTEST_SKIP() << "this Wine cannot raise a Ctrl-C here: " << outcome.output;
    const std::vector<std::string> lines = outcome.Lines();
    ASSERT_EQ((std::vector<std::string>{"ready", "count 1 signal 2", "released"}), lines)
        << outcome.output;
    // The system's default handler ended it; Wine 8's exits with 0 instead of the code
    // Windows gives.
    if (UnderWine() && outcome.exitCode == 0) return;
    EXPECT_EQ(static_cast<DWORD>(STATUS_CONTROL_C_EXIT), outcome.exitCode);
}

}  // namespace
