// Our POSIX kernel layer, tested with real child processes (helper programs built beside
// the tests: SLEEP_EXIT_PATH sleeps and exits with a code, PROBE_PATH reports how it started).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "Kernel.h"
#include "Processors.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Checks Windows-style calls such as CreateProcessA, WaitForMultipleObjects and CloseHandle on
// Linux by starting real programs and comparing the outcome with what waitpid, /proc or
// sched_getaffinity says. Child starts a process and cleans up after it, Probe runs the reporting
// helper and returns its lines, and InForkedProcess keeps changes to signals, niceness or affinity
// out of the test process. Many checks rest on one rule: an ended child stays unreaped, with its
// exit code available, until its process handle is closed. Quoting keeps a path with blanks
// together as one argument.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A sleep of 60000 serves as a child that is still running whenever the test looks. It does not
// hold the test up, because Child's destructor kills it.
std::string SleepExit(int ms, int code) {
    return Quoted(SLEEP_EXIT_PATH) + " " + std::to_string(ms) + " " + std::to_string(code);
}

// Reads the steady clock, which does not jump when the system time is set, and rounds down, so a
// result of 250 means that 250 full milliseconds have passed.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A started child. Whatever a test leaves running is killed, and both handles are closed.
struct Child {
    // Zeroed, so that a test can see that a failed start left it untouched.
    PROCESS_INFORMATION info{};
    BOOL started = FALSE;
    DWORD error = 0;

    // A failed start is recorded and not reported as a test failure, since some tests expect one.
    // Callers check started before they use the handles.
    explicit Child(const std::string& commandLine, DWORD flags = 0, bool hidden = false,
                   const char* directory = nullptr) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // wShowWindow counts only when this flag is set.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = hidden ? SW_HIDE : SW_SHOW;
        // CreateProcessA takes the command line as a writable buffer, so it gets a copy and not
        // the caller's string.
        std::string buffer = commandLine;
        started = CreateProcessA(nullptr, &buffer[0], nullptr, nullptr, FALSE, flags, nullptr,
                                 directory, &startup, &info);
        // The error is fetched straight after the call, before another call can replace it.
        error = started ? 0 : GetLastError();
    }
    ~Child() {
        // A failed start has no handles to close. Tests that close the handles themselves set
        // started to FALSE to skip this cleanup.
        if (!started) return;
        DWORD code = 0;
        // The signal goes out before the handles are closed and only to a child still reported as
        // running. One that was reaped elsewhere reports -1, so its process id, which may belong
        // to another process by then, gets no signal.
        if (GetExitCodeProcess(info.hProcess, &code) && code == STILL_ACTIVE)
            kill(static_cast<pid_t>(info.dwProcessId), SIGKILL);
        if (info.hProcess) CloseHandle(info.hProcess);
        if (info.hThread) CloseHandle(info.hThread);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return static_cast<pid_t>(info.dwProcessId); }
    std::string Why() const { return started ? "" : PlatformErrorText(error); }
    // Blocks until the process has ended without reaping it, as a bystander would.
    void AwaitEnd() const {
        siginfo_t ignored{};
        // WNOWAIT leaves the ended child waitable, so its exit code can still be fetched through
        // the handle. A wait interrupted by a signal is started again.
        while (waitid(P_PID, static_cast<id_t>(Pid()), &ignored, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }
};

// Passes FALSE for the wait-for-all argument even with a single handle, because TRUE is refused
// whatever the count.
DWORD WaitOne(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, FALSE, ms); }

// Runs the probe helper and returns what it reported, one line per entry.
std::vector<std::string> Probe(const TempDir& dir, const std::string& arguments, DWORD flags = 0,
                               bool hidden = false) {
    // Probes in one directory share this file name, so each report is read before the next probe
    // starts.
    const fs::path report = dir / "probe.txt";
    Child child(Quoted(PROBE_PATH) + " " + Quoted(report.string()) + " " + arguments, flags,
                hidden);
    EXPECT_TRUE(child.started) << child.Why();
    // EXPECT does not leave the function, so a failed start needs its own return; there is no
    // process to wait for.
    if (!child.started) return {};
    // The report is complete only once the probe has ended.
    EXPECT_EQ(WaitOne(child.info.hProcess, 60000), WAIT_OBJECT_0);
    // Starts at a value other than the expected 0, so a call that leaves it unset does not pass
    // for success.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, 0u) << "probe failed";
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(report));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns the matching lines in order with the prefix removed: "arg: here" with the prefix "arg: "
// gives "here". A line shorter than the prefix does not match.
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines,
                                    const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line.substr(prefix.size()));
    return found;
}

