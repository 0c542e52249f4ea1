// The command line end to end: the real runmultiproc with the stand-in solver, its job log,
// retries, time limits, resuming and the dry run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostName.h"
#include "Kernel.h"
#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

const char* const kInputFile =
    "// solver input\n"
    "'case'\n"
    "2\n"
    "0.040 0.055\n"
    "0.532   // wavelength in micrometres\n";
const char* const kControlFile = "'solver.inp'\n";
const char* const kHeader =
    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand";

// One line of the job log, split into its nine columns.
struct LogLine {
    std::vector<std::string> columns;
    long long Seq() const { return std::stoll(columns.at(0)); }
    double Start() const { return std::stod(columns.at(2)); }
    double Runtime() const { return std::stod(columns.at(3)); }
    long long Exitval() const { return std::stoll(columns.at(6)); }
    long long Signal() const { return std::stoll(columns.at(7)); }
    const std::string& Command() const { return columns.at(8); }
    bool Succeeded() const { return Exitval() == 0 && Signal() == 0; }
};

std::vector<LogLine> ReadLog(const fs::path& path, std::string* header = nullptr) {
    std::vector<LogLine> lines;
    const std::vector<std::string> text = Lines(ReadWholeFile(path));
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 0) {
            if (header != nullptr) *header = text[0];
            continue;
        }
        lines.push_back(LogLine{LogColumns(text[i])});
    }
    return lines;
}

double UnixSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The stand-in's start marks in dir, counted while runs still write theirs (a temporary file
// may vanish under the listing).
size_t StartMarks(const fs::path& dir) {
    size_t count = 0;
    std::error_code error;
    for (int tries = 0; tries < 100; ++tries) {
        count = 0;
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("started_", 0) == 0 && it->path().extension() == ".pid") ++count;
        }
        if (!error) break;
    }
    return count;
}

void Touch(const fs::path& path) { std::ofstream file(path); }

using RunMultiProcOptionsTest = LauncherCase;

// What each kind of run leaves in the job log and on standard output.
TEST_F(RunMultiProcOptionsTest, JobLogHoldsEveryTryInParallelsColumns) {
    Write("wavelengths.txt", "5\n0.1 0.2 0.3 0.4 0.5\n");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    const ScopedEnv plan("VELMOR_STANDIN_PLAN",
                         "0.200000=exit:3;0.300000=signal:11;0.400000=ms:60000");
#ifdef _WIN32
    // A Wine process on a loaded machine may take seconds to start.
    const std::string timeout = "15.5";
#else
    const std::string timeout = "4.5";
#endif
    const double before = UnixSeconds();

    const RunResult result = RunLauncherWith("-j 2 --joblog log.txt --timeout " + timeout);

    const double after = UnixSeconds();
    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    std::string header;
    const std::vector<LogLine> log = ReadLog(caseDir_ / "log.txt", &header);
    EXPECT_EQ(kHeader, header);
    ASSERT_EQ(5u, log.size()) << ReadWholeFile(caseDir_ / "log.txt");

#ifdef _WIN32
    const long long crashExit = 3221225477LL, crashSignal = 0;
    const long long timedOutExit = 1460, timedOutSignal = 0;
    const std::string crashLine = "velmor_tarsin.exe 0.300000 0 -3: exit code 3221225477";
#else
    const long long crashExit = 139, crashSignal = 11;
    const long long timedOutExit = 143, timedOutSignal = 15;
    const std::string crashLine = "velmor_tarsin.exe 0.300000 0 -3: ended by signal 11 (SIGSEGV)";
#endif
    struct Expected {
        long long exitval, signal;
    };
    const std::map<long long, Expected> expected = {{1, {0, 0}},
                                                    {2, {3, 0}},
                                                    {3, {crashExit, crashSignal}},
                                                    {4, {timedOutExit, timedOutSignal}},
                                                    {5, {0, 0}}};
    for (const LogLine& line : log) {
        ASSERT_EQ(9u, line.columns.size());
        const long long seq = line.Seq();
        SCOPED_TRACE("Seq " + std::to_string(seq));
        ASSERT_EQ(1u, expected.count(seq));
        const char* const wavelengths[] = {"",         "0.100000", "0.200000",
                                           "0.300000", "0.400000", "0.500000"};
        EXPECT_EQ(
            std::string("velmor_tarsin.exe ") + wavelengths[seq] + " 0 " + std::to_string(seq - 6),
            line.Command());
        EXPECT_EQ(PlatformHostName(), line.columns[1]);
        EXPECT_GE(line.Start(), before - 1);
        EXPECT_LE(line.Start(), after + 1);
        EXPECT_GE(line.Runtime(), 0.0);
        EXPECT_EQ("0", line.columns[4]);
        EXPECT_EQ("0", line.columns[5]);
        EXPECT_EQ(expected.at(seq).exitval, line.Exitval());
        EXPECT_EQ(expected.at(seq).signal, line.Signal());
    }
    // The run past its time was ended no sooner than its limit.
    for (const LogLine& line : log)
        if (line.Seq() == 4) {
            EXPECT_GE(line.Runtime(), std::stod(timeout));
        }

    const std::vector<std::string> lines = LauncherLines(result.out);
    for (const std::string& want :
         {std::string("velmor_tarsin.exe 0.200000 0 -4: exit code 3"), crashLine,
          "velmor_tarsin.exe 0.400000 0 -2: timed out after " + timeout + " s"})
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), want)) << want << "\n" << result.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("3 of 5 runs failed", lines.back());
}

