// Windows run control: a run created into a job object of its own (or created suspended and
// then put there), so that ending the run ends every process it started; no request to end;
// the result of an ended run.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "Kernel.h"
#include "Processors.h"
#include "RunControl.h"
#include "RunJobs-win32.h"
#include "support/HiddenWindow.h"
#include "support/StartPastWineGlitch.h"
#include "support/TempDir.h"

namespace {

// Sets a variable of the test's environment, which its runs inherit, for the scope (null: unsets
// it), and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
        if (size > 0) {
            std::vector<char> old(size);
            if (GetEnvironmentVariableA(name, old.data(), size) == size - 1) m_old = old.data();
        }
        SetEnvironmentVariableA(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableA(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Whether the system creates a process into the jobs it is given (PROC_THREAD_ATTRIBUTE_JOB_LIST:
// Windows 10 1607 and later, Wine 8); older systems refuse the attribute.
bool SystemCreatesIntoJobs() {
    SIZE_T nSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &nSize);
    if (nSize == 0) return false;
    std::vector<char> buffer(nSize);
    auto* pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    if (!InitializeProcThreadAttributeList(pList, 1, 0, &nSize)) return false;
    HANDLE hJob = CreateJobObjectA(nullptr, nullptr);
    const bool bTaken =
        hJob != nullptr && UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                                     &hJob, sizeof hJob, nullptr, nullptr);
    DeleteProcThreadAttributeList(pList);
    if (hJob != nullptr) CloseHandle(hJob);
    return bTaken;
}

// Ends every process the test started, also when an assertion failed.
class RunControlWin32 : public ::testing::Test {
protected:
    void TearDown() override {
        // Waited for, so that none outlives the test holding the test's output open.
        for (HANDLE h : m_processes) TerminateProcess(h, 1);  // fails harmlessly if ended
        for (HANDLE h : m_processes) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, kEndMs));
            CloseHandle(h);
        }
    }

    /// Starts commandLine with these creation flags in a hidden window; an empty
    /// PROCESS_INFORMATION (and a failure) when that fails.
    PROCESS_INFORMATION Start(const std::string& commandLine, DWORD flags) {
        STARTUPINFOA startup = testsupport::HiddenWindowStartup();
        PROCESS_INFORMATION info{};
        std::string buffer = commandLine;
        const std::string directory = dir.path().string();
        if (!CreateProcessA(nullptr, &buffer[0], nullptr, nullptr, FALSE, flags, nullptr,
                            directory.c_str(), &startup, &info)) {
            ADD_FAILURE() << "cannot start " << commandLine << ": "
                          << PlatformErrorText(GetLastError());
            return PROCESS_INFORMATION{};
        }
        return info;
    }

    /// The command line of the helper that starts a sleeping child and reports it.
    std::string TreeCommand() const {
        return std::string("\"") + START_CHILD_PATH + "\" \"" + dir.File("child.pid") + "\"";
    }

    /// Starts the helper that starts a sleeping child, as a run in a console of its own.
    PROCESS_INFORMATION StartTree(DWORD flags) {
        return Start(TreeCommand(), flags | CREATE_NEW_CONSOLE);
    }

    /// Starts commandLine as the launcher starts a run, in a hidden console of its own; an
    /// empty PROCESS_INFORMATION (and a failure) when that fails.
    static PROCESS_INFORMATION StartRun(const std::string& commandLine,
                                        const char* directory = nullptr) {
        STARTUPINFOA startup = testsupport::HiddenWindowStartup();
        PROCESS_INFORMATION info{};
        std::string buffer = commandLine;
        bool bHeld = true;
        if (!testsupport::StartPastWineGlitch([&] {
                return PlatformStartRun(&buffer[0], false, CREATE_NEW_CONSOLE, &startup, &info,
                                        &bHeld, directory);
            })) {
            ADD_FAILURE() << "cannot start " << commandLine << ": "
                          << PlatformErrorText(GetLastError());
            return PROCESS_INFORMATION{};
        }
        EXPECT_FALSE(bHeld) << "a run of this machine runs from its start";
        EXPECT_EQ(nullptr, PlatformRunReadyHandle(&info));
        return info;
    }

    /// Puts a run whose process was created suspended into its job, as the start does where
    /// the system cannot create a process into its job; an empty PROCESS_INFORMATION (and a
    /// failure) when that fails.
    static PROCESS_INFORMATION Track(PROCESS_INFORMATION info) {
        if (info.hProcess == nullptr) return info;
        if (!TrackSuspendedRun(&info)) {
            ADD_FAILURE() << "cannot put the run into its job: "
                          << PlatformErrorText(GetLastError());
            return PROCESS_INFORMATION{};
        }
        return info;
    }

    /// A handle to the child that the helper reported, kept until TearDown; null when the
    /// helper has not reported one within a minute.
    HANDLE Child() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string text;
        while ((text = ReadWholeFile(dir / "child.pid")).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const DWORD pid = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
        if (pid == 0) return nullptr;
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                               FALSE, pid);
        if (h != nullptr) m_processes.push_back(h);
        return h;
    }

    /// A copy of the run's process handle, kept until TearDown, for the test to look at the
    /// run after PlatformCloseRun has closed the run's own handles.
    HANDLE Keep(const PROCESS_INFORMATION& info) {
        HANDLE hCopy = nullptr;
        if (info.hProcess == nullptr ||
            !DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &hCopy, 0,
                             FALSE, DUPLICATE_SAME_ACCESS))
            return nullptr;
        m_processes.push_back(hCopy);
        return hCopy;
    }

    /// Keeps a handle of the test's own until TearDown.
    void KeepOwn(HANDLE hProcess) { m_processes.push_back(hProcess); }

    static DWORD ExitCode(HANDLE hProcess) {
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(hProcess, &code)) << PlatformErrorText(GetLastError());
        return code;
    }

    static constexpr DWORD kEndMs = 30000;  // generous: both cores may be busy
    TempDir dir;

    /// Checks that the started run of the sleeping helper that exits with 5 runs and ends by
    /// itself, with that code as its result; then closes it.
    void ExpectRunEndsByItself(PROCESS_INFORMATION info) {
        ASSERT_NE(nullptr, info.hProcess);
        const HANDLE hRun = Keep(info);
        ASSERT_NE(nullptr, hRun) << PlatformErrorText(GetLastError());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, kEndMs)) << "the run never ran";
        EXPECT_TRUE(PlatformRunHasEnded(&info));
        const RUNRESULT result = PlatformRunResult(&info);
        EXPECT_TRUE(result.bExitCode) << PlatformErrorText(result.dwError);
        EXPECT_EQ(5u, result.dwExitCode);
        EXPECT_EQ(0, result.nSignal);
        EXPECT_EQ("", result.strNode);
        EXPECT_GE(result.fCpuSeconds, 0.0) << "GetProcessTimes gives an ended run's CPU time";
        EXPECT_EQ(5u, ExitCode(hRun));
        PlatformCloseRun(&info);
        EXPECT_EQ(nullptr, info.hProcess);
        EXPECT_EQ(nullptr, info.hThread);
    }

    /// Checks that ending the started run of the helper that starts a child (TreeCommand)
    /// with nExitCode ends the child too; then closes it.
    void ExpectEndingRunEndsItsTree(PROCESS_INFORMATION info, UINT nExitCode) {
        ASSERT_NE(nullptr, info.hProcess);
        const HANDLE hRun = Keep(info);
        ASSERT_NE(nullptr, hRun) << PlatformErrorText(GetLastError());
        const HANDLE hChild = Child();
        ASSERT_NE(nullptr, hChild) << "the run reported no child";
        ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hRun, 0)) << "exit code " << ExitCode(hRun);
        EXPECT_FALSE(PlatformRunHasEnded(&info));

        // Windows has no request a console run can answer; ending it is the only way.
        EXPECT_FALSE(PlatformRequestRunEnd(&info));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());

        ASSERT_TRUE(PlatformTerminateRun(&info, nExitCode)) << PlatformErrorText(GetLastError());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, kEndMs));
        EXPECT_EQ(nExitCode, ExitCode(hRun));
        EXPECT_EQ(nExitCode, PlatformRunResult(&info).dwExitCode);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hChild, kEndMs))
            << "the run's child still runs";
        EXPECT_EQ(nExitCode, ExitCode(hChild));
        PlatformCloseRun(&info);
    }

