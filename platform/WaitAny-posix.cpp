// POSIX: poll has no limit on the count of descriptors, so one kernel wait covers them all.
#include "WaitAny.h"

DWORD PlatformWaitForAny(DWORD nCount, const HANDLE* phHandles, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(nCount, phHandles, FALSE, dwMilliseconds);
}
