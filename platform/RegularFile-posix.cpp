// Opening the launcher's own files on POSIX: looked at before the open, for opening a device
// already acts on it; opened without blocking, for what the name stands for may change in
// between; and looked at again through the descriptor before anything is read or cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RegularFile-posix.h"
#include "RegularFile.h"

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a special file";
}

int Refuse(mode_t nMode, int nErrno, mode_t* pnMode, int* pnErrno) {
    *pnMode = nMode;
    *pnErrno = nErrno;
    return -1;
}

}  // namespace

int OpenRegularDescriptor(const char* pszPath, int nFlags, bool bEmpty, mode_t* pnMode,
                          int* pnErrno) {
    struct stat st {};
    if (::stat(pszPath, &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Refuse(st.st_mode & S_IFMT, 0, pnMode, pnErrno);
    } else if (errno != ENOENT || !(nFlags & O_CREAT)) {
        return Refuse(0, errno, pnMode, pnErrno);
    }
    int fd;
    do {
        fd = ::open(pszPath, nFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO put there meanwhile fails a writer's open (ENXIO) instead of holding it.
        const int nErrno = errno;
        if (::stat(pszPath, &st) == 0 && !S_ISREG(st.st_mode))
            return Refuse(st.st_mode & S_IFMT, 0, pnMode, pnErrno);
        return Refuse(0, nErrno, pnMode, pnErrno);
    }
    int nErrno = 0;
    if (::fstat(fd, &st) != 0) {
        nErrno = errno;
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refuse(st.st_mode & S_IFMT, 0, pnMode, pnErrno);
    } else if (bEmpty && ::ftruncate(fd, 0) != 0) {
        nErrno = errno;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        // Without effect on a regular file; cleared all the same, as a plain open leaves it.
        nErrno = errno;
    }
    if (nErrno != 0) {
        ::close(fd);
        return Refuse(0, nErrno, pnMode, pnErrno);
    }
    return fd;
}

std::FILE* PlatformOpenRegularFile(const std::string& strPath, REGULAR_OPEN how,
                                   REGULAR_REFUSAL* pRefusal, std::string* pstrWhat) {
    int nFlags = O_RDONLY;
    const char* pszMode = "rb";
    if (how == REGULAR_OPEN::Append) {
        nFlags = O_WRONLY | O_CREAT | O_APPEND;
        pszMode = "ab";
    } else if (how == REGULAR_OPEN::Write) {
        nFlags = O_WRONLY | O_CREAT;
        pszMode = "wb";
    }
    mode_t nMode = 0;
    int nErrno = 0;
    const int fd =
        OpenRegularDescriptor(strPath.c_str(), nFlags, how == REGULAR_OPEN::Write, &nMode, &nErrno);
    std::FILE* pFile = fd >= 0 ? ::fdopen(fd, pszMode) : nullptr;
    if (pFile != nullptr) return pFile;
    if (fd >= 0) {
        nErrno = errno;
        ::close(fd);
    }
    if (nMode != 0) {
        *pRefusal = REGULAR_REFUSAL::NotRegular;
        *pstrWhat = KindOf(nMode);
    } else {
        *pRefusal = nErrno == ENOENT && how == REGULAR_OPEN::Read ? REGULAR_REFUSAL::Missing
                                                                  : REGULAR_REFUSAL::Failed;
        *pstrWhat = std::strerror(nErrno);
    }
    return nullptr;
}
