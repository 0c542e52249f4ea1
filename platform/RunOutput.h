// Standard handles of a run: files for its output, the null device for its input.
#pragma once

#include <string>

/// Opens path for a run's standard output or error: created when missing, emptied first
/// unless bAppend; then strFirstLine, when not empty, is written at its end with the system's
/// line end (a retry's line that sets it apart from the earlier tries). The handle can be given
/// to CreateProcessA in STARTUPINFOA with STARTF_USESTDHANDLES (on Windows it is inheritable:
/// close it as soon as the process exists, so that no later run inherits it). Null
/// (GetLastError set) on failure; on POSIX a path that is no regular file is refused without
/// waiting: a directory with EISDIR, a FIFO (which would hold the open until someone reads
/// it), a socket or a device with PLATFORM_ERROR_OUTPUT_NOT_REGULAR.
void* PlatformOpenRunOutput(const std::string& strPath, bool bAppend,
                            const std::string& strFirstLine = std::string());

/// GetLastError's code for a run's output file that is there but no regular file.
constexpr unsigned long PLATFORM_ERROR_OUTPUT_NOT_REGULAR = 0x20000002ul;

/// The null device, readable, as a run's standard input; null (GetLastError set) on failure.
void* PlatformOpenNullInput();

/// Creation flags for a run whose standard handles are files: CREATE_NO_WINDOW on Windows
/// (no console window, and no share in the launcher's console), none on POSIX.
unsigned long PlatformNoWindowFlags();
