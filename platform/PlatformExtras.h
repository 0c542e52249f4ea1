// What the launcher needs of the operating system beyond the kernel's own names.
#pragma once

#include <cstdint>
#include <string>

/// Separator between a directory and a file name in a path.
#ifdef _WIN32
constexpr char PLATFORM_PATH_SEPARATOR = '\\';
#else
constexpr char PLATFORM_PATH_SEPARATOR = '/';
#endif

/// Human-readable text for an error code as GetLastError returns it.
std::string PlatformErrorText(unsigned long dwError);

/// Bytes of memory this process can count on: the physical memory, or the address-space limit
/// set for the process when that is smaller. Systems that overcommit promise more than this,
/// so it is the honest bound for what a run may plan to hold.
std::uint64_t PlatformMemoryLimit();

/// The signal that ended an ended process, or 0 when it exited by itself (or still runs, or
/// hProcess is no process handle). Always 0 on Windows, where a crash shows in the exit code.
int PlatformProcessEndSignal(void* hProcess);

/// The usual name of a signal ("SIGSEGV"), or "signal <n>" for one without a known name.
std::string PlatformSignalName(int nSignal);

/// The name of this machine as the job log records it; "localhost" when the system gives none.
std::string PlatformHostName();

/// Creation flags that a run's process needs beside the caller's: CREATE_SUSPENDED on
/// Windows, for the systems where a run joins its job object only after it was created (see
/// PlatformCreateRun); none on POSIX.
unsigned long PlatformRunCreationFlags();

/// Creates a run's process as CreateProcessA does with these arguments (no application name,
/// no security attributes, the launcher's environment and directory; pStartupInfo points at a
/// STARTUPINFOA, pProcessInformation receives the PROCESS_INFORMATION); dwFlags holds the
/// caller's flags and PlatformRunCreationFlags(). On Windows 10 1607 and later the process is
/// created already in a job object of its own and running, so that it never waits on a
/// launcher that may be killed before it lets it go; on older Windows it is created
/// suspended, for PlatformTrackRun; on POSIX it is CreateProcessA. False with GetLastError
/// set when it could not be created.
bool PlatformCreateRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                       void* pStartupInfo, void* pProcessInformation);

/// Takes charge of a run whose process was just created by PlatformCreateRun, or by
/// CreateProcessA with PlatformRunCreationFlags() (pProcessInformation points at its
/// PROCESS_INFORMATION): on Windows the process is in a job object of its own, so that ending
/// the run ends every process it started, and runs; on POSIX nothing is needed. False (with
/// GetLastError set) when that failed; the process has then been ended and its handles closed.
bool PlatformTrackRun(void* pProcessInformation);

/// Whether runs created with PlatformRunCreationFlags() wait, once PlatformTrackRun has taken
/// them, until PlatformReleaseRun lets them go: true for job steps of a Slurm allocation, whose
/// start-up then overlaps the pause before the start; false where a run starts at once.
bool PlatformHoldsRuns();

/// Lets a held run go (pProcessInformation points at its PROCESS_INFORMATION); nothing to do
/// for a run that is not held. False with GetLastError set when it cannot start after all
/// (Slurm did not create its step, or an interrupt came first: ECANCELED); the caller then
/// ends it.
bool PlatformReleaseRun(void* pProcessInformation);

/// Releases what PlatformTrackRun took for the run of hProcess; call it before its handle is
/// closed. Does nothing for a process that was never tracked.
void PlatformUntrackRun(void* hProcess);

/// Asks a run to end so that it can tidy up: SIGTERM on POSIX. False where a console program
/// has no such request (Windows) or the request could not be made: end it with
/// PlatformTerminateRun instead.
bool PlatformRequestRunEnd(void* hProcess);

/// Ends a run for good: on Windows every process of its job object (or the process alone when
/// it was never tracked) with nExitCode as their exit code; on POSIX SIGKILL, so the exit
/// status shows the signal and nExitCode is not used. False with GetLastError set on failure.
bool PlatformTerminateRun(void* hProcess, unsigned long nExitCode);
