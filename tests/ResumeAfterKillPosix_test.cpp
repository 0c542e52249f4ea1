// A sweep whose launcher is killed at random moments, resumed each time with --resume-failed:
// in the end every run is recorded as succeeded, and none that was runs again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

using ResumeAfterKillTest = LauncherCase;

pid_t StartLauncher(const fs::path& outputDir) {
    const std::string out = (outputDir / "launcher-out.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        execl(RUNMULTIPROC_EXE, "runmultiproc", "-j", "2", "--joblog", "log.txt", "--resume-failed",
              "--retries", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST_F(ResumeAfterKillTest, EveryRunEndsRecordedAsSucceededAndNoneRunsTwice) {
    Write("wavelengths.txt", "12 0.40 0.45 0.50 0.55 0.60 0.65 0.70 0.75 0.80 0.85 0.90 0.95");
    Write("velmor.ctr", "'solver.inp'\n");
    Write("solver.inp", "1\n2\n3\n4\n0.5 // wavelength\n");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "50");
    const ScopedEnv runTimeMax("VELMOR_STANDIN_MS_MAX", "300");
    const ScopedEnv quiet("VELMOR_STANDIN_QUIET", "1");
    // One run fails its first try: resuming must run failures again too (and where its first
    // try falls in the last round, the retry does).
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.700000=once:3");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    for (int round = 0; round < 4; ++round) {
        const pid_t pid = StartLauncher(outputDir_);
        ASSERT_GT(pid, 0);
        const int killAfterMs = std::uniform_int_distribution<int>(50, 900)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
        kill(pid, SIGKILL);
        Wait(pid);
    }
    const pid_t pid = StartLauncher(outputDir_);
    ASSERT_GT(pid, 0);
    const int status = Wait(pid);
    const std::string out = ReadWholeFile(outputDir_ / "launcher-out.txt");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;

    std::map<long long, int> successes;
    const std::vector<std::string> lines = Lines(ReadWholeFile(caseDir_ / "log.txt"));
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> columns;
        size_t start = 0;
        for (size_t tab; (tab = lines[i].find('\t', start)) != std::string::npos; start = tab + 1)
            columns.push_back(lines[i].substr(start, tab - start));
        columns.push_back(lines[i].substr(start));
        // A line cut short by a kill is never a success; the run ran again.
        if (columns.size() < 9) continue;
        const long long seq = std::stoll(columns[0]);
        EXPECT_EQ(0, successes[seq]) << "Seq " << seq << " ran again after it succeeded";
        if (columns[6] == "0" && columns[7] == "0") ++successes[seq];
    }
    for (long long seq = 1; seq <= 12; ++seq) EXPECT_EQ(1, successes[seq]) << "Seq " << seq;
}

}  // namespace
