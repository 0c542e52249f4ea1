// The calling thread's last error code.
#pragma once

#include "KernelTypes-posix.h"

/// The calling thread's last error code: an errno value on this platform.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
