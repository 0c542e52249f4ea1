// Staging on POSIX: a symbolic link, or a copy made by the cheapest means both ends offer. A
// clone shares the original's blocks until either side writes; copy_file_range keeps the bytes
// inside the kernel; read/write works between any two file systems.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cassert>
#include <cerrno>
#include <vector>

#include "ErrorText.h"
#include "FileStaging.h"
#include "RegularFile-posix.h"

namespace {

// What a means of copying returns besides 0 (done) and an errno (failed): it is not offered
// between these two files, and the next means goes on from where it stopped (the descriptors'
// offsets have moved by what it copied).
constexpr int kNotOffered = -1;

bool Fail(const std::string& strText, std::string* pstrError) {
    *pstrError = strText;
    return false;
}

std::string NotRegularText(mode_t nMode) {
    if (S_ISDIR(nMode)) return PlatformErrorText(EISDIR);
    return "not a regular file (a FIFO, a socket or a device)";
}

int Clone(int fdSource, int fdDest) {
#ifdef FICLONE
    if (::ioctl(fdDest, FICLONE, fdSource) == 0) return 0;
    // No clones on this file system, or not between these two.
    if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY)
        return kNotOffered;
    return errno;
#else
    (void)fdSource;
    (void)fdDest;
    return kNotOffered;
#endif
}

int CopyInKernel(int fdSource, int fdDest) {
#ifdef __linux__
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    bool bAny = false;
    for (;;) {
        const ssize_t nCopied = ::copy_file_range(fdSource, nullptr, fdDest, nullptr, kChunk, 0);
        if (nCopied > 0) {
            bAny = true;
        } else if (nCopied == 0) {
            // Some file systems hand over nothing of a file that has content (procfs, FUSE);
            // read/write tells an empty file from those.
            return bAny ? 0 : kNotOffered;
        } else if (errno != EINTR) {
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)
                return kNotOffered;
            return errno;
        }
    }
#else
    (void)fdSource;
    (void)fdDest;
    return kNotOffered;
#endif
}

int CopyByReadWrite(int fdSource, int fdDest) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t nRead = ::read(fdSource, buffer.data(), buffer.size());
        if (nRead == 0) return 0;
        if (nRead < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t nWritten =
                ::write(fdDest, buffer.data() + nDone, static_cast<std::size_t>(nRead - nDone));
            if (nWritten < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            nDone += nWritten;
        }
    }
}

}  // namespace

bool PlatformStageLink(const std::string& strTarget, const std::string& strPath, STAGED_AS* pHow,
                       std::string* pstrError) {
    assert(!strTarget.empty() && strTarget[0] == '/' &&
           "a relative target would be taken from the link's own folder");
    // Checked first, for a link to nothing, or to a FIFO, would fail the run only later.
    struct stat st {};
    if (::stat(strTarget.c_str(), &st) != 0) return Fail(PlatformErrorText(errno), pstrError);
    if (!S_ISREG(st.st_mode)) return Fail(NotRegularText(st.st_mode), pstrError);
    if (::symlink(strTarget.c_str(), strPath.c_str()) != 0)
        return Fail(PlatformErrorText(errno), pstrError);
    if (pHow != nullptr) *pHow = STAGED_AS::SymbolicLink;
    return true;
}

bool PlatformStageCopy(const std::string& strSource, const std::string& strPath,
                       std::string* pstrError) {
    mode_t nType = 0;
    int nErrno = 0;
    const int fdSource = OpenRegularDescriptor(strSource.c_str(), O_RDONLY, false, &nType, &nErrno);
    if (fdSource < 0)
        return Fail(nType != 0 ? NotRegularText(nType) : PlatformErrorText(nErrno), pstrError);
    struct stat st {};
    if (::fstat(fdSource, &st) != 0) {
        nErrno = errno;
        ::close(fdSource);
        return Fail(PlatformErrorText(nErrno), pstrError);
    }

    // O_EXCL: an existing file, or a link in its place, is never written through.
    int fdDest;
    do {
        fdDest = ::open(strPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY,
                        S_IRUSR | S_IWUSR);
    } while (fdDest < 0 && errno == EINTR);
    if (fdDest < 0) {
        nErrno = errno;
        ::close(fdSource);
        return Fail(PlatformErrorText(nErrno), pstrError);
    }

    int nResult = Clone(fdSource, fdDest);
    if (nResult == kNotOffered) nResult = CopyInKernel(fdSource, fdDest);
    if (nResult == kNotOffered) nResult = CopyByReadWrite(fdSource, fdDest);
    // Set after the creation, for the umask would have taken bits off the creation's mode.
    if (nResult == 0 && ::fchmod(fdDest, st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
        nResult = errno;
    ::close(fdSource);
    // A network file system may report a failed write only here.
    if (::close(fdDest) != 0 && nResult == 0) nResult = errno;
    if (nResult != 0) {
        ::unlink(strPath.c_str());
        return Fail(PlatformErrorText(static_cast<unsigned long>(nResult)), pstrError);
    }
    return true;
}
