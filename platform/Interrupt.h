// Interrupts of the launcher, turned into a handle that the wait can wake on: on POSIX
// SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C, Ctrl-Break and the close of its console.
#pragma once

/// From this call on an interrupt does not end the program: it is counted and makes
/// PlatformInterruptHandle() signalled. False (GetLastError set) when that cannot be set up;
/// interrupts then end the program as the system's default does.
bool PlatformCatchInterrupts();

/// Interrupts end the program again; a Windows console close that is waiting for the
/// launcher to finish may then let the system end it.
void PlatformReleaseInterrupts();

/// A handle for WaitForMultipleObjects that is signalled from an interrupt until
/// PlatformResetInterruptHandle(); null while interrupts are not caught.
void* PlatformInterruptHandle();

/// Makes the handle unsignalled until the next interrupt. Call it before
/// PlatformInterruptCount, so that an interrupt in between is not lost.
void PlatformResetInterruptHandle();

/// Interrupts so far; *pnSignal (when not null) gets the first one's signal number: SIGINT
/// (2) for Ctrl-C, 21 for Ctrl-Break, SIGHUP (1) for the close of the console. An
/// interrupt that leaves no time for a grace period (a Windows console close, which the
/// system follows with the end of the process within seconds) counts as two. Safe to call
/// often: it reads two numbers.
int PlatformInterruptCount(int* pnSignal);
