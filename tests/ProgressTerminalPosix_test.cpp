// The status line of --progress on a real terminal (a pseudo-terminal the test holds): drawn
// in place, one line in the end.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

using ProgressTerminalPosixTest = LauncherCase;

TEST_F(ProgressTerminalPosixTest, StatusLineIsRedrawnInPlaceAndKeptAtTheEnd) {
    WriteSweep("4 0.40 0.45 0.50 0.55");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string slavePath = ptsname(master);
    const std::string outPath = (outputDir_ / "out.txt").string();

    // Opened before the fork, so that the terminal has a user from the start: reading it
    // before anyone has opened it could end at once.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // The solvers' output goes to files: nothing else writes on the terminal.
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (slave < 0 || out < 0 || dup2(out, 1) < 0 || dup2(slave, 2) < 0) _exit(126);
        execl(RUNMULTIPROC_EXE, "runmultiproc", "-j", "2", "--progress", "--output-dir", "out",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    ASSERT_GT(pid, 0);
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
    close(master);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << screen;

    // Every draw starts at column 0 of the same line; only the last ends it (the terminal
    // shows the line end as "\r\n").
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ("\r\n", screen.substr(screen.size() - 2)) << screen;
    const std::string draws = screen.substr(0, screen.size() - 2);
    EXPECT_EQ(std::string::npos, draws.find('\n')) << screen;
    const std::regex status_line(
        "runmultiproc: [0-4]/4 done, [0-2] running, 0 failed, [0-9]{2}:[0-5][0-9]:[0-5][0-9] "
        "elapsed(, about [0-9]{2}:[0-5][0-9]:[0-5][0-9] left)? *");
    size_t count = 0;
    std::string last;
    for (size_t start = 0; start < draws.size();) {
        ASSERT_EQ('\r', draws[start]) << screen;
        const size_t next = draws.find('\r', start + 1);
        last = draws.substr(start + 1, next == std::string::npos ? next : next - start - 1);
        EXPECT_TRUE(std::regex_match(last, status_line)) << '"' << last << '"';
        ++count;
        start = next == std::string::npos ? draws.size() : next;
    }
    // At least the first draw, one per start and end, and the last.
    EXPECT_GE(count, 9u);
    EXPECT_EQ(0u, last.rfind("runmultiproc: 4/4 done, 0 running, 0 failed, ", 0)) << last;
}

}  // namespace
