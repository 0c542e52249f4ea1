// Windows: console control events (Ctrl-C, Ctrl-Break, the close of the console, logoff,
// shutdown) turned into a manual-reset event that the launcher's wait wakes on.
#include "Interrupt.h"

#include <atomic>

#include "Kernel.h"

namespace {

// The system runs the handler on a thread of its own, created for each event, so it
// touches only atomics and the two events. Both events are created once and never closed:
// a handler thread may still use them while the program ends.
HANDLE s_hInterrupt = nullptr;  // signalled from an interrupt until reset
HANDLE s_hReleased = nullptr;   // set by PlatformReleaseInterrupts; a close waits for it
std::atomic<bool> s_bCaught{false};
std::atomic<int> s_nCount{0};
std::atomic<int> s_nFirstSignal{0};  // 0 until the first interrupt

constexpr int kSignalInterrupt = 2;  // SIGINT
constexpr int kSignalBreak = 21;     // SIGBREAK
constexpr int kSignalHangUp = 1;     // SIGHUP

// After a close, logoff or shutdown event the system ends the process 5 s later (its hung
// application and wait-to-kill timeouts); the handler gives the launcher a little less than
// that to end its runs and write its log.
constexpr DWORD kCloseGraceMs = 4500;

void Record(int nSignal, int nCount) {
    // The first signal is stored before the count grows, so that a reader that sees a count
    // also sees it.
    int nNone = 0;
    s_nFirstSignal.compare_exchange_strong(nNone, nSignal);
    s_nCount.fetch_add(nCount);
    SetEvent(s_hInterrupt);
}

BOOL WINAPI OnConsoleEvent(DWORD dwCtrlType) {
    switch (dwCtrlType) {
        case CTRL_C_EVENT:
            Record(kSignalInterrupt, 1);
            return TRUE;
        case CTRL_BREAK_EVENT:
            Record(kSignalBreak, 1);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // No time for a grace period: counted twice, so the launcher ends its runs at
            // once. Returning lets the system end the process, so the handler holds it until
            // the launcher has finished.
            Record(kSignalHangUp, 2);
            WaitForSingleObject(s_hReleased, kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool PlatformCatchInterrupts() {
    if (s_bCaught.load()) return true;
    if (s_hInterrupt == nullptr) {
        const HANDLE hInterrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (hInterrupt == nullptr) return false;
        const HANDLE hReleased = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (hReleased == nullptr) {
            const DWORD dwError = GetLastError();
            CloseHandle(hInterrupt);
            SetLastError(dwError);
            return false;
        }
        s_hInterrupt = hInterrupt;
        s_hReleased = hReleased;
    } else {
        ResetEvent(s_hReleased);
    }
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return false;
    // A process started with CREATE_NEW_PROCESS_GROUP (by a job runner or a script that wants
    // to send it Ctrl-Break) ignores Ctrl-C. The launcher would then go on, with its runs,
    // after a Ctrl-C that stops everything else in the console; it takes Ctrl-C back, since
    // its handler, not the default, answers Ctrl-C. Done after the handler is in place, so that no
    // Ctrl-C reaches the default handler in between. The setting is inherited, but the runs have
    // consoles of their own (or none), which a Ctrl-C in this console does not reach.
    SetConsoleCtrlHandler(nullptr, FALSE);
    s_bCaught.store(true);
    return true;
}

void PlatformReleaseInterrupts() {
    if (!s_bCaught.exchange(false)) return;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    SetEvent(s_hReleased);
}

void* PlatformInterruptHandle() { return s_bCaught.load() ? s_hInterrupt : nullptr; }

void PlatformResetInterruptHandle() {
    if (s_hInterrupt != nullptr) ResetEvent(s_hInterrupt);
}

int PlatformInterruptCount(int* pnSignal) {
    const int nCount = s_nCount.load();
    if (pnSignal != nullptr) *pnSignal = s_nFirstSignal.load();
    return nCount;
}
