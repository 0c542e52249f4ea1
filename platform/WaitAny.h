// Waiting for whichever of many handles is signalled first, with no limit on their count.
#pragma once

#include "Kernel.h"

/// Like WaitForMultipleObjects(nCount, phHandles, FALSE, dwMilliseconds), for any nCount of
/// at least 1: WAIT_OBJECT_0 plus the lowest index of a signalled handle, WAIT_TIMEOUT, or
/// WAIT_FAILED with GetLastError set. The handles must stay signalled once they are
/// (processes, manual-reset events): on Windows, above the kernel's 64 handles, they are
/// waited for in groups by threads and then looked at again, in order.
DWORD PlatformWaitForAny(DWORD nCount, const HANDLE* phHandles, DWORD dwMilliseconds);
