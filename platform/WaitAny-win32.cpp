// Windows: one kernel wait covers at most 64 handles. Above that, each group of 63 handles is
// waited for by a thread of its own, together with a stop event; the first thread whose wait
// ends wakes the caller, which stops the others and then looks at every group in order, so
// that the lowest index wins as in a single wait.
#include "WaitAny.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// A group's handles, then the stop event, in one kernel wait.
constexpr DWORD kGroupSize = MAXIMUM_WAIT_OBJECTS - 1;
// The threads do nothing but wait: a small stack keeps many of them cheap.
constexpr SIZE_T kWaitThreadStack = 64 * 1024;

struct WAITGROUP {
    HANDLE ahWait[MAXIMUM_WAIT_OBJECTS];
    DWORD nCount = 0;  // the group's handles, without the stop event
    HANDLE hWake = nullptr;
    DWORD dwResult = WAIT_TIMEOUT;
    DWORD dwError = 0;
};

DWORD WINAPI WaitForGroup(LPVOID pParameter) {
    auto* pGroup = static_cast<WAITGROUP*>(pParameter);
    pGroup->dwResult = WaitForMultipleObjects(pGroup->nCount + 1, pGroup->ahWait, FALSE, INFINITE);
    pGroup->dwError = GetLastError();
    // Woken by the stop event: the caller is done already.
    if (pGroup->dwResult != WAIT_OBJECT_0 + pGroup->nCount) SetEvent(pGroup->hWake);
    return 0;
}

// The lowest index that is signalled now, without waiting; WAIT_TIMEOUT when none is.
DWORD FirstSignalled(DWORD nCount, const HANDLE* phHandles) {
    for (DWORD nFirst = 0; nFirst < nCount; nFirst += MAXIMUM_WAIT_OBJECTS) {
        const DWORD nHere = std::min<DWORD>(MAXIMUM_WAIT_OBJECTS, nCount - nFirst);
        const DWORD dwResult = WaitForMultipleObjects(nHere, phHandles + nFirst, FALSE, 0);
        if (dwResult < WAIT_OBJECT_0 + nHere) return dwResult + nFirst;
        // An abandoned mutex is signalled too; it counts as such.
        if (dwResult >= WAIT_ABANDONED_0 && dwResult < WAIT_ABANDONED_0 + nHere)
            return WAIT_OBJECT_0 + nFirst + (dwResult - WAIT_ABANDONED_0);
        if (dwResult == WAIT_FAILED) return WAIT_FAILED;
    }
    return WAIT_TIMEOUT;
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

DWORD Failed(DWORD dwError) {
    SetLastError(dwError);
    return WAIT_FAILED;
}

}  // namespace

DWORD PlatformWaitForAny(DWORD nCount, const HANDLE* phHandles, DWORD dwMilliseconds) {
    if (nCount <= MAXIMUM_WAIT_OBJECTS)
        return WaitForMultipleObjects(nCount, phHandles, FALSE, dwMilliseconds);
    if (phHandles == nullptr) return Failed(ERROR_INVALID_PARAMETER);

    const DWORD dwNow = FirstSignalled(nCount, phHandles);
    if (dwNow != WAIT_TIMEOUT || dwMilliseconds == 0) return dwNow;

    const UniqueHandle hWake(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle hStop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!hWake || !hStop) return WAIT_FAILED;
    std::vector<WAITGROUP> groups;
    std::vector<UniqueHandle> threads;
    try {
        groups.resize((nCount + kGroupSize - 1) / kGroupSize);
        threads.reserve(groups.size());
    } catch (const std::bad_alloc&) {
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD dwStartError = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        WAITGROUP& group = groups[i];
        const DWORD nFirst = static_cast<DWORD>(i) * kGroupSize;
        group.nCount = std::min(kGroupSize, nCount - nFirst);
        std::copy(phHandles + nFirst, phHandles + nFirst + group.nCount, group.ahWait);
        group.ahWait[group.nCount] = hStop.get();
        group.hWake = hWake.get();
        HANDLE hThread = CreateThread(nullptr, kWaitThreadStack, WaitForGroup, &group,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (hThread == nullptr) {
            dwStartError = GetLastError();
            break;
        }
        threads.emplace_back(hThread);
    }
    if (dwStartError == 0) WaitForSingleObject(hWake.get(), dwMilliseconds);
    // Every thread ends before its group goes away.
    SetEvent(hStop.get());
    for (const UniqueHandle& hThread : threads) WaitForSingleObject(hThread.get(), INFINITE);
    if (dwStartError != 0) return Failed(dwStartError);

    const DWORD dwResult = FirstSignalled(nCount, phHandles);
    if (dwResult != WAIT_TIMEOUT) return dwResult;
    // What a thread saw and nobody sees now: a failed wait, or a handle whose signal its
    // wait took (an auto-reset event).
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const WAITGROUP& group = groups[i];
        if (group.dwResult == WAIT_FAILED) return Failed(group.dwError);
        if (group.dwResult < WAIT_OBJECT_0 + group.nCount)
            return group.dwResult + static_cast<DWORD>(i) * kGroupSize;
    }
    return WAIT_TIMEOUT;
}