TEST_F(RunMultiProcOptionsTest, MissingSolverIsLoggedAsNotStarted) {
    Write("wavelengths.txt", "2 0.5 0.6");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    const TempDir emptyDir;
    const ScopedEnv path("PATH", emptyDir.path().string());

    const RunResult result = RunLauncherWith("--joblog log.txt --retries 1");

    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    const std::vector<LogLine> log = ReadLog(caseDir_ / "log.txt");
    ASSERT_EQ(4u, log.size()) << "two tries of each run";
    for (const LogLine& line : log) {
        EXPECT_EQ(-1, line.Exitval());
        EXPECT_EQ(0, line.Signal());
        EXPECT_EQ("   0.000", line.columns[3]);
    }
    EXPECT_EQ("2 of 2 runs failed", LauncherLines(result.out).back());
}

TEST_F(RunMultiProcOptionsTest, RetriesRunAFailedRunAgain) {
    Write("wavelengths.txt", "3 0.5 0.6 0.7");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    // 0.5 fails its first try only; 0.6 fails every try.
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.500000=once:4;0.600000=exit:5");

    const RunResult result = RunLauncherWith("--retries 2 --joblog log.txt");

    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    std::map<long long, std::vector<long long>> exits;
    for (const LogLine& line : ReadLog(caseDir_ / "log.txt"))
        exits[line.Seq()].push_back(line.Exitval());
    EXPECT_EQ((std::vector<long long>{4, 0}), exits[1]);
    EXPECT_EQ((std::vector<long long>{5, 5, 5}), exits[2]);
    EXPECT_EQ((std::vector<long long>{0}), exits[3]);
    const std::vector<std::string> lines = LauncherLines(result.out);
    EXPECT_EQ(1u, CountOf(result.out, "velmor_tarsin.exe 0.500000 0 -3: exit code 4"));
    EXPECT_EQ(3u, CountOf(result.out, "velmor_tarsin.exe 0.600000 0 -2: exit code 5"));
    EXPECT_EQ("1 of 3 runs failed", lines.back());
}