private:
    std::vector<HANDLE> m_processes;
};

// Where the system cannot create a process into its job, the run is created suspended and
// then put there: it runs and ends by itself, and ending it ends what it started.
TEST_F(RunControlWin32, SuspendedRunPutIntoItsJobRunsAndEndsByItself) {
    ExpectRunEndsByItself(
        Track(Start(std::string("\"") + SLEEP_EXIT_PATH + "\" 0 5", CREATE_SUSPENDED)));
}

TEST_F(RunControlWin32, TerminatingASuspendedRunPutIntoItsJobEndsTheProcessesItStarted) {
    ExpectEndingRunEndsItsTree(Track(StartTree(CREATE_SUSPENDED)), 41);
}

TEST_F(RunControlWin32, UntrackedRunIsEndedAlone) {
    // Never tracked: its process is ended, and untracking it changes nothing.
    PROCESS_INFORMATION alone = Start(std::string("\"") + SLEEP_EXIT_PATH + "\" 600000 0", 0);
    const HANDLE hAlone = Keep(alone);
    ASSERT_NE(nullptr, hAlone);
    UntrackRun(alone.hProcess);
    ASSERT_TRUE(PlatformTerminateRun(&alone, 23)) << PlatformErrorText(GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hAlone, kEndMs));
    EXPECT_EQ(23u, ExitCode(hAlone));
    PlatformCloseRun(&alone);

    // Tracked, then released: closing the job ends nothing (as when the launcher itself is
    // killed), and ending the run then ends its own process only.
    PROCESS_INFORMATION info = Track(StartTree(CREATE_SUSPENDED));
    ASSERT_NE(nullptr, info.hProcess);
    const HANDLE hRun = Keep(info);
    const HANDLE hChild = Child();
    ASSERT_NE(nullptr, hChild) << "the run reported no child";
    UntrackRun(info.hProcess);
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hRun, 0)) << "exit code " << ExitCode(hRun);
    ASSERT_TRUE(PlatformTerminateRun(&info, 24)) << PlatformErrorText(GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, kEndMs));
    EXPECT_EQ(24u, ExitCode(hRun));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hChild, 0))
        << "the child ended with " << ExitCode(hChild);
    PlatformCloseRun(&info);
}

