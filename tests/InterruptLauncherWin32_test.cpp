// Ctrl-C for the real launcher on Windows: its runs (each a console and a job object of its
// own, with what they started) are ended, recorded and reported. The Ctrl-C is raised by the
// probe helper from a hidden console of its own (see tests/helpers/interrupt_probe.cpp),
// since the tests' own process may have no console that can raise one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorText.h"
#include "Kernel.h"
#include "RunMultiProcTestSupport.h"
#include "support/HiddenConsoleWin32.h"
#include "support/UnderWine.h"

namespace {

using namespace launchertest;

constexpr DWORD kCannotSend = 90;  // the probe's exit code when the system refused

using testsupport::UnderWine;

// Waits until the process is gone (a process left running keeps the test waiting until its
// time-out fails it).
void WaitUntilGone(DWORD pid) {
    const HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (hProcess == nullptr) return;  // gone already
    WaitForSingleObject(hProcess, INFINITE);
    CloseHandle(hProcess);
}

using InterruptLauncherWin32Test = LauncherCase;

TEST_F(InterruptLauncherWin32Test, CtrlCEndsEveryRunWithWhatItStartedRecordsThemAndExits130) {
    Write("wavelengths.txt", "4 0.40 0.45 0.50 0.55");
    Write("velmor.ctr", "'solver.inp'\r\n");
    Write("solver.inp", "1\r\n2\r\n3\r\n4\r\n0.5 // wavelength\r\n");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "120000");
    const ScopedEnv markStart("VELMOR_STANDIN_MARK_START", "1");
    const ScopedEnv child("VELMOR_STANDIN_CHILD", "120000");

    // The Ctrl-C comes once both children have written their pid files, so that it does not
    // race with their creation (Wine has been seen to leave a child that a job's end caught
    // half-created hanging for ever, with the test's output pipe open).
    const testsupport::HiddenConsoleRun run = testsupport::RunInHiddenConsole(
        std::string("\"") + INTERRUPT_PROBE_PATH + "\" launch 2 child_ \"" + RUNMULTIPROC_EXE +
        "\" -j 2 --joblog log.txt");
    ASSERT_TRUE(run.started) << PlatformErrorText(run.startError);
    const DWORD exitCode = run.exitCode;
    const std::string& output = run.output;
    if (exitCode == kCannotSend && UnderWine())
        GTEST_SKIP() << "this Wine cannot raise a Ctrl-C here: " << output;

    EXPECT_EQ(130u, exitCode) << output;
    EXPECT_EQ(std::vector<std::string>{"interrupted: 2 runs stopped, 2 not started"},
              Lines(output));
    const std::vector<long long> solvers = PidsIn(caseDir_, "started_");
    const std::vector<long long> children = PidsIn(caseDir_, "child_");
    EXPECT_EQ(2u, solvers.size());
    for (long long pid : solvers) WaitUntilGone(static_cast<DWORD>(pid));
    for (long long pid : children) WaitUntilGone(static_cast<DWORD>(pid));

    // Both runs that ran are in the log; the signal is the interrupt's, the exit code that of
    // a program ended by Ctrl-C.
    const std::vector<std::string> lines = Lines(Read("log.txt"));
    ASSERT_EQ(3u, lines.size()) << Read("log.txt");
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> columns = LogColumns(lines[i]);
        ASSERT_EQ(9u, columns.size());
        EXPECT_EQ("3221225786", columns[6]) << lines[i];
        EXPECT_EQ("2", columns[7]) << lines[i];
    }
}

}  // namespace
