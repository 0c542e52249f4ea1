// The launcher end to end: the real runmultiproc with the stand-in solver, and Run called
// in this process where its results are easier to reach.
#include "RunMultiProc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultInjection.h"
#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

// Blank lines and leading blanks on purpose: the stored lines are what counts.
const char* const kInputFile =
    "// solver input for the tests\n"
    "  'test case'\n"
    "\n"
    "2\n"
    "\t0.040 0.055\n"
    "0.532   // wavelength in micrometres\n"
    "1.333  // refractive index of the medium\n";
const char* const kControlFile = "\n   'solver.inp'   // the solver input file\n";

using RunMultiProcTest = LauncherCase;

TEST_F(RunMultiProcTest, RunsEveryWavelengthLastFirst) {
    Write("wavelengths.txt", "3\n0.5 0.6 0.7\n");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);

    const RunResult result = RunLauncher();

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(std::vector<std::string>{}, LauncherLines(result.out)) << result.out;
    const std::vector<SolverRun> runs = Runs();
    // The list is a stack: the last wavelength starts first.
    EXPECT_EQ((std::vector<std::string>{"velmor_tarsin.exe 0.700000 0 -1",
                                        "velmor_tarsin.exe 0.600000 0 -2",
                                        "velmor_tarsin.exe 0.500000 0 -3"}),
              CommandLines(runs));
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ("velmor_tarsin.exe", runs[i].program);
        // Every job is prepared before the first one starts: all saw the last wavelength.
        EXPECT_EQ("0.700000   // wavelength in micrometres", runs[i].inputLine5) << i;
        if (i > 0) {
            // The launcher pauses before each start. The starts are the system's own
            // stamps, made in the launcher's call: a child kept waiting for a processor
            // cannot shrink the gaps between them.
            EXPECT_GE(runs[i].startNs - runs[i - 1].startNs, kLaunchDelayNs - StartStampSlackNs())
                << runs[i - 1].cmdline << " then " << runs[i].cmdline;
        }
    }
    // Only the fifth stored line changed; the rewrite drops blank lines and leading blanks.
    EXPECT_EQ((std::vector<std::string>{"// solver input for the tests", "'test case'", "2",
                                        "0.040 0.055", "0.700000   // wavelength in micrometres",
                                        "1.333  // refractive index of the medium"}),
              Lines(Read("solver.inp")));
    EXPECT_EQ(kControlFile, Read("velmor.ctr")) << "the control file is never rewritten";
}

TEST_F(RunMultiProcTest, FormatsTheCommandLineFields) {
    Write("wavelengths.txt", "4\n-0.25 0.0000004 1234.5678914 6.5e-1\n");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);

    const RunResult result = RunLauncher();

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ((std::vector<std::string>{
                  "velmor_tarsin.exe 0.650000 0 -1", "velmor_tarsin.exe 1234.567891 0 -2",
                  "velmor_tarsin.exe 0.000000 0 -3", "velmor_tarsin.exe -0.250000 0 -4"}),
              CommandLines(Runs()));
}

TEST_F(RunMultiProcTest, FailuresOfTheInputFiles) {
    struct Case {
        const char* name;
        const char* wavelengths;  // null: no such file
        const char* control;
        const char* input;
        size_t jobs;                            // solver runs expected
        std::vector<std::string> messageParts;  // each expected in the output, in order
        size_t fileMessages;                    // "File not found: " and "Read Error " together
    };
    const Case cases[] = {
        {"no wavelength list", nullptr, kControlFile, kInputFile, 0, {}, 0},
        // The control file is opened all the same.
        {"no wavelength list, no control file",
         nullptr,
         nullptr,
         kInputFile,
         0,
         {"File not found: ", "velmor.ctr"},
         1},
        // Reported once for the control file and once per job for the input file.
        {"no control file",
         "2 0.5 0.6",
         nullptr,
         kInputFile,
         2,
         {"File not found: ", "velmor.ctr"},
         3},
        {"control file without a string", "2 0.5 0.6", "solver.inp\n", kInputFile, 2, {}, 2},
        {"no input file",
         "2 0.5 0.6",
         kControlFile,
         nullptr,
         2,
         {"File not found: ", "solver.inp"},
         2},
        {"input file of four lines", "2 0.5 0.6", kControlFile, "1\n2\n\n3\n4 // four\n", 2, {}, 0},
        {"count without values", "2", kControlFile, kInputFile, 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(caseDir_ / "wavelengths.txt");
        fs::remove(caseDir_ / "velmor.ctr");
        fs::remove(caseDir_ / "solver.inp");
        RemoveResults();
        if (c.wavelengths) Write("wavelengths.txt", c.wavelengths);
        if (c.control) Write("velmor.ctr", c.control);
        if (c.input) Write("solver.inp", c.input);

        const RunResult result = RunLauncher();

        EXPECT_EQ(0, result.exitCode) << result.out << result.err;
        EXPECT_EQ(c.jobs, Runs().size()) << result.out;
        size_t pos = 0;
        for (const std::string& part : c.messageParts) {
            pos = result.out.find(part, pos);
            EXPECT_NE(std::string::npos, pos) << "no \"" << part << "\" in: " << result.out;
        }
        EXPECT_EQ(c.fileMessages,
                  CountOf(result.out, "File not found: ") + CountOf(result.out, "Read Error "))
            << result.out;
        // Whatever failed, an input file that was not rewritten is left byte for byte.
        const bool bRewritten = c.wavelengths && c.control && c.input && c.jobs > 0 &&
                                std::string(c.control) == kControlFile &&
                                std::string(c.input) == kInputFile;
        if (c.input && !bRewritten) {
            EXPECT_EQ(c.input, Read("solver.inp"));
        }
        if (!c.input) {
            EXPECT_FALSE(fs::exists(caseDir_ / "solver.inp")) << "created by the run";
        }
    }
}

TEST_F(RunMultiProcTest, MissingSolverIsReportedAndFailsTheRun) {
    Write("wavelengths.txt", "2 0.5 0.6");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    const TempDir emptyDir;
    const ScopedEnv path("PATH", emptyDir.path().string());

    const RunResult result = RunLauncher();

    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(Runs().empty());
    const std::vector<std::string> lines = LauncherLines(result.out);
    ASSERT_EQ(3u, lines.size()) << result.out;
    EXPECT_EQ("2 of 2 runs failed", lines[2]);
    const char* const expected[] = {"cannot start velmor_tarsin.exe 0.600000 0 -1: ",
                                    "cannot start velmor_tarsin.exe 0.500000 0 -2: "};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(0u, lines[i].rfind(expected[i], 0)) << lines[i];
        EXPECT_GT(lines[i].size(), std::string(expected[i]).size()) << "no reason: " << lines[i];
    }
    EXPECT_EQ('\n', result.out.back()) << result.out;
}

