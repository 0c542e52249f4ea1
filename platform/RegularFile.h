// Opening a file that the launcher reads or writes itself (the wavelength list, the job log)
// only when it is a regular file, and without waiting: on POSIX a FIFO with nobody at its
// other end holds a plain open for good, and a device acts on being opened.
#pragma once

#include <cstdio>
#include <string>

/// How PlatformOpenRegularFile opens a file, as fopen's binary modes do.
enum class REGULAR_OPEN {
    Read,    // "rb": from the start; the file must exist
    Append,  // "ab": every write at its end; made when missing
    Write,   // "wb": emptied first; made when missing
};

/// Why PlatformOpenRegularFile opened nothing.
enum class REGULAR_REFUSAL {
    Missing,     // nothing has that name (Read only)
    NotRegular,  // a directory, FIFO, socket or device is there; it was left alone
    Failed,      // the open failed otherwise (access denied, no such directory, ...)
};

/// Opens strPath as a binary C stream as how says, only when it names a regular file (or, for
/// Append and Write, nothing yet), and never waits for another process or a device. Null on
/// failure, with *pRefusal set and in *pstrWhat one line without the path: for NotRegular
/// what is there ("a directory", "a FIFO", "a socket", "a device"), else the system's text.
/// A refused file is neither emptied nor changed.
std::FILE* PlatformOpenRegularFile(const std::string& strPath, REGULAR_OPEN how,
                                   REGULAR_REFUSAL* pRefusal, std::string* pstrWhat);
