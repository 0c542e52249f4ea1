// The Windows side of the platform extras: the wait past the kernel's handle limit, the
// processor groups, error texts, the machine's name, and ending a run with every process it
// started.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Kernel.h"
#include "ProcessorGroups-win32.h"
#include "WaitAny.h"
#include "support/StartPastWineGlitch.h"
#include "support/TempDir.h"

namespace {

// Sets the event from another thread once a wait on it has had time to begin.
std::thread SetSoon(HANDLE hEvent) {
    return std::thread([hEvent] {
        Sleep(100);
        SetEvent(hEvent);
    });
}

// Past the kernel's 64 handles the wait is split into groups; it still names the lowest
// signalled index, across the groups' edges, and wakes for a handle in any group.
TEST(PlatformExtrasWin32, WaitForAnyCoversMoreThanOneKernelWait) {
    constexpr DWORD kCount = 300;
    std::vector<HANDLE> events(kCount);
    for (HANDLE& h : events) h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, PlatformWaitForAny(kCount, events.data(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, PlatformWaitForAny(kCount, events.data(), 30));

    std::thread late = SetSoon(events[200]);
    EXPECT_EQ(WAIT_OBJECT_0 + 200, PlatformWaitForAny(kCount, events.data(), INFINITE));
    late.join();
    ResetEvent(events[200]);
    // Each lower one set wins over those set before it.
    for (DWORD nIndex : {299u, 127u, 126u, 64u, 63u, 62u, 0u}) {
        SetEvent(events[nIndex]);
        EXPECT_EQ(WAIT_OBJECT_0 + nIndex, PlatformWaitForAny(kCount, events.data(), INFINITE));
    }
    for (HANDLE h : events) ResetEvent(h);

    // An auto-reset event's signal is taken by the wait that sees it, and still named.
    const HANDLE hManual = events[250];
    events[250] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread once = SetSoon(events[250]);
    EXPECT_EQ(WAIT_OBJECT_0 + 250, PlatformWaitForAny(kCount, events.data(), INFINITE));
    once.join();
    CloseHandle(events[250]);

    // A handle that is no handle fails the wait, in whichever group it is.
    events[250] = nullptr;
    EXPECT_EQ(WAIT_FAILED, PlatformWaitForAny(kCount, events.data(), INFINITE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    events[250] = hManual;
    for (HANDLE h : events) CloseHandle(h);
}

// The count covers every processor group, as the all-groups call gives it, unless the
// launcher was given an affinity of its own: then its runs stay within it.
TEST(PlatformExtrasWin32, ProcessorCountCoversEveryGroupWithinTheAffinity) {
    const DWORD nAll = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    ASSERT_GT(nAll, 0u);
    EXPECT_EQ(nAll, PlatformProcessorCount());
    unsigned int nInGroups = 0;
    for (const PROCESSORGROUP& group : PlatformProcessorGroups()) nInGroups += group.nProcessors;
    EXPECT_EQ(nAll, nInGroups);

    DWORD_PTR nProcess = 0, nSystem = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &nProcess, &nSystem));
    if (nAll < 2) GTEST_SKIP() << "one processor: no affinity narrower than the machine";
    const DWORD_PTR nFirst = nSystem & (~nSystem + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), nFirst));
    const unsigned int nRestricted = PlatformProcessorCount();
    const bool bNoGroups = PlatformProcessorGroups().empty();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), nProcess));
    EXPECT_EQ(1u, nRestricted);
    EXPECT_TRUE(bNoGroups);
}

TEST(PlatformExtrasWin32, ErrorTextIsOneLineWithoutItsLineEnd) {
    for (unsigned long dwError : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                  ERROR_SHARING_VIOLATION, ERROR_BAD_EXE_FORMAT}) {
        const std::string text = PlatformErrorText(dwError);
        EXPECT_FALSE(text.empty()) << dwError;
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << dwError << ": " << text;
        if (!text.empty()) {
            EXPECT_NE(' ', text.back()) << dwError << ": '" << text << "'";
        }
    }
    EXPECT_NE(PlatformErrorText(ERROR_FILE_NOT_FOUND), PlatformErrorText(ERROR_ACCESS_DENIED));
    // A code the system has no text for still says which code it was.
    EXPECT_EQ("error 3735928559", PlatformErrorText(0xDEADBEEFul));
}

