// Interrupting a sweep on POSIX: the real launcher started as a process of its own, signalled
// alone or with its whole process group, and every process of its runs looked for afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;
using Clock = std::chrono::steady_clock;

// Long enough that no run ends by itself while a test runs.
constexpr const char* kLongRunMs = "120000";

// The launcher as a child of the test: its output in files, its standard input a pipe that
// the test holds open (as a terminal would be), in a process group of its own on request.
class LauncherProcess {
public:
    LauncherProcess(const fs::path& outputDir, const std::vector<std::string>& args, bool bOwnGroup)
        : out_(outputDir / "launcher-out.txt"), err_(outputDir / "launcher-err.txt") {
        int stdinPipe[2];
        if (pipe(stdinPipe) != 0) return;
        std::vector<std::string> argv = {"runmultiproc"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
        const std::string out = out_.string(), err = err_.string();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (bOwnGroup) setpgid(0, 0);
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0 || dup2(stdinPipe[0], 0) < 0 || dup2(outFd, 1) < 0 ||
                dup2(errFd, 2) < 0)
                _exit(126);
            execv(RUNMULTIPROC_EXE, pointers.data());
            _exit(127);
        }
        close(stdinPipe[0]);
        stdinWrite_ = stdinPipe[1];
        if (bOwnGroup && pid_ > 0) setpgid(pid_, pid_);  // either side may come first
    }
    ~LauncherProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (stdinWrite_ >= 0) close(stdinWrite_);
    }

    pid_t Pid() const { return pid_; }
    /// The exit code, or -1 when it did not exit by itself.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadWholeFile(out_); }
    std::string Err() const { return ReadWholeFile(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int stdinWrite_ = -1;
    bool exited_ = false;
};

// Waits (without limit: the test's own time-out is the limit) until count files start with
// prefix.
void WaitForPids(const fs::path& dir, const std::string& prefix, size_t count) {
    while (PidsIn(dir, prefix).size() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Whether pid is a stand-in solver that still runs (a zombie has ended; a reused pid belongs
// to another program).
bool SolverRuns(long long pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X' && stat.find("(velmor_") != std::string::npos;
}

// What is sent with SIGKILL ends a moment later: wait until each is gone (a process left
// behind keeps this waiting until the test's time-out fails it).
void WaitUntilGone(const std::vector<long long>& pids) {
    for (long long pid : pids)
        while (SolverRuns(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<std::vector<std::string>> LogLines(const fs::path& log) {
    std::vector<std::vector<std::string>> lines;
    const std::vector<std::string> all = Lines(ReadWholeFile(log));
    for (size_t i = 1; i < all.size(); ++i) lines.push_back(LogColumns(all[i]));
    return lines;
}

class InterruptPosixTest : public LauncherCase {
protected:
    InterruptPosixTest()
        : runTime_("VELMOR_STANDIN_MS", kLongRunMs),
          markStart_("VELMOR_STANDIN_MARK_START", "1"),
          quiet_("VELMOR_STANDIN_QUIET", "1"),
          child_("VELMOR_STANDIN_CHILD", std::nullopt),
          plan_("VELMOR_STANDIN_PLAN", std::nullopt),
          grace_("RUNMULTIPROC_TEST_GRACE_MS", std::nullopt) {
        WriteSweep("6 0.40 0.45 0.50 0.55 0.60 0.65");
    }

    ScopedEnv runTime_, markStart_, quiet_, child_, plan_, grace_;
};

TEST_F(InterruptPosixTest, InterruptStopsEveryRunWithWhatItStartedRecordsThemAndExits) {
    const struct {
        const char* name;
        int signal;
        bool toGroup;  // as Ctrl-C in a terminal: the launcher's whole foreground group
    } cases[] = {
        {"SIGINT to the launcher", SIGINT, false},
        {"SIGTERM to the launcher", SIGTERM, false},
        {"SIGHUP to the launcher", SIGHUP, false},
        {"SIGINT to the launcher's group", SIGINT, true},
    };
    const ScopedEnv child("VELMOR_STANDIN_CHILD", kLongRunMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveResults();
        for (const auto& entry : fs::directory_iterator(caseDir_))
            if (entry.path().extension() == ".pid") fs::remove(entry.path());

        LauncherProcess launcher(outputDir_, {"-j", "2", "--joblog", "log.txt"}, c.toGroup);
        ASSERT_GT(launcher.Pid(), 0);
        WaitForPids(caseDir_, "child_", 2);
        const std::vector<long long> solvers = PidsIn(caseDir_, "started_");
        const std::vector<long long> children = PidsIn(caseDir_, "child_");
        ASSERT_EQ(2u, solvers.size());

        ASSERT_EQ(0, kill(c.toGroup ? -launcher.Pid() : launcher.Pid(), c.signal));
        EXPECT_EQ(128 + c.signal, launcher.Wait()) << launcher.Err();
        EXPECT_EQ(std::vector<std::string>{"interrupted: 2 runs stopped, 4 not started"},
                  Lines(launcher.Out()));
        EXPECT_EQ("", launcher.Err());
        WaitUntilGone(solvers);
        WaitUntilGone(children);

        // Both runs that ran are in the log, ended by the SIGTERM they were sent.
        const auto lines = LogLines(caseDir_ / "log.txt");
        ASSERT_EQ(2u, lines.size());
        std::set<std::string> seqs;
        for (const auto& columns : lines) {
            ASSERT_EQ(9u, columns.size());
            seqs.insert(columns[0]);
            EXPECT_EQ(std::to_string(SIGTERM), columns[7]) << columns[8];
        }
        EXPECT_EQ((std::set<std::string>{"5", "6"}), seqs);  // the list is run from its end
    }
}

TEST_F(InterruptPosixTest, RunIgnoringTheRequestIsKilledAfterTheGracePeriodOrASecondInterrupt) {
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.650000=noterm:1;0.600000=noterm:1");
    const struct {
        const char* name;
        long long graceMs;
        bool secondInterrupt;
    } cases[] = {
        {"the grace period ends", 1500, false},
        {"a second interrupt", 3'600'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(caseDir_))
            if (entry.path().extension() == ".pid") fs::remove(entry.path());
        const ScopedEnv grace("RUNMULTIPROC_TEST_GRACE_MS", std::to_string(c.graceMs));

        LauncherProcess launcher(outputDir_, {"-j", "2", "--joblog", "log.txt"}, false);
        ASSERT_GT(launcher.Pid(), 0);
        WaitForPids(caseDir_, "started_", 2);
        const std::vector<long long> solvers = PidsIn(caseDir_, "started_");
        const Clock::time_point interrupted = Clock::now();
        ASSERT_EQ(0, kill(launcher.Pid(), SIGINT));
        if (c.secondInterrupt) {
            // Once the first was taken (the runs ignore the SIGTERM it sent, so they run on).
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_EQ(0, kill(launcher.Pid(), SIGINT));
        }
        EXPECT_EQ(130, launcher.Wait()) << launcher.Err();
        if (!c.secondInterrupt) {
            EXPECT_GE(Clock::now() - interrupted, std::chrono::milliseconds(c.graceMs));
        }
        WaitUntilGone(solvers);
        const auto lines = LogLines(caseDir_ / "log.txt");
        ASSERT_EQ(2u, lines.size());
        for (const auto& columns : lines) EXPECT_EQ(std::to_string(SIGKILL), columns[7]);
    }
}

TEST_F(InterruptPosixTest, KilledLauncherTakesItsSolversWithIt) {
    LauncherProcess launcher(outputDir_, {"-j", "2"}, false);
    ASSERT_GT(launcher.Pid(), 0);
    WaitForPids(caseDir_, "started_", 2);
    const std::vector<long long> solvers = PidsIn(caseDir_, "started_");
    ASSERT_EQ(0, kill(launcher.Pid(), SIGKILL));
    EXPECT_EQ(-1, launcher.Wait());
    WaitUntilGone(solvers);
}

TEST_F(InterruptPosixTest, TimedOutRunIsEndedWithWhatItStarted) {
    Write("wavelengths.txt", "1 0.40");
    const ScopedEnv child("VELMOR_STANDIN_CHILD", kLongRunMs);
    LauncherProcess launcher(outputDir_, {"--timeout", "0.5"}, false);
    ASSERT_GT(launcher.Pid(), 0);
    EXPECT_EQ(1, launcher.Wait()) << launcher.Err();
    const std::vector<long long> children = PidsIn(caseDir_, "child_");
    ASSERT_EQ(1u, children.size());
    WaitUntilGone(children);
}

TEST_F(InterruptPosixTest, SolverThatReadsItsStandardInputGetsNothingAndEnds) {
    // The launcher's own standard input stays open and silent, as a terminal would.
    Write("wavelengths.txt", "2 0.40 0.45");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "10");
    const ScopedEnv readInput("VELMOR_STANDIN_STDIN", "1");
    LauncherProcess launcher(outputDir_, {}, false);
    ASSERT_GT(launcher.Pid(), 0);
    EXPECT_EQ(0, launcher.Wait()) << launcher.Err();
    const std::vector<SolverRun> runs = Runs();
    ASSERT_EQ(2u, runs.size());
    for (const auto& entry : fs::directory_iterator(caseDir_)) {
        if (entry.path().filename().string().rfind("result_", 0) == 0) {
            EXPECT_EQ("0", Field(Lines(ReadWholeFile(entry.path())), "stdin_bytes").value_or(""));
        }
    }
}

}  // namespace
