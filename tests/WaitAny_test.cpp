// One wait for many running processes, on both builds: on Windows past the kernel's 64
// handles per wait, on POSIX a thousand at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorText.h"
#include "Kernel.h"
#include "WaitAny.h"
#include "support/StartPastWineGlitch.h"

namespace {

#ifdef _WIN32
// Each is a whole Wine process under the tests: enough to need two groups of waits.
constexpr DWORD kProcesses = 100;
#else
constexpr DWORD kProcesses = 1000;
#endif
constexpr DWORD kEndMs = 60000;  // generous: both cores may be busy

// Processes that live until they are ended; every one left is ended and closed at the end.
class RunningProcesses {
public:
    ~RunningProcesses() {
        for (HANDLE hProcess : m_handles) {
            TerminateProcess(hProcess, 1);
            WaitForMultipleObjects(1, &hProcess, FALSE, kEndMs);
            CloseHandle(hProcess);
        }
    }
    bool Start() {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::string command = std::string("\"") + SLEEP_EXIT_PATH + "\" 600000 0";
        // The wait, not the start, is what is tested here.
        if (!testsupport::StartPastWineGlitch([&] {
                return CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &info) != FALSE;
            }))
            return false;
        CloseHandle(info.hThread);
        m_handles.push_back(info.hProcess);
        return true;
    }
    std::vector<HANDLE> m_handles;
};

TEST(WaitAny, OneWaitCoversEveryRunningProcess) {
    RunningProcesses running;
    for (DWORD i = 0; i < kProcesses; ++i)
        ASSERT_TRUE(running.Start())
            << "process " << i << ": " << PlatformErrorText(GetLastError());
    std::vector<HANDLE>& handles = running.m_handles;
    EXPECT_EQ(WAIT_TIMEOUT, PlatformWaitForAny(kProcesses, handles.data(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, PlatformWaitForAny(kProcesses, handles.data(), 20));

    // Ended one at a time, in an order that jumps between the ends and the middle, each is the
    // one the wait names; an ended one stays ended for the next waits until it goes.
    const DWORD order[] = {kProcesses - 1, 0, 63, 64, kProcesses / 2, 1};
    for (DWORD nWhich : order) {
        SCOPED_TRACE(nWhich);
        ASSERT_TRUE(TerminateProcess(handles[nWhich], 3));
        const DWORD nCount = static_cast<DWORD>(handles.size());
        ASSERT_EQ(WAIT_OBJECT_0 + nWhich, PlatformWaitForAny(nCount, handles.data(), kEndMs));
        EXPECT_EQ(WAIT_OBJECT_0 + nWhich, PlatformWaitForAny(nCount, handles.data(), 0));
        // Its place is taken by the last one, as the scheduler's wait set changes.
        CloseHandle(handles[nWhich]);
        handles[nWhich] = handles.back();
        handles.pop_back();
    }
    // Two ended at once: the lower index is named first.
    ASSERT_TRUE(TerminateProcess(handles[70], 3));
    ASSERT_TRUE(TerminateProcess(handles[5], 3));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, &handles[70], FALSE, kEndMs));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, &handles[5], FALSE, kEndMs));
    EXPECT_EQ(WAIT_OBJECT_0 + 5,
              PlatformWaitForAny(static_cast<DWORD>(handles.size()), handles.data(), kEndMs));
}

}  // namespace
