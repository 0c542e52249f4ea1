// Test support: a process start tried again past Wine's start glitch.
#pragma once

#include "Kernel.h"

namespace testsupport {

#ifdef _WIN32
/// Wine now and then fails a process start with this (the new process died before it ran)
/// while other tests' processes keep its server busy; the same start then succeeds.
constexpr DWORD kWineStartGlitch = ERROR_INTERNAL_ERROR;
#else
constexpr DWORD kWineStartGlitch = ERROR_SUCCESS;  // none here: every failed start is final
#endif

/// Calls start() until it succeeds, fails with another error, or has failed with the glitch
/// 60 times, 250 ms apart (15 s); its last result, GetLastError telling why it failed.
template <typename Start>
bool StartPastWineGlitch(Start start) {
    for (int nTry = 1;; ++nTry) {
        if (start()) return true;
        if (GetLastError() != kWineStartGlitch || nTry == 60) return false;
        Sleep(250);
    }
}

}  // namespace testsupport
