// Waiting for handles, and sleeping.
#pragma once

#include "KernelTypes-posix.h"

/// Waits until one (bWaitAll false) of the handles is signalled: WAIT_OBJECT_0 + the lowest
/// such index (a process that has ended stays ended for every later wait until its handle is
/// closed; an event handle, such as the interrupt's, is signalled while its descriptor is
/// readable or at its end), WAIT_TIMEOUT, or WAIT_FAILED with GetLastError set:
/// ERROR_INVALID_HANDLE for a handle that is neither an open process handle nor an event
/// handle, ERROR_INVALID_PARAMETER for nCount 0 and for bWaitAll TRUE (not supported). Unlike
/// Windows it takes any number of handles.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
/// Sleeps at least dwMilliseconds (INFINITE: for ever), resuming after signals.
void Sleep(DWORD dwMilliseconds);