TEST_F(RunMultiProcOptionsTest, ResumeRunsOnlyWhatTheLogDoesNotHoldAsDone) {
    Write("wavelengths.txt", "4 0.5 0.6 0.7 0.8");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    {
        const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.600000=exit:2");
        const RunResult first = RunLauncherWith("--joblog log.txt");
        EXPECT_EQ(1, first.exitCode);
        // What the resumes below start from: only 0.6 failed.
        std::map<long long, long long> exits;
        for (const LogLine& line : ReadLog(caseDir_ / "log.txt"))
            exits[line.Seq()] = line.Exitval();
        ASSERT_EQ((std::map<long long, long long>{{1, 0}, {2, 2}, {3, 0}, {4, 0}}), exits)
            << first.out << first.err;
    }
    // A line cut short by a killed launcher, and one that is not a log line at all: neither
    // counts as done, so the run of 0.8 runs again.
    const std::string logBefore = ReadWholeFile(caseDir_ / "log.txt");
    std::string damaged;
    for (const std::string& line : Lines(logBefore))
        if (line.find("0.800000") == std::string::npos) damaged += line + "\n";
    damaged += "garbage\n4\tlocalhost\t17";
    Write("log.txt", damaged);
    RemoveResults();

    // --resume: every run that the log holds counts as done, failed or not.
    RunResult result = RunLauncherWith("--joblog log.txt --resume");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(std::vector<std::string>{"velmor_tarsin.exe 0.800000 0 -1"}, CommandLines(Runs()));
    EXPECT_NE(std::string::npos, result.err.find("line ")) << "unreadable lines are reported\n"
                                                           << result.err;
    RemoveResults();

    // --resume-failed: the failed run runs again, and only its wavelength is written.
    result = RunLauncherWith("--joblog log.txt --resume-failed");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(std::vector<std::string>{"velmor_tarsin.exe 0.600000 0 -3"}, CommandLines(Runs()));
    EXPECT_EQ("0.600000   // wavelength in micrometres", Lines(Read("solver.inp"))[4]);
    std::map<long long, int> successes;
    for (const LogLine& line : ReadLog(caseDir_ / "log.txt"))
        if (line.columns.size() == 9 && line.Succeeded()) ++successes[line.Seq()];
    EXPECT_EQ((std::map<long long, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}), successes);
}

TEST_F(RunMultiProcOptionsTest, DryRunPrintsTheStartOrderAndTouchesNothing) {
    Write("wavelengths.txt", "3 0.5 0.6 0.7");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    const std::string log = std::string(kHeader) +
                            "\n1\thost\t1765738800.000\t   0.100\t0\t0\t0\t0\t"
                            "velmor_tarsin.exe 0.500000 0 -3\n";
    Write("log.txt", log);

    for (const char* args : {"--dry-run", "--dry-run --joblog log.txt",
                             "--dry-run --joblog log.txt --resume-failed"}) {
        SCOPED_TRACE(args);
        const RunResult result = RunLauncherWith(args);
        EXPECT_EQ(0, result.exitCode) << result.err;
        std::vector<std::string> want = {"velmor_tarsin.exe 0.700000 0 -1",
                                         "velmor_tarsin.exe 0.600000 0 -2"};
        if (std::string(args).find("resume") == std::string::npos)
            want.push_back("velmor_tarsin.exe 0.500000 0 -3");
        EXPECT_EQ(want, Lines(result.out));
        EXPECT_TRUE(Runs().empty());
        EXPECT_EQ(kInputFile, Read("solver.inp"));
        EXPECT_EQ(kControlFile, Read("velmor.ctr"));
        EXPECT_EQ(log, Read("log.txt"));
    }
}

// Sweeps whose runs all wait at the stand-in's gate: a run starts only while fewer than
// --jobs hold, so the runs that start before the gate opens are the most the launcher lets
// run at once.
struct ManyAtOnce {
    const char* pszJobs;  // the --jobs value
    int nRuns;
    int nAtOnce;  // how many run at once
};

void PrintTo(const ManyAtOnce& param, std::ostream* pOut) {
    *pOut << param.nRuns << " runs, --jobs " << param.pszJobs;
}

class RunMultiProcManyAtOnceTest : public LauncherCase,
                                   public ::testing::WithParamInterface<ManyAtOnce> {};

// Past one Windows kernel wait (64 handles): 100 at once. With a --jobs far above the runs,
// every run at once, with room to wait for each of them.
INSTANTIATE_TEST_SUITE_P(Counts, RunMultiProcManyAtOnceTest,
                         ::testing::Values(ManyAtOnce{"100", 120, 100},
                                           ManyAtOnce{"4294967295", 40, 40}),
                         [](const ::testing::TestParamInfo<ManyAtOnce>& info) {
                             return std::string("Jobs") + info.param.pszJobs;
                         });