// The launcher's own start (PlatformStartRun), whichever way this system offers: the run ends
// by itself with its code, and ending it ends the process it started at once, so the run was
// in its job before it could start one.
TEST_F(RunControlWin32, RunStartedAsTheLauncherDoesIsInItsJobWithItsTree) {
    ExpectRunEndsByItself(StartRun(std::string("\"") + SLEEP_EXIT_PATH + "\" 0 5"));
    ExpectEndingRunEndsItsTree(StartRun(TreeCommand()), 42);
}

// What a run used, as the results table shows it: a number for both figures, whether the run's
// job keeps accounts or the solver's own process stands in (Wine 8 keeps none for a job, and
// shows an ended process with no memory and little of its CPU time). Where the job does keep
// them, the stand-in that holds memory or uses CPU time reports at least that much.
TEST_F(RunControlWin32, ARunReportsItsPeakMemoryAndCpuTimeAsNumbers) {
    const struct {
        const char* variable;  // set to value for the run, the other one unset
        const char* value;
        const char* other;
        long long minPeakKb;   // where the job keeps its peak
        double minCpuSeconds;  // where the job keeps its CPU time
    } cases[] = {
        {"VELMOR_STANDIN_ALLOC_MB", "200", "VELMOR_STANDIN_SPIN_MS", 200 * 1024, 0.0},
        {"VELMOR_STANDIN_SPIN_MS", "1000", "VELMOR_STANDIN_ALLOC_MB", 1, 0.9},
    };
    const ScopedVariable ms("VELMOR_STANDIN_MS", "0"), quiet("VELMOR_STANDIN_QUIET", "1"),
        resultDir("VELMOR_STANDIN_RESULT_DIR", nullptr), plan("VELMOR_STANDIN_PLAN", nullptr);
    WriteWholeFile(dir / "velmor.ctr", "'solver.inp'\n");
    WriteWholeFile(dir / "solver.inp", "1\n2\n3\n4\n0.500000\n");
    const std::string directory = dir.path().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        const ScopedVariable used(c.variable, c.value), unused(c.other, nullptr);
        PROCESS_INFORMATION info =
            StartRun("\"" + std::string(SOLVER_PATH) + "\" 0.500000 0 1", directory.c_str());
        ASSERT_NE(nullptr, info.hProcess);
        const HANDLE hRun = Keep(info);
        ASSERT_NE(nullptr, hRun) << PlatformErrorText(GetLastError());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, INFINITE));
        const RUNRESULT result = PlatformRunResult(&info);
        EXPECT_TRUE(result.bExitCode) << PlatformErrorText(result.dwError);
        EXPECT_EQ(0u, result.dwExitCode) << "the stand-in could not do what it was asked";

        // What the run's job itself keeps, read as the platform reads it.
        const HANDLE hJob = FindRunJob(info.hProcess);
        JOBOBJECT_BASIC_AND_IO_ACCOUNTING_INFORMATION accounting{};
        const bool jobKeepsCpu =
            hJob != nullptr &&
            QueryInformationJobObject(hJob, JobObjectBasicAndIoAccountingInformation, &accounting,
                                      sizeof accounting, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        const bool jobKeepsPeak = hJob != nullptr &&
                                  QueryInformationJobObject(hJob, JobObjectExtendedLimitInformation,
                                                            &limits, sizeof limits, nullptr) &&
                                  limits.PeakJobMemoryUsed != 0;
        EXPECT_GE(result.nPeakMemoryKb, jobKeepsPeak ? c.minPeakKb : 0);
        EXPECT_GE(result.fCpuSeconds, jobKeepsCpu ? c.minCpuSeconds : 0.0);
        PlatformCloseRun(&info);
    }
}