// Niceness runs from -20 to 19, so -100 for a missing or repeated line cannot be mistaken for a
// real value.
int ProbedNice(const std::vector<std::string>& lines) {
    std::vector<std::string> nice = WithPrefix(lines, "nice: ");
    return nice.size() == 1 ? std::stoi(nice[0]) : -100;
}

// Runs body in a forked copy of this test process (for changes to niceness or affinity that
// must not stick to the test process) and returns its exit code.
template <typename Body>
int InForkedProcess(Body body) {
    pid_t pid = fork();
    // _exit ends the copy here. Returning would run the remaining tests a second time, and exit
    // would flush buffered output inherited from the parent. The body reports through its return
    // value, because a failed EXPECT would be recorded only in the copy.
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit codes run from 0 to 255, so -1 is distinct and means that the copy was ended by a
    // signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KernelPosix : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(KernelPosix, StartFailureGivesFalseAndTheReason) {
    const fs::path notExecutable = dir / "data.txt";
    WriteWholeFile(notExecutable, "not a program\n");
    // Without any execute bit the kernel refuses to run the file even for root, so EACCES does not
    // depend on who runs the tests.
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::string commandLine;
        int expectedErrno;
    };
    // A bare name is searched for on PATH, while a name with a slash is taken as a path. A
    // directory exists but cannot be executed, hence EACCES and not ENOENT.
    const Case cases[] = {
        {"no_such_program_for_runmultiproc 1 2", ENOENT},
        {Quoted((dir / "missing.exe").string()), ENOENT},
        {Quoted(notExecutable.string()), EACCES},
        {Quoted(dir.path().string()), EACCES},
    };
    for (const Case& c : cases) {
        Child child(c.commandLine);
        EXPECT_FALSE(child.started) << c.commandLine;
        EXPECT_EQ(child.error, static_cast<DWORD>(c.expectedErrno))
            << c.commandLine << ": " << child.Why();
        EXPECT_EQ(PlatformErrorText(child.error), std::strerror(c.expectedErrno));
        EXPECT_EQ(child.info.hProcess, nullptr) << "a failed start must leave the record untouched";
        EXPECT_EQ(child.info.dwProcessId, 0u);
    }
    // The child that failed to exec has been reaped: in a process with no other child,
    // nothing is left to collect.
    int exitCode = InForkedProcess([] {
        Child child("no_such_program_for_runmultiproc");
        if (child.started) return 10;
        // ECHILD says there is no child at all. A result of 0 would mean one is still running, and
        // a positive one would mean an ended child had been left unreaped.
        return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 11;
    });
    EXPECT_EQ(exitCode, 0);
}

TEST_F(KernelPosix, FindsTheProgramOnPathAndReportsItsExitCode) {
    const char* oldPath = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = oldPath ? oldPath : "";
    // The first entry does not exist, so the search has to go on to the second.
    setenv("PATH", ("/nonexistent:" + fs::path(SLEEP_EXIT_PATH).parent_path().string()).c_str(), 1);
    Child child(fs::path(SLEEP_EXIT_PATH).filename().string() + " 300 7");
    // Put back before the ASSERT below can leave the test.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(child.started) << child.Why();
    // On Linux the main thread's id equals the process id. The handles must still differ, because
    // each is closed on its own.
    EXPECT_EQ(child.info.dwThreadId, child.info.dwProcessId);
    EXPECT_NE(child.info.hThread, child.info.hProcess);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    // The child's 300 ms sleep leaves time to see it running here.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitOne(child.info.hProcess, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, 7u);
}

