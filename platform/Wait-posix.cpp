// Waiting: WaitForMultipleObjects over pidfds (and the events' descriptors) and poll, and
// Sleep.
#include "Wait-posix.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <vector>

#include "HandleTable-posix.h"
#include "LastError-posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time left until the deadline as poll wants it: -1 for no deadline, never negative.
int PollTimeout(bool bForever, Clock::time_point deadline) {
    if (bForever) return -1;
    // Rounded up, so that a wait never ends before its time-out has fully passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

DWORD Failed(DWORD dwError) {
    SetLastError(dwError);
    return WAIT_FAILED;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (nCount == 0 || lpHandles == nullptr || bWaitAll) return Failed(ERROR_INVALID_PARAMETER);
    // One entry per handle: a process (ended once its pidfd is readable) or an event.
    std::vector<ProcessHandle*> processes;
    std::vector<pollfd> fds;
    try {
        processes.reserve(nCount);
        fds.reserve(nCount);
    } catch (const std::bad_alloc&) {
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    for (DWORD i = 0; i < nCount; ++i) {
        ProcessHandle* pProcess = FindProcessHandle(lpHandles[i]);
        EventHandle* pEvent = pProcess == nullptr ? FindEventHandle(lpHandles[i]) : nullptr;
        if (pProcess == nullptr && pEvent == nullptr) return Failed(ERROR_INVALID_HANDLE);
        processes.push_back(pProcess);
        fds.push_back(pollfd{pProcess != nullptr ? pProcess->m_pidfd : pEvent->m_fd, POLLIN, 0});
    }
    // The lowest index that is signalled: a process known to have ended, or one whose pidfd
    // the last poll found readable (it has ended, long ago or just now, or was reaped), or an
    // event whose descriptor it found readable or at its end. Only those are asked for their end:
    // with a thousand runs at once, a system call for each at every wait would cost more than the
    // poll itself.
    auto firstSignalled = [&](bool bPolled) -> DWORD {
        for (DWORD i = 0; i < nCount; ++i) {
            const bool bReady = bPolled && fds[i].revents != 0;
            if (processes[i] != nullptr
                    ? processes[i]->m_bEnded || (bReady && ProcessHasEnded(*processes[i]))
                    : bReady && (fds[i].revents & (POLLIN | POLLHUP)) != 0)
                return WAIT_OBJECT_0 + i;
        }
        return WAIT_TIMEOUT;
    };

    const bool bForever = dwMilliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // The first poll only looks: whatever has ended already is taken before any waiting.
    int nTimeout = 0;
    DWORD dwSignalled;
    while (true) {
        const int nReady = poll(fds.data(), fds.size(), nTimeout);
        if (nReady < 0 && errno != EINTR) return Failed(static_cast<DWORD>(errno));
        dwSignalled = firstSignalled(nReady > 0);
        if (dwSignalled != WAIT_TIMEOUT) break;
        // A time-out is only believed once the deadline has passed (poll may cap the time).
        nTimeout = PollTimeout(bForever, deadline);
        if (nTimeout == 0) break;
    }
    return dwSignalled;
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        while (true) pause();
    }
    timespec left{static_cast<time_t>(dwMilliseconds / 1000),
                  static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}