// How many runs go at once: as many as asked, else one per processor of this machine.
TEST_F(RunControlWin32, RunSlotsAreTheAskedCountOrTheProcessors) {
    EXPECT_EQ("", PlatformChooseWhereRunsGo(false));
    EXPECT_EQ(7u, PlatformRunSlots(7));
    EXPECT_EQ(PlatformProcessorCount(), PlatformRunSlots(0));
}

// A launcher killed while it starts a run (the helper is such a launcher): the run was created
// running, in its job, so it runs on as every run of a killed launcher does, instead of waiting
// suspended for good.
TEST_F(RunControlWin32, RunOfALauncherKilledWhileStartingItIsNotLeftSuspended) {
    if (!SystemCreatesIntoJobs())
        GTEST_SKIP() << "this system refuses PROC_THREAD_ATTRIBUTE_JOB_LIST (before Windows 10 "
                        "1607): a run waits suspended there until its launcher has put it into "
                        "its job";
    const std::string ids = dir.File("run.ids");
    const PROCESS_INFORMATION launcher =
        Start(std::string("\"") + CREATE_RUN_PATH + "\" \"" + ids + "\" " + TreeCommand(),
              CREATE_NEW_CONSOLE);
    ASSERT_NE(nullptr, launcher.hProcess);
    const HANDLE hLauncher = launcher.hProcess;
    KeepOwn(hLauncher);
    CloseHandle(launcher.hThread);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    while ((text = ReadWholeFile(ids)).empty() && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(hLauncher, 20) == WAIT_TIMEOUT) {
    }
    ASSERT_FALSE(text.empty()) << "the launcher created no run; it ended with "
                               << (WaitForSingleObject(hLauncher, 0) == WAIT_OBJECT_0
                                       ? std::to_string(ExitCode(hLauncher))
                                       : std::string("nothing"));
    ASSERT_TRUE(TerminateProcess(hLauncher, 1)) << PlatformErrorText(GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hLauncher, kEndMs));

    char* pEnd = nullptr;
    const DWORD pid = static_cast<DWORD>(std::strtoul(text.c_str(), &pEnd, 10));
    const DWORD tid = static_cast<DWORD>(std::strtoul(pEnd, nullptr, 10));
    const HANDLE hRun = OpenProcess(
        SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(nullptr, hRun) << "no run " << pid << ": " << PlatformErrorText(GetLastError());
    KeepOwn(hRun);
    const HANDLE hThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid);
    ASSERT_NE(nullptr, hThread) << "no thread " << tid << ": " << PlatformErrorText(GetLastError());
    // The count before this suspension: 0 for a thread that runs.
    const DWORD nSuspended = SuspendThread(hThread);
    ResumeThread(hThread);
    CloseHandle(hThread);
    ASSERT_EQ(0u, nSuspended) << "the run waits suspended for a launcher that is gone";

    const HANDLE hChild = Child();
    ASSERT_NE(nullptr, hChild) << "the run never ran";
    for (const HANDLE h : {hRun, hChild}) {
        // Wine asks more than the limited query right of IsProcessInJob.
        const HANDLE hQuery = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetProcessId(h));
        ASSERT_NE(nullptr, hQuery) << PlatformErrorText(GetLastError());
        BOOL bInJob = FALSE;
        EXPECT_TRUE(IsProcessInJob(hQuery, nullptr, &bInJob)) << PlatformErrorText(GetLastError());
        EXPECT_TRUE(bInJob) << "process " << GetProcessId(h) << " of the run is in no job";
        CloseHandle(hQuery);
    }
}

}  // namespace