TEST_F(KernelPosix, AFastChildStaysWaitableWhenSigchldWasIgnored) {
    // An ignored SIGCHLD, inherited from whoever started us, would let the kernel reap a
    // child before its handle is made; every start must still succeed and keep its exit code.
    const int result = InForkedProcess([] {
        signal(SIGCHLD, SIG_IGN);
        // Whether a child ends before its handle is made is a matter of timing, so one start would
        // prove little.
        for (int i = 0; i < 200; ++i) {
            Child child(SleepExit(0, 3));
            if (!child.started) return 1;
            if (WaitOne(child.info.hProcess, 60000) != WAIT_OBJECT_0) return 2;
            DWORD code = 0;
            if (!GetExitCodeProcess(child.info.hProcess, &code) || code != 3) return 3;
        }
        return 0;
    });
    EXPECT_EQ(result, 0) << "1: start failed, 2: wait failed, 3: exit code lost";
}

TEST_F(KernelPosix, ArgumentsArriveAsTheWindowsRulesSplitThem) {
    // The raw string is the command line exactly as passed. A backslash before a quote gives a
    // literal quote, an empty pair of quotes gives an empty argument, and backslashes not followed
    // by a quote stay, so both in the last argument arrive.
    std::vector<std::string> args = WithPrefix(Probe(dir, R"("a b" c\"d "" e\\f)"), "arg: ");
    EXPECT_EQ(args, (std::vector<std::string>{"a b", "c\"d", "", R"(e\\f)"}));
}

TEST_F(KernelPosix, ACurrentDirectoryIsTheChildsButARelativeProgramIsFoundFromHere) {
    // With a slash, so that it is taken as a path and not looked up on PATH.
    const std::string program = "./" + fs::relative(PROBE_PATH).string();
    const std::string directory = dir.path().string();
    // The report name is relative and lands in the child's directory, while the program's relative
    // path is resolved from the test's own. Changing directory before resolving the program would
    // look for it in the wrong place.
    Child child(Quoted(program) + " report.txt here", 0, true, directory.c_str());
    ASSERT_TRUE(child.started) << program << ": " << child.Why();
    EXPECT_EQ(WaitOne(child.info.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_NE(ReadWholeFile(dir / "report.txt").find("arg: here\n"), std::string::npos)
        << "the report was not written in the child's directory";

    // The program exists, so ENOENT can only come from the missing directory.
    Child nowhere(Quoted(PROBE_PATH) + " report.txt", 0, true, (directory + "/missing").c_str());
    EXPECT_FALSE(nowhere.started);
    EXPECT_EQ(nowhere.error, static_cast<DWORD>(ENOENT)) << nowhere.Why();
}

TEST_F(KernelPosix, WaitReportsTheLowestEndedIndexAndKeepsItEnded) {
    Child slow(SleepExit(60000, 0));
    Child quick1(SleepExit(0, 1));
    Child quick2(SleepExit(0, 2));
    ASSERT_TRUE(slow.started && quick1.started && quick2.started);
    // Both quick children must have ended before the waits, or the answer would depend on which
    // ended first.
    quick1.AwaitEnd();
    quick2.AwaitEnd();

    // quick2 stands before quick1 although it was started later, so index 1 shows that the
    // position in the array decides, not the order of starting.
    HANDLE all[] = {slow.info.hProcess, quick2.info.hProcess, quick1.info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 60000), WAIT_OBJECT_0 + 1);
    // An ended process stays ended: the same wait gives the same answer.
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 60000), WAIT_OBJECT_0 + 1);
    HANDLE rest[] = {slow.info.hProcess, quick1.info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, rest, FALSE, 60000), WAIT_OBJECT_0 + 1);
    // With the two swapped, index 0 is now quick1. A timeout of 0 is enough, since both have
    // ended.
    HANDLE reversed[] = {quick1.info.hProcess, quick2.info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, reversed, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOne(slow.info.hProcess, 0), WAIT_TIMEOUT);
}

