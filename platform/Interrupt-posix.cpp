// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP counted by a handler that writes a byte into
// a pipe of its own (the self-pipe), whose read end the wait polls beside the runs.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <new>

#include "HandleTable-posix.h"
#include "Interrupt.h"
#include "InterruptSignals-posix.h"
#include "Kernel.h"

namespace {

// Lock-free, so the handler may touch them.
std::atomic<int> g_nCount{0};
std::atomic<int> g_nFirstSignal{0};
int g_anPipe[2] = {-1, -1};
HANDLE g_hInterrupt = nullptr;
bool g_abCaught[std::size(kInterruptSignals)] = {};
struct sigaction g_aPrevious[std::size(kInterruptSignals)];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void OnInterrupt(int nSignal) {
    const int nSavedErrno = errno;
    int nNone = 0;
    g_nFirstSignal.compare_exchange_strong(nNone, nSignal);
    g_nCount.fetch_add(1);
    // A full pipe is signalled already: the byte is not needed.
    const char chByte = 1;
    ssize_t nWritten = write(g_anPipe[1], &chByte, 1);
    (void)nWritten;
    errno = nSavedErrno;
}

bool MakePipe() {
    if (g_anPipe[0] >= 0) return true;
    if (pipe2(g_anPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return false;
    }
    try {
        g_hInterrupt = RegisterHandle(new EventHandle(g_anPipe[0]));
    } catch (const std::bad_alloc&) {
        close(g_anPipe[0]);
        close(g_anPipe[1]);
        g_anPipe[0] = g_anPipe[1] = -1;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

}  // namespace

bool PlatformCatchInterrupts() {
    if (!MakePipe()) return false;
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        if (g_abCaught[i]) continue;
        struct sigaction previous {};
        if (sigaction(kInterruptSignals[i], nullptr, &previous) != 0) continue;
        // Ignored by whoever started us (nohup, a background job of a shell without job
        // control): it stays ignored, as that starter asked.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // Restarted calls: an interrupt must not make a file write fail halfway.
        action.sa_flags = SA_RESTART;
        if (sigaction(kInterruptSignals[i], &action, &g_aPrevious[i]) == 0) g_abCaught[i] = true;
    }
    return true;
}

void PlatformReleaseInterrupts() {
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        if (!g_abCaught[i]) continue;
        sigaction(kInterruptSignals[i], &g_aPrevious[i], nullptr);
        g_abCaught[i] = false;
    }
}

void* PlatformInterruptHandle() { return g_hInterrupt; }

void PlatformResetInterruptHandle() {
    if (g_anPipe[0] < 0) return;
    char achBytes[64];
    while (read(g_anPipe[0], achBytes, sizeof achBytes) > 0) {
    }
}

int PlatformInterruptCount(int* pnSignal) {
    if (pnSignal != nullptr) *pnSignal = g_nFirstSignal.load();
    return g_nCount.load();
}