TEST_P(RunMultiProcManyAtOnceTest, AllStartBeforeAnyEndsAndNoneIsLost) {
    const ManyAtOnce& param = GetParam();
    std::string list = std::to_string(param.nRuns) + "\n";
    for (int i = 0; i < param.nRuns; ++i) list += std::to_string(0.3 + 0.001 * i) + "\n";
    Write("wavelengths.txt", list);
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    const fs::path gate = temp_.path() / "go";
    const ScopedEnv hold("VELMOR_STANDIN_GATE", gate.string());
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "0");

    // The runs get files, not a console each: a hundred Wine consoles would be slow.
    RunResult result;
    std::thread launcher([&] {
        try {
            result = RunLauncherWith(std::string("-j ") + param.pszJobs +
                                     " --output-dir out --joblog log.txt");
        } catch (const std::exception& error) {
            result.err = error.what();
        }
    });
    // The gate opens and the launcher is waited for however the test ends.
    struct OpenGate {
        const fs::path& gate;
        std::thread& launcher;
        ~OpenGate() {
            Touch(gate);
            if (launcher.joinable()) launcher.join();
        }
    } openGate{gate, launcher};
    // Given up on only after long enough for any machine.
    const size_t atOnce = static_cast<size_t>(param.nAtOnce);
    size_t started = 0;
    for (int i = 0; i < 6000 && started < atOnce; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = StartMarks(caseDir_);
    }
    // While they hold, no further run may start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t startedWhileHeld = StartMarks(caseDir_);
    Touch(gate);
    launcher.join();

    EXPECT_EQ(atOnce, started);
    EXPECT_EQ(atOnce, startedWhileHeld);
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    const std::vector<LogLine> log = ReadLog(caseDir_ / "log.txt");
    std::set<long long> seqs;
    for (const LogLine& line : log) {
        EXPECT_TRUE(line.Succeeded()) << line.Command();
        seqs.insert(line.Seq());
    }
    const size_t runCount = static_cast<size_t>(param.nRuns);
    EXPECT_EQ(runCount, log.size());
    EXPECT_EQ(runCount, seqs.size());
    const std::vector<SolverRun> runs = Runs();
    const std::vector<std::string> commands = CommandLines(runs);
    EXPECT_EQ(runCount, std::set<std::string>(commands.begin(), commands.end()).size());

    // Never more at once than that, by the runs' own start and end: a later run starts only
    // after an earlier one has ended (an end counts before a start at the same moment).
    std::vector<std::pair<long long, int>> changes;
    for (const SolverRun& run : runs) {
        changes.emplace_back(run.startNs + StartStampSlackNs(), 1);
        changes.emplace_back(run.endNs, -1);
    }
    std::sort(changes.begin(), changes.end());
    int running = 0;
    int most = 0;
    for (const auto& change : changes) most = std::max(most, running += change.second);
    EXPECT_EQ(param.nAtOnce, most);
}

// Refused before anything happens: exit code 2 and every file as it was.
TEST_F(RunMultiProcOptionsTest, BadCommandLinesAndUnusableLogsChangeNothing) {
    Write("wavelengths.txt", "2 0.5 0.6");
    Write("velmor.ctr", kControlFile);
    Write("solver.inp", kInputFile);
    Write("notes.txt", "my notes\n");
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"-j 0", "Try 'runmultiproc --help'"},
        {"--timeout -1 --joblog log.txt", "Try 'runmultiproc --help'"},
        {"--resume", "Try 'runmultiproc --help'"},
        {"--frobnicate", "Try 'runmultiproc --help'"},
        {"--joblog notes.txt", "notes.txt"},
        {"--joblog no-such-dir/log.txt", "no-such-dir"},
        {"--joblog notes.txt --resume", "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult result = RunLauncherWith(c.args);
        EXPECT_EQ(2, result.exitCode) << result.out << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
        EXPECT_EQ("", result.out);
        EXPECT_TRUE(Runs().empty());
        EXPECT_EQ(kInputFile, Read("solver.inp"));
        EXPECT_EQ("my notes\n", Read("notes.txt"));
        EXPECT_FALSE(fs::exists(caseDir_ / "log.txt"));
    }
}

TEST_F(RunMultiProcOptionsTest, HelpAndVersion) {
    RunResult result = RunLauncherWith("--help");
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(0u, result.out.rfind("Usage: runmultiproc", 0)) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("--joblog"));
    result = RunLauncherWith("--version");
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(0u, result.out.rfind("runmultiproc ", 0)) << result.out;
    EXPECT_TRUE(Runs().empty());
}

}  // namespace
