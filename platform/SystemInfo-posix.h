// What the system tells about this machine and this process: processors, page size, the
// current directory.
#pragma once

#include "KernelTypes-posix.h"

/// Fills dwNumberOfProcessors with the CPUs of this machine that this process may run on (at
/// least 1), and the page size.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
/// Writes the current directory into lpBuffer when it fits (nBufferLength includes the
/// terminator) and returns its length; returns the size needed when it does not fit, 0 on error.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