TEST_F(RunMultiProcTest, SecondSolverWithHiddenWindows) {
    Write("wavelengths.txt", "2 0.25 0.5");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);

    CRunMultiProc launcher;
    testing::internal::CaptureStdout();
    const bool bFinished = launcher.Run(true, true);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(bFinished);
    EXPECT_EQ(0u, launcher.GetStartFailures());
    EXPECT_EQ("", out) << "a hidden solver's output goes nowhere";
    const std::vector<SolverRun> runs = Runs();
    EXPECT_EQ((std::vector<std::string>{"velmor_dubrak.exe 0.500000 0 -1",
                                        "velmor_dubrak.exe 0.250000 0 -2"}),
              CommandLines(runs));
    for (const SolverRun& run : runs) EXPECT_EQ("velmor_dubrak.exe", run.program);
}

TEST_F(RunMultiProcTest, OutOfMemoryLosesNoJobSilently) {
    Write("wavelengths.txt", "3 0.5 0.6 0.7");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "0");

    // Let each of the launcher's allocations fail in turn, until one run needs none.
    for (int nNth = 1;; ++nNth) {
        SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
        RemoveResults();
        CRunMultiProc launcher;
        testing::internal::CaptureStdout();
        bool bFinished = false;
        {
            classlib::CAllocationFailure fail(nNth);
            bFinished = launcher.Run(false, true);
            if (classlib::DisarmAllocationFailure()) {
                testing::internal::GetCapturedStdout();
                EXPECT_GT(nNth, 6) << "too few allocations for three jobs";
                break;
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const size_t nRuns = Runs().size();
        if (!bFinished) {
            // No room for the wait set: nothing could run, and every job counts as not started.
            EXPECT_EQ(0u, nRuns) << out;
            EXPECT_EQ(3u, launcher.GetStartFailures()) << out;
            EXPECT_NE(std::string::npos, out.find("Not enough memory!")) << out;
            continue;
        }
        if (out.find("wavelengths.txt") != std::string::npos) {
            // No room for the list: no job at all, said so, and the program fails.
            EXPECT_EQ(0u, nRuns) << out;
            EXPECT_EQ(0u, launcher.GetStartFailures()) << out;
            EXPECT_EQ(1, launcher.GetExitCode()) << out;
            continue;
        }
        // Every job either ran or was counted as not started, with a message each.
        EXPECT_EQ(3u, nRuns + launcher.GetStartFailures()) << out;
        EXPECT_EQ(launcher.GetStartFailures(), CountOf(out, "not enough memory")) << out;
    }
}

TEST_F(RunMultiProcTest, FilesWithAByteOrderMarkRunExactlyAsWithout) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Sweep {
        std::vector<std::string> cmdlines, inputLines5;
        std::string input, out, err;
        int exitCode;
    };
    auto sweep = [&](const std::string& mark) {
        RemoveResults();
        Write("wavelengths.txt", mark + "3\r\n0.5 0.6 0.7\r\n");
        Write("velmor.ctr", mark + kControlFile);
        Write("solver.inp", mark + kInputFile);
        const RunResult result = RunLauncher();
        Sweep s{{}, {}, Read("solver.inp"), result.out, result.err, result.exitCode};
        for (const SolverRun& run : Runs()) {
            s.cmdlines.push_back(run.cmdline);
            s.inputLines5.push_back(run.inputLine5);
        }
        return s;
    };
    const Sweep plain = sweep("");
    const Sweep marked = sweep(bom);
    EXPECT_EQ(0, marked.exitCode) << marked.out << marked.err;
    EXPECT_EQ(3u, marked.cmdlines.size());
    EXPECT_EQ(plain.cmdlines, marked.cmdlines);
    EXPECT_EQ(plain.inputLines5, marked.inputLines5);
    EXPECT_EQ("", marked.err);
    EXPECT_EQ(plain.out.size(), marked.out.size()) << marked.out;
    // The rewrite keeps the mark, and only a file that had one gets one.
    EXPECT_EQ(0u, plain.input.rfind("// solver input", 0)) << plain.input;
    EXPECT_EQ(bom + plain.input, marked.input);
}

}  // namespace
