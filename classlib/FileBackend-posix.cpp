// The file backend on POSIX systems: plain descriptors, held under an exclusive
// advisory lock (flock) from open to close in place of Windows' share modes.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "Exceptions.h"
#include "FileBackend.h"
#include "StdioFile.h"

namespace filebackend {

const char* const kTextNewline = "\n";

namespace {

/// The one place that turns errno into a CFileException cause.
int CauseOfErrno(int nErrno) {
    switch (nErrno) {
        case ENOENT:
            return CFileException::fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return CFileException::badPath;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return CFileException::accessDenied;
        case EMFILE:
        case ENFILE:
            return CFileException::tooManyOpenFiles;
        case EWOULDBLOCK:
            return CFileException::sharingViolation;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
        case EFBIG:
            return CFileException::diskFull;
        case EIO:
            return CFileException::hardIO;
        case EBADF:
            return CFileException::invalidFile;
        default:
            return CFileException::genericException;
    }
}

bool Fail(Error* pError, int nErrno) {
    if (pError) *pError = Error{CauseOfErrno(nErrno), nErrno};
    return false;
}

bool Fail(Error* pError, int nCause, int nErrno) {
    if (pError) *pError = Error{nCause, nErrno};
    return false;
}

int DescriptorOf(NativeFile file) { return static_cast<int>(file); }

/// The advisory lock that the share flags ask for; 0 for none.
int LockOperationFor(unsigned int nOpenFlags) {
    switch (nOpenFlags & 0x70u) {
        case CFile::shareDenyNone:
            return 0;
        case CFile::shareDenyWrite:
            return LOCK_SH;
        default:  // compatibility mode, exclusive, deny read: nobody else
            return LOCK_EX;
    }
}

/// Whether the directory part of pszPath exists: a missing file in a missing directory
/// is a bad path, not a missing file, as on Windows.
bool ParentExists(const char* pszPath) {
    std::filesystem::path parent = std::filesystem::path(pszPath).parent_path();
    if (parent.empty()) return true;  // the current directory
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0;
}

bool LockUnsupported(int nErrno) {
    // A file system without flock support: the file is still usable, only unguarded.
    return nErrno == ENOLCK || nErrno == EOPNOTSUPP || nErrno == EINVAL;
}

}  // namespace

bool Open(const char* pszPath, unsigned int nOpenFlags, NativeFile* pFile, Error* pError) {
    *pFile = kNoFile;
    if (pszPath == nullptr) return Fail(pError, CFileException::badPath, EINVAL);

    int nFlags = O_CLOEXEC;
    switch (nOpenFlags & 0x3u) {
        case CFile::modeRead:
            nFlags |= O_RDONLY;
            break;
        case CFile::modeWrite:
            nFlags |= O_WRONLY;
            break;
        case CFile::modeReadWrite:
            nFlags |= O_RDWR;
            break;
        default:
            return Fail(pError, CFileException::genericException, EINVAL);
    }
    // No O_TRUNC here: truncating before the lock is taken would cut a file that
    // another holder has open. The cut follows once the lock is ours.
    if (nOpenFlags & CFile::modeCreate) nFlags |= O_CREAT;

    int fd;
    do {
        fd = ::open(pszPath, nFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int nErrno = errno;
        if (nErrno == ENOENT && !ParentExists(pszPath))
            return Fail(pError, CFileException::badPath, nErrno);
        return Fail(pError, nErrno);
    }

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int nErrno = errno;
        ::close(fd);
        return Fail(pError, nErrno);
    }
    if (S_ISDIR(st.st_mode)) {  // read-only open succeeds on a directory; no file to read
        ::close(fd);
        return Fail(pError, CFileException::accessDenied, EISDIR);
    }

    if (int nLock = LockOperationFor(nOpenFlags)) {
        int nResult;
        do {
            nResult = ::flock(fd, nLock | LOCK_NB);
        } while (nResult != 0 && errno == EINTR);
        if (nResult != 0 && !LockUnsupported(errno)) {
            int nErrno = errno;
            ::close(fd);
            return Fail(pError, nErrno);
        }
    }

    bool bTruncate = (nOpenFlags & CFile::modeCreate) && !(nOpenFlags & CFile::modeNoTruncate);
    if (bTruncate && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        int nErrno = errno;
        ::close(fd);
        return Fail(pError, nErrno);
    }

    *pFile = fd;
    return true;
}

long long Read(NativeFile file, void* pBuffer, std::size_t nCount, Error* pError) {
    ssize_t nRead;
    do {
        nRead = ::read(DescriptorOf(file), pBuffer, nCount);
    } while (nRead < 0 && errno == EINTR);
    if (nRead < 0) {
        Fail(pError, errno);
        return -1;
    }
    return nRead;
}

bool Write(NativeFile file, const void* pBuffer, std::size_t nCount, Error* pError) {
    const char* pch = static_cast<const char*>(pBuffer);
    while (nCount > 0) {
        ssize_t nWritten = ::write(DescriptorOf(file), pch, nCount);
        if (nWritten < 0) {
            if (errno == EINTR) continue;
            return Fail(pError, errno);
        }
        if (nWritten == 0) return Fail(pError, ENOSPC);  // no progress: treat as full
        pch += nWritten;
        nCount -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

bool SeekToOffset(NativeFile file, std::uint64_t nOffset, Error* pError) {
    if (nOffset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return Fail(pError, CFileException::badSeek, EINVAL);
    if (::lseek(DescriptorOf(file), static_cast<off_t>(nOffset), SEEK_SET) < 0)
        return Fail(pError, errno == EINVAL ? CFileException::badSeek : CauseOfErrno(errno), errno);
    return true;
}

bool GetOffset(NativeFile file, std::uint64_t* pOffset, Error* pError) {
    off_t nOffset = ::lseek(DescriptorOf(file), 0, SEEK_CUR);
    if (nOffset < 0) return Fail(pError, CFileException::badSeek, errno);
    *pOffset = static_cast<std::uint64_t>(nOffset);
    return true;
}

bool SetLength(NativeFile file, std::uint64_t nLength, Error* pError) {
    if (nLength > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return Fail(pError, CFileException::diskFull, EFBIG);
    int nResult;
    do {
        nResult = ::ftruncate(DescriptorOf(file), static_cast<off_t>(nLength));
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0) return Fail(pError, errno);
    return true;
}

bool Close(NativeFile file, Error* pError) {
    // Unlock explicitly: a forked child that has not yet run exec shares the
    // descriptor and would otherwise hold the lock on.
    ::flock(DescriptorOf(file), LOCK_UN);
    if (::close(DescriptorOf(file)) != 0 && errno != EINTR) return Fail(pError, errno);
    return true;  // after EINTR the descriptor is gone on Linux: never close twice
}

std::string FullPath(const char* pszPath) {
    if (pszPath == nullptr) return std::string();
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(pszPath, ec);
    if (ec) return pszPath;
    return path.lexically_normal().string();
}

}  // namespace filebackend