// Someone else (a signal handler, a library) reaped it: it has ended all the same, with its
// code unknown, and the wait must not sleep on it.
TEST_F(KernelPosix, AProcessReapedElsewhereCountsAsEnded) {
    Child slow(SleepExit(60000, 0));
    Child quick(SleepExit(0, 3));
    ASSERT_TRUE(slow.started && quick.started);
    // Collects the child directly and discards its status, which the system hands out only once.
    // That is why the exit code below is -1 although the call succeeds.
    ASSERT_EQ(waitpid(static_cast<pid_t>(quick.info.dwProcessId), nullptr, 0),
              static_cast<pid_t>(quick.info.dwProcessId));

    HANDLE both[] = {slow.info.hProcess, quick.info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60000), WAIT_OBJECT_0 + 1);
    DWORD dwCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(quick.info.hProcess, &dwCode));
    EXPECT_EQ(static_cast<DWORD>(-1), dwCode);
}

TEST_F(KernelPosix, WaitTimesOutNoEarlierThanAsked) {
    Child slow(SleepExit(60000, 0));
    ASSERT_TRUE(slow.started) << slow.Why();
    // Only the lower bound is checked, because a busy machine may return later than asked.
    for (DWORD ms : {0ul, 1ul, 250ul}) {
        auto start = Clock::now();
        EXPECT_EQ(WaitOne(slow.info.hProcess, ms), WAIT_TIMEOUT);
        EXPECT_GE(MillisecondsSince(start), static_cast<long long>(ms));
    }
}

TEST_F(KernelPosix, WaitWakesWhenAProcessEnds) {
    // The clock starts before the children do, so the whole 100 ms sleep falls within the measured
    // time.
    auto start = Clock::now();
    Child slow(SleepExit(60000, 0));
    Child child(SleepExit(100, 0));
    ASSERT_TRUE(slow.started && child.started) << child.Why();
    HANDLE both[] = {slow.info.hProcess, child.info.hProcess};
    // The child at index 0 keeps running, and INFINITE rules out a timeout, so only the end of the
    // second child can wake this wait.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_GE(MillisecondsSince(start), 100);
}

// Does nothing but has to exist: an ignored signal would not interrupt the calls, and the default
// action of SIGUSR1 would end the process.
void IgnoreSignal(int) {}

TEST_F(KernelPosix, WaitAndSleepResumeAfterASignal) {
    struct sigaction action {
    }, old{};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: the calls see EINTR
    sigaction(SIGUSR1, &action, &old);
    Child slow(SleepExit(60000, 0));
    ASSERT_TRUE(slow.started) << slow.Why();
    // Taken in the thread that waits; inside the lambda, pthread_self would name the interrupter.
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        // A signal every 30 ms interrupts a 300 ms wait about ten times. A wait that gave up on
        // EINTR would return too early, and one that began its full time again after each signal
        // would not finish while the signals kept coming.
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(milliseconds(30));
        }
    });
    auto start = Clock::now();
    DWORD result = WaitOne(slow.info.hProcess, 300);
    long long waited = MillisecondsSince(start);
    start = Clock::now();
    Sleep(300);
    long long slept = MillisecondsSince(start);
    done = true;
    // The thread must be gone before the old action returns, or a late SIGUSR1 could end the test
    // process.
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result, WAIT_TIMEOUT) << "error " << GetLastError();
    EXPECT_GE(waited, 300);
    EXPECT_GE(slept, 300);
}