TEST(PlatformExtrasWin32, HostNameIsTheMachinesOwn) {
    const std::string name = PlatformHostName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(std::string::npos, name.find('\0'));

    // The NetBIOS name is derived from the host name: its first 15 characters, in capitals.
    char szNetBios[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD nSize = sizeof szNetBios;
    ASSERT_TRUE(GetComputerNameA(szNetBios, &nSize)) << PlatformErrorText(GetLastError());
    std::string upper = name.substr(0, MAX_COMPUTERNAME_LENGTH);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(szNetBios, nSize), upper) << "host name " << name;
}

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
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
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

    /// Creates commandLine as the launcher creates a run, in a hidden console of its own; an
    /// empty PROCESS_INFORMATION (and a failure) when that fails.
    static PROCESS_INFORMATION CreateRun(const std::string& commandLine) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION info{};
        std::string buffer = commandLine;
        if (!testsupport::StartPastWineGlitch([&] {
                return PlatformCreateRun(&buffer[0], false,
                                         CREATE_NEW_CONSOLE | PlatformRunCreationFlags(), &startup,
                                         &info);
            })) {
            ADD_FAILURE() << "cannot create " << commandLine << ": "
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

    /// Keeps the run's process handle until TearDown and closes its thread handle.
    HANDLE Keep(const PROCESS_INFORMATION& info) {
        if (info.hThread != nullptr) CloseHandle(info.hThread);
        if (info.hProcess != nullptr) m_processes.push_back(info.hProcess);
        return info.hProcess;
    }

    static DWORD ExitCode(HANDLE hProcess) {
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(hProcess, &code)) << PlatformErrorText(GetLastError());
        return code;
    }

    static constexpr DWORD kEndMs = 30000;  // generous: both cores may be busy
    TempDir dir;

    /// Takes charge of the run of the sleeping helper that exits with 5 and checks that it
    /// runs and ends by itself.
    void ExpectTrackedRunEndsByItself(PROCESS_INFORMATION info) {
        ASSERT_NE(nullptr, info.hProcess);
        ASSERT_TRUE(PlatformTrackRun(&info)) << PlatformErrorText(GetLastError());
        const HANDLE hRun = Keep(info);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, kEndMs)) << "the run never ran";
        EXPECT_EQ(5u, ExitCode(hRun));
        PlatformUntrackRun(hRun);
    }

    /// Takes charge of the run of the helper that starts a child (TreeCommand) and checks that
    /// ending the run with nExitCode ends the child too.
    void ExpectEndingTrackedRunEndsItsTree(PROCESS_INFORMATION info, UINT nExitCode) {
        ASSERT_NE(nullptr, info.hProcess);
        ASSERT_TRUE(PlatformTrackRun(&info)) << PlatformErrorText(GetLastError());
        const HANDLE hRun = Keep(info);
        const HANDLE hChild = Child();
        ASSERT_NE(nullptr, hChild) << "the run reported no child";
        ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hRun, 0)) << "exit code " << ExitCode(hRun);

        // Windows has no request a console run can answer; ending it is the only way.
        EXPECT_FALSE(PlatformRequestRunEnd(hRun));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());

        ASSERT_TRUE(PlatformTerminateRun(hRun, nExitCode)) << PlatformErrorText(GetLastError());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, kEndMs));
        EXPECT_EQ(nExitCode, ExitCode(hRun));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hChild, kEndMs))
            << "the run's child still runs";
        EXPECT_EQ(nExitCode, ExitCode(hChild));
        PlatformUntrackRun(hRun);
    }

private:
    std::vector<HANDLE> m_processes;
};

TEST_F(RunControlWin32, TrackedRunRunsAndEndsByItself) {
    ExpectTrackedRunEndsByItself(
        Start(std::string("\"") + SLEEP_EXIT_PATH + "\" 0 5", PlatformRunCreationFlags()));
}

TEST_F(RunControlWin32, TerminatingATrackedRunEndsTheProcessesItStarted) {
    ExpectEndingTrackedRunEndsItsTree(StartTree(PlatformRunCreationFlags()), 41);
}

TEST_F(RunControlWin32, UntrackedRunIsEndedAlone) {
    // Never tracked: its process is ended, and untracking it changes nothing.
    const HANDLE hAlone = Keep(Start(std::string("\"") + SLEEP_EXIT_PATH + "\" 600000 0", 0));
    ASSERT_NE(nullptr, hAlone);
    PlatformUntrackRun(hAlone);
    ASSERT_TRUE(PlatformTerminateRun(hAlone, 23)) << PlatformErrorText(GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hAlone, kEndMs));
    EXPECT_EQ(23u, ExitCode(hAlone));

    // Tracked, then released: closing the job ends nothing (as when the launcher itself is
    // killed), and ending the run then ends its own process only.
    PROCESS_INFORMATION info = StartTree(PlatformRunCreationFlags());
    ASSERT_NE(nullptr, info.hProcess);
    ASSERT_TRUE(PlatformTrackRun(&info)) << PlatformErrorText(GetLastError());
    const HANDLE hRun = Keep(info);
    const HANDLE hChild = Child();
    ASSERT_NE(nullptr, hChild) << "the run reported no child";
    PlatformUntrackRun(hRun);
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hRun, 0)) << "exit code " << ExitCode(hRun);
    ASSERT_TRUE(PlatformTerminateRun(hRun, 24)) << PlatformErrorText(GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hRun, kEndMs));
    EXPECT_EQ(24u, ExitCode(hRun));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hChild, 0))
        << "the child ended with " << ExitCode(hChild);
}

// The launcher's own start (PlatformCreateRun, then PlatformTrackRun), whichever way this
// system offers: the run ends by itself with its code, and ending it ends the process it
// started at once, so the run was in its job before it could start one.
TEST_F(RunControlWin32, RunCreatedAsTheLauncherDoesIsTrackedWithItsTree) {
    ExpectTrackedRunEndsByItself(CreateRun(std::string("\"") + SLEEP_EXIT_PATH + "\" 0 5"));
    ExpectEndingTrackedRunEndsItsTree(CreateRun(TreeCommand()), 42);
}

// A launcher killed after it created a run and before it took charge of it (the helper is such
// a launcher): the run was created running, in its job, so it runs on as every run of a killed
// launcher does, instead of waiting suspended for good.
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
    const HANDLE hLauncher = Keep(launcher);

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
    Keep(PROCESS_INFORMATION{hRun, nullptr, pid, tid});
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
