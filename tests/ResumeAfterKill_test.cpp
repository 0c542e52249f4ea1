// A sweep whose launcher is killed at random moments, resumed each time with --resume-failed:
// in the end every run is recorded as succeeded, and none that was runs again.
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

using ResumeAfterKillTest = LauncherCase;

// The launcher as a process of its own, its output appended to one file, that the test can
// kill outright.
#ifdef _WIN32
struct Launcher {
    PROCESS_INFORMATION info{};
};

bool Start(Launcher& launcher, const fs::path& outputDir) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE hOut = CreateFileA((outputDir / "launcher-out.txt").string().c_str(),
                                    FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOut == INVALID_HANDLE_VALUE) return false;
    const bool bStarted =
        StartWithOutput(std::string("\"") + RUNMULTIPROC_EXE +
                            "\" -j 2 --joblog log.txt --resume-failed --retries 1",
                        hOut, hOut, &launcher.info);
    CloseHandle(hOut);
    return bStarted;
}

void Kill(Launcher& launcher) { TerminateProcess(launcher.info.hProcess, 137); }

// A killed launcher leaves its solvers running here; the test ends those it left, so that
// none outlives it (one created suspended would wait for ever).
void EndOrphans(const std::vector<DWORD>& killedLaunchers) {
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL bMore = Process32First(hSnapshot, &entry); bMore;
         bMore = Process32Next(hSnapshot, &entry)) {
        if (std::find(killedLaunchers.begin(), killedLaunchers.end(), entry.th32ParentProcessID) ==
            killedLaunchers.end())
            continue;
        const HANDLE hOrphan =
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (hOrphan == nullptr) continue;
        TerminateProcess(hOrphan, 1);
        WaitForSingleObject(hOrphan, INFINITE);
        CloseHandle(hOrphan);
    }
    CloseHandle(hSnapshot);
}

DWORD Id(const Launcher& launcher) { return launcher.info.dwProcessId; }

// The exit code, or -1 when it cannot be had.
int Wait(Launcher& launcher) {
    WaitForSingleObject(launcher.info.hProcess, INFINITE);
    DWORD dwCode = 0;
    const int code =
        GetExitCodeProcess(launcher.info.hProcess, &dwCode) ? static_cast<int>(dwCode) : -1;
    CloseHandle(launcher.info.hThread);
    CloseHandle(launcher.info.hProcess);
    return code;
}
#else
struct Launcher {
    pid_t pid = -1;
};

bool Start(Launcher& launcher, const fs::path& outputDir) {
    const std::string out = (outputDir / "launcher-out.txt").string();
    launcher.pid = fork();
    if (launcher.pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        execl(RUNMULTIPROC_EXE, "runmultiproc", "-j", "2", "--joblog", "log.txt", "--resume-failed",
              "--retries", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    return launcher.pid > 0;
}

void Kill(Launcher& launcher) { kill(launcher.pid, SIGKILL); }

// The solvers of a killed launcher end with it here (the parent-death signal).
void EndOrphans(const std::vector<pid_t>&) {}

pid_t Id(const Launcher& launcher) { return launcher.pid; }

int Wait(Launcher& launcher) {
    int status = 0;
    while (waitpid(launcher.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST_F(ResumeAfterKillTest, EveryRunEndsRecordedAsSucceededAndNoneRunsTwice) {
    WriteSweep("12 0.40 0.45 0.50 0.55 0.60 0.65 0.70 0.75 0.80 0.85 0.90 0.95");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "50");
    const ScopedEnv runTimeMax("VELMOR_STANDIN_MS_MAX", "300");
    const ScopedEnv quiet("VELMOR_STANDIN_QUIET", "1");
    // One run fails its first try: resuming must run failures again too (and where its first
    // try falls in the last round, the retry does).
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.700000=once:3");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::vector<decltype(Id(Launcher()))> killed;
    for (int round = 0; round < 4; ++round) {
        Launcher launcher;
        ASSERT_TRUE(Start(launcher, outputDir_));
        const int killAfterMs = std::uniform_int_distribution<int>(50, 900)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
        Kill(launcher);
        Wait(launcher);
        killed.push_back(Id(launcher));
    }
    Launcher launcher;
    ASSERT_TRUE(Start(launcher, outputDir_));
    const int exitCode = Wait(launcher);
    EndOrphans(killed);
    EXPECT_EQ(0, exitCode) << ReadWholeFile(outputDir_ / "launcher-out.txt");

    std::map<long long, int> successes;
    const std::vector<std::string> lines = Lines(ReadWholeFile(caseDir_ / "log.txt"));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> columns = LogColumns(lines[i]);
        // A line cut short by a kill is never a success; the run ran again.
        if (columns.size() < 9) continue;
        const long long seq = std::stoll(columns[0]);
        EXPECT_EQ(0, successes[seq]) << "Seq " << seq << " ran again after it succeeded";
        if (columns[6] == "0" && columns[7] == "0") ++successes[seq];
    }
    for (long long seq = 1; seq <= 12; ++seq) EXPECT_EQ(1, successes[seq]) << "Seq " << seq;
}

}  // namespace
