// Closing a handle of our POSIX layer.
#pragma once

#include "KernelTypes-posix.h"

/// Releases a handle; for a process, also reaps it (at once when it has ended, otherwise a
/// background thread reaps it when it ends). FALSE with ERROR_INVALID_HANDLE for a handle
/// that is not open.
BOOL CloseHandle(HANDLE hObject);