TEST_F(KernelPosix, WaitFailsOnBadArguments) {
    Child child(SleepExit(0, 0));
    ASSERT_TRUE(child.started) << child.Why();
    HANDLE closedHandle = nullptr;
    {
        Child gone(SleepExit(0, 0));
        ASSERT_TRUE(gone.started) << gone.Why();
        // The destructor of gone closes this handle at the end of the block, leaving a value that
        // was once valid.
        closedHandle = gone.info.hProcess;
    }
    int notAHandle = 0;
    struct Case {
        const char* what;
        std::vector<HANDLE> handles;
        // Kept apart from count, so the first case can pass a count of 0 with an array that does
        // hold a valid handle.
        DWORD count;
        BOOL waitAll;
        DWORD expectedError;
    };
    // The null handle comes after a valid one, so checking just the first entry is not enough. The
    // thread handle is open and still refused, because it is no process handle.
    const Case cases[] = {
        {"no handle", {child.info.hProcess}, 0, FALSE, ERROR_INVALID_PARAMETER},
        {"wait for all", {child.info.hProcess}, 1, TRUE, ERROR_INVALID_PARAMETER},
        {"null handle", {child.info.hProcess, nullptr}, 2, FALSE, ERROR_INVALID_HANDLE},
        {"closed handle", {closedHandle}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"thread handle", {child.info.hThread}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"foreign pointer", {&notAHandle}, 1, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        // Cleared so that the code checked below must come from this call.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.waitAll, 0), WAIT_FAILED)
            << c.what;
        EXPECT_EQ(GetLastError(), c.expectedError) << c.what;
    }
}

// An ended process keeps its /proc entry until it is reaped, so a vanished entry means more than
// that it has ended.
bool ProcessEntryExists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

TEST_F(KernelPosix, CloseHandleReapsTheProcess) {
    PROCESS_INFORMATION ended{}, running{};
    {
        Child child(SleepExit(0, 0));
        ASSERT_TRUE(child.started) << child.Why();
        ASSERT_EQ(WaitOne(child.info.hProcess, 60000), WAIT_OBJECT_0);
        ended = child.info;
        child.started = FALSE;  // closed here, not by the destructor
    }
    EXPECT_TRUE(ProcessEntryExists(static_cast<pid_t>(ended.dwProcessId)))
        << "ended but kept until closed";
    EXPECT_TRUE(CloseHandle(ended.hProcess));
    EXPECT_TRUE(CloseHandle(ended.hThread));
    errno = 0;
    EXPECT_EQ(waitpid(static_cast<pid_t>(ended.dwProcessId), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "closing an ended process reaps it at once";

    {
        Child child(SleepExit(200, 0));
        ASSERT_TRUE(child.started) << child.Why();
        // The 200 ms sleep keeps this child running past the closing of its handle, when there is
        // nothing to reap yet.
        running = child.info;
        child.started = FALSE;
    }
    EXPECT_TRUE(CloseHandle(running.hProcess)) << "closing a running process";
    EXPECT_TRUE(CloseHandle(running.hThread));
    // It is reaped once it ends; the loop only guards against a hang.
    auto start = Clock::now();
    while (ProcessEntryExists(static_cast<pid_t>(running.dwProcessId)) &&
           MillisecondsSince(start) < 60000)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(ProcessEntryExists(static_cast<pid_t>(running.dwProcessId))) << "left a zombie";

    // Closing a process or thread handle a second time fails in the same way as closing null.
    for (HANDLE bad : {ended.hProcess, running.hThread, HANDLE(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(KernelPosix, BelowNormalPriorityRaisesNicenessByTenAtMostTo19) {
    const int own = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(ProbedNice(Probe(dir, "", 0)), own) << "no priority flag: inherited";
    // The console flag is added to show that it does not disturb the priority. A niceness of 0
    // becomes 10, and 12 becomes 19.
    EXPECT_EQ(ProbedNice(Probe(dir, "", CREATE_NEW_CONSOLE | BELOW_NORMAL_PRIORITY_CLASS)),
              std::min(own + 10, 19));
    const fs::path report = dir / "probe.txt";
    // Removes the report of the probes above, so the lines read below can only come from the next
    // run.
    fs::remove(report);
    // From a parent at niceness 15 the child gets 19, not 25.
    int exitCode = InForkedProcess([&] {
        // Raising the niceness needs no privilege but lowering it again may, so this is done in a
        // copy that ends afterwards.
        if (setpriority(PRIO_PROCESS, 0, 15) < 0) return 10;
        Child child(Quoted(PROBE_PATH) + " " + Quoted(report.string()),
                    BELOW_NORMAL_PRIORITY_CLASS);
        if (!child.started || WaitOne(child.info.hProcess, 60000) != WAIT_OBJECT_0) return 11;
        return 0;
    });
    ASSERT_EQ(exitCode, 0);
    std::istringstream in(ReadWholeFile(report));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(ProbedNice(lines), 19);
}

// A set, because the order in which descriptors are listed does not matter. Each entry is a number
// and its target, such as "0 /dev/null".
std::set<std::string> ProbedDescriptors(const std::vector<std::string>& lines) {
    std::vector<std::string> fds = WithPrefix(lines, "fd: ");
    return std::set<std::string>(fds.begin(), fds.end());
}

TEST_F(KernelPosix, HiddenWindowMeansDevNullAndNothingElseIsInherited) {
    // Descriptors open without close-on-exec in the parent must not reach the child.
    int leaky = open("/dev/zero", O_RDONLY);
    int pipeEnds[2];
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Both probes must run while the extra descriptors are open, or there would be nothing that
    // could leak.
    std::set<std::string> hidden = ProbedDescriptors(Probe(dir, "", 0, true));
    std::set<std::string> shown = ProbedDescriptors(Probe(dir, "", 0, false));
    close(leaky);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    EXPECT_EQ(hidden, (std::set<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
    std::set<std::string> own;
    for (int fd = 0; fd < 3; ++fd) {
        char target[4096];
        // readlink adds no terminator, so the string is built from the length it returns.
        ssize_t n =
            readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        // A standard stream that is closed in the test process is left out here, and the child is
        // then expected to lack it too.
        if (n > 0)
            own.insert(std::to_string(fd) + " " + std::string(target, static_cast<size_t>(n)));
    }
    EXPECT_EQ(shown, own) << "a shown window shares the parent's standard streams, and only them";
}

TEST_F(KernelPosix, GetCurrentDirectoryFollowsTheBufferRules) {
    // The current directory belongs to the whole process, so it is put back before the test ends.
    const fs::path saved = fs::current_path();
    // Longer than a first guess at a buffer, to see the whole path come back.
    fs::path deep = dir.path();
    // Six names of 60 characters with their separators add 366 characters to the temporary path.
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    fs::current_path(deep);
    // Read back from the system, as the path may differ from deep if a part of it is a symbolic
    // link.
    const std::string expected = fs::current_path().string();
    const DWORD length = static_cast<DWORD>(expected.size());

    // A buffer that is too small gives the size needed with the terminator; success gives the
    // length without it. A caller can therefore tell success by a nonzero result below the size it
    // passed.
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);
    std::vector<char> buffer(length + 10, 'x');
    EXPECT_EQ(GetCurrentDirectoryA(length, buffer.data()), length + 1) << "terminator does not fit";
    EXPECT_EQ(std::string(buffer.data(), 5), "xxxxx") << "buffer touched though too small";
    EXPECT_EQ(GetCurrentDirectoryA(length + 1, buffer.data()), length);
    EXPECT_EQ(std::string(buffer.data()), expected);

    // A current directory that was removed cannot be named.
    const fs::path doomed = dir / "doomed";
    fs::create_directory(doomed);
    fs::current_path(doomed);
    fs::remove(doomed);
    SetLastError(0);
    DWORD result = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    // Fetched before the directory is restored, so that nothing in between can change it.
    DWORD error = GetLastError();
    fs::current_path(saved);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ENOENT)) << PlatformErrorText(error);
}

TEST_F(KernelPosix, ProcessorCountIsTheAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask of this process is the yardstick, which may hold fewer CPUs than the machine has.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(PlatformProcessorCount(), static_cast<unsigned int>(CPU_COUNT(&set)));

    // Restricted to one CPU, the count follows (as under taskset -c 0).
    int exitCode = InForkedProcess([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // CPU 0 is bit 0 of the mask, so the active processor mask expected below is 1.
        CPU_SET(0, &one);
        if (sched_setaffinity(0, sizeof one, &one) < 0) return 10;
        SYSTEM_INFO restricted{};
        GetSystemInfo(&restricted);
        return restricted.dwNumberOfProcessors == 1 && restricted.dwActiveProcessorMask == 1 &&
                       PlatformProcessorCount() == 1
                   ? 0
                   : 11;
    });
    EXPECT_EQ(exitCode, 0);
}

TEST_F(KernelPosix, ErrorTextIsTheErrnoText) {
    for (int code : {ENOENT, EACCES, EBADF, EINVAL})
        EXPECT_EQ(PlatformErrorText(static_cast<unsigned long>(code)), std::strerror(code));
    // No errno has this value, yet the text must not be empty.
    EXPECT_FALSE(PlatformErrorText(0xFFFFFFFFul).empty());
}

}  // namespace
