// Windows: the wait for any of many handles, past the kernel's 64 handles per wait.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Kernel.h"
#include "WaitAny.h"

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
TEST(WaitAnyWin32, WaitForAnyCoversMoreThanOneKernelWait) {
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

}  // namespace
