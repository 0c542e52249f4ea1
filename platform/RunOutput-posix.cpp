// A run's standard handles on POSIX: descriptors wrapped as file handles, close-on-exec, so
// that only the child they are given to keeps them (as its 0, 1 or 2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <string>

#include "HandleTable-posix.h"
#include "Kernel.h"
#include "RegularFile-posix.h"
#include "RunOutput.h"

namespace {

void* Wrap(int fd) {
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return nullptr;
    }
    try {
        return RegisterHandle(new FileHandle(fd));
    } catch (const std::bad_alloc&) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace

void* PlatformOpenRunOutput(const std::string& strPath, bool bAppend,
                            const std::string& strFirstLine) {
    // O_APPEND: every write of the run (and of what it starts) lands at the end, whoever
    // shares the descriptor.
    const int nFlags = O_WRONLY | O_CREAT | (bAppend ? O_APPEND : 0);
    mode_t nMode = 0;
    int nErrno = 0;
    const int fd = OpenRegularDescriptor(strPath.c_str(), nFlags, !bAppend, &nMode, &nErrno);
    if (fd < 0) {
        // A directory says so in the system's words, as a plain open would.
        SetLastError(nMode == S_IFDIR ? static_cast<DWORD>(EISDIR)
                     : nMode != 0     ? PLATFORM_ERROR_OUTPUT_NOT_REGULAR
                                      : static_cast<DWORD>(nErrno));
        return nullptr;
    }
    const std::string strLine = strFirstLine.empty() ? std::string() : strFirstLine + "\n";
    for (std::size_t nDone = 0; nDone < strLine.size();) {
        const ssize_t nWritten = write(fd, strLine.data() + nDone, strLine.size() - nDone);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) {
            SetLastError(static_cast<DWORD>(nWritten < 0 ? errno : EIO));
            close(fd);
            return nullptr;
        }
        nDone += static_cast<std::size_t>(nWritten);
    }
    return Wrap(fd);
}

void* PlatformOpenNullInput() { return Wrap(open("/dev/null", O_RDONLY | O_CLOEXEC)); }

unsigned long PlatformNoWindowFlags() { return 0; }
