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

/// Most processes the launcher may run at once: the wait's handle limit on Windows, none elsewhere.
unsigned int PlatformMaxWaitHandles();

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
