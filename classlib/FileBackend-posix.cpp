// The file backend on POSIX systems: plain descriptors, held under an exclusive
// advisory lock (flock) from open to close in place of Windows' share modes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <new>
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

/// A directory is no file to read or write; anything else that is not a regular file is no
/// file on disk.
bool FailNotRegular(Error* pError, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Fail(pError, CFileException::accessDenied, EISDIR);
    return Fail(pError, CFileException::badPath, EINVAL);
}

/// Whether pszPath still names the file that st describes.
bool StillNamed(const struct stat& st, const char* pszPath) {
    struct stat stNamed;
    return ::stat(pszPath, &stNamed) == 0 && stNamed.st_dev == st.st_dev &&
           stNamed.st_ino == st.st_ino;
}

// How often an open follows a file that was replaced while it was being opened.
constexpr int kMaxOpenTries = 8;

bool LockUnsupported(int nErrno) {
    // A file system without flock support: the file is still usable, only unguarded.
    return nErrno == ENOLCK || nErrno == EOPNOTSUPP || nErrno == EINVAL;
}

}  // namespace

bool Open(const char* pszPath, unsigned int nOpenFlags, bool bRegularOnly, NativeFile* pFile,
          Error* pError) {
    *pFile = kNoFile;
    if (pszPath == nullptr) return Fail(pError, CFileException::badPath, EINVAL);

    // Only regular files wanted: look before opening, for opening a FIFO or a device already
    // acts on it; and open without blocking, for what is there may change in between.
    int nFlags = O_CLOEXEC | (bRegularOnly ? O_NONBLOCK : 0);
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
    struct stat st;
    if (bRegularOnly && ::stat(pszPath, &st) == 0 && !S_ISREG(st.st_mode))
        return FailNotRegular(pError, st);

    const int nLock = LockOperationFor(nOpenFlags);
    for (int nTry = 1;; ++nTry) {
        int fd;
        do {
            fd = ::open(pszPath, nFlags, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            int nErrno = errno;
            // An empty name names nothing: a bad path, as on Windows.
            if (nErrno == ENOENT && (*pszPath == '\0' || !ParentExists(pszPath)))
                return Fail(pError, CFileException::badPath, nErrno);
            return Fail(pError, nErrno);
        }

        if (::fstat(fd, &st) != 0) {
            int nErrno = errno;
            ::close(fd);
            return Fail(pError, nErrno);
        }
        if (S_ISDIR(st.st_mode) || (bRegularOnly && !S_ISREG(st.st_mode))) {
            // Read-only opens succeed on a directory; there is no file to read all the same.
            ::close(fd);
            return FailNotRegular(pError, st);
        }
        // O_NONBLOCK is the only status flag the open set: clearing them all clears it alone.
        if (bRegularOnly && ::fcntl(fd, F_SETFL, 0) != 0) {
            int nErrno = errno;
            ::close(fd);
            return Fail(pError, nErrno);
        }

        if (nLock != 0) {
            int nResult;
            do {
                nResult = ::flock(fd, nLock | LOCK_NB);
            } while (nResult != 0 && errno == EINTR);
            if (nResult != 0 && !LockUnsupported(errno)) {
                int nErrno = errno;
                ::close(fd);
                return Fail(pError, nErrno);
            }
            // A holder that replaced the file let go of the old one only after the new one took
            // its name: a lock won on the old one guards nothing, so open the name again.
            if (nTry < kMaxOpenTries && !StillNamed(st, pszPath)) {
                ::close(fd);
                continue;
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

// ---- Replacing a file's content ----

namespace {

/// Flushes the file's data and size to the disk, retrying after signals.
bool SyncFile(int fd, Error* pError) {
    int nResult;
    do {
        nResult = ::fsync(fd);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0 || Fail(pError, errno);
}

/// Makes a rename in strDirectory durable, as far as the file system can. By then the new
/// content holds the name, so nothing is left to undo whatever this gives.
void SyncDirectory(const std::string& strDirectory) {
    int fd = ::open(strDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

void CloseAndUnlock(int fd) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

/// The file's real name (links resolved) when pszPath still leads to the open file described
/// by st; empty otherwise.
std::string ResolvedName(const struct stat& st, const char* pszPath) {
    char* pszReal = ::realpath(pszPath, nullptr);
    if (pszReal == nullptr) return std::string();
    std::string strReal;
    try {
        strReal = pszReal;
    } catch (const std::bad_alloc&) {
    }
    std::free(pszReal);
    struct stat stNamed;
    if (strReal.empty() || ::stat(strReal.c_str(), &stNamed) != 0 || stNamed.st_dev != st.st_dev ||
        stNamed.st_ino != st.st_ino)
        return std::string();
    return strReal;
}

/// Creates the file that takes the new content beside strTarget, with the original's owner,
/// group and mode, held as nLock says. -1 with errno set when that cannot be done.
int CreateBeside(const std::string& strTarget, const struct stat& st, int nLock,
                 std::string* pstrNewPath) {
    const std::string::size_type nSlash = strTarget.rfind('/');
    // A hidden name of the same directory; cut, so that a long name still fits NAME_MAX.
    std::string strName = strTarget.substr(nSlash + 1).substr(0, 200);
    *pstrNewPath = strTarget.substr(0, nSlash + 1) + "." + strName + ".new-XXXXXX";
    int fd = ::mkostemp(&(*pstrNewPath)[0], O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat stNew;
    bool bOk = ::fstat(fd, &stNew) == 0;
    // The owner first: changing it clears the set-id bits, which the mode then restores.
    if (bOk && (stNew.st_uid != st.st_uid || stNew.st_gid != st.st_gid))
        bOk = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    if (bOk) bOk = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (bOk && nLock != 0) bOk = ::flock(fd, nLock | LOCK_NB) == 0 || LockUnsupported(errno);
    if (!bOk) {
        const int nErrno = errno;
        ::close(fd);
        ::unlink(pstrNewPath->c_str());
        errno = nErrno;
        return -1;
    }
    return fd;
}

// A new file that nobody changed for this long is no writer's at work: what a write-back
// ended outright (killed, a power cut) left beside the file.
constexpr std::time_t kLeftoverAgeSeconds = 60 * 60;

/// Whether pszName is what CreateBeside names a new file for the file whose new files begin
/// with strPrefix: the prefix and mkostemp's six letters or digits.
bool IsNewFileName(const char* pszName, const std::string& strPrefix) {
    if (std::strncmp(pszName, strPrefix.c_str(), strPrefix.size()) != 0) return false;
    const char* pszSuffix = pszName + strPrefix.size();
    int nLength = 0;
    for (char ch; (ch = pszSuffix[nLength]) != '\0'; ++nLength) {
        const bool bLetterOrDigit =
            (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        if (nLength == 6 || !bLetterOrDigit) return false;
    }
    return nLength == 6;
}

/// Removes the new files that earlier replacements of strTarget left beside it and that were
/// last changed more than kLeftoverAgeSeconds ago; strOwn, this replacement's, stays. The
/// caller holds the original's lock, so no writer on this machine is at work on them. What
/// cannot be removed stays: it costs room, nothing else.
void RemoveLeftovers(const std::string& strTarget, const std::string& strOwn) noexcept {
    try {
        const std::string::size_type nSlash = strTarget.rfind('/');
        const std::string strPrefix = "." + strTarget.substr(nSlash + 1).substr(0, 200) + ".new-";
        const std::string strOwnName = strOwn.substr(strOwn.rfind('/') + 1);
        DIR* pDirectory = ::opendir(strTarget.substr(0, nSlash + 1).c_str());
        if (pDirectory == nullptr) return;
        const int fdDirectory = ::dirfd(pDirectory);
        const std::time_t nNow = std::time(nullptr);
        while (const dirent* pEntry = ::readdir(pDirectory)) {
            const char* pszName = pEntry->d_name;
            if (!IsNewFileName(pszName, strPrefix) || strOwnName == pszName) continue;
            struct stat st;
            if (::fstatat(fdDirectory, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && nNow - st.st_mtime > kLeftoverAgeSeconds)
                ::unlinkat(fdDirectory, pszName, 0);
        }
        ::closedir(pDirectory);
    } catch (const std::bad_alloc&) {
    }
}

/// Cuts the file at the current offset unless it ends there already.
bool CutAtOffset(NativeFile file, Error* pError) {
    std::uint64_t nEnd = 0;
    struct stat st;
    if (!GetOffset(file, &nEnd, pError)) return false;
    if (::fstat(DescriptorOf(file), &st) != 0) return Fail(pError, errno);
    return static_cast<std::uint64_t>(st.st_size) == nEnd || SetLength(file, nEnd, pError);
}

/// Reserves nBytes from offset 0, so that writing them cannot run out of room. A failed
/// reservation leaves the file as long as it was.
bool Reserve(int fd, std::uint64_t nBytes, const struct stat& st, Error* pError) {
    if (nBytes == 0) return true;
    if (nBytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return Fail(pError, CFileException::diskFull, EFBIG);
    // Writes stop at the file-size limit even inside the old size: refuse before the first.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        nBytes > static_cast<std::uint64_t>(limit.rlim_cur))
        return Fail(pError, EFBIG);
    int nResult;
    do {
        nResult = ::posix_fallocate(fd, 0, static_cast<off_t>(nBytes));
    } while (nResult == EINTR);
    // A file system that cannot reserve room leaves the rewrite as safe as it ever was.
    if (nResult == 0 || nResult == EOPNOTSUPP || nResult == EINVAL || nResult == ENODEV)
        return true;
    // The emulation of fallocate may have grown the file before it ran out of room.
    while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
    return Fail(pError, nResult);
}

}  // namespace

bool BeginReplace(NativeFile* pFile, const char* pszPath, unsigned int nOpenFlags,
                  std::uint64_t nReserve, Replacement* pReplacement, Error* pError) {
    const int fd = DescriptorOf(*pFile);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(pError, errno);
    try {
        *pReplacement = Replacement();
        pReplacement->hOriginal = *pFile;
        if (S_ISREG(st.st_mode) && st.st_nlink == 1 && pszPath != nullptr)
            pReplacement->strTarget = ResolvedName(st, pszPath);
        if (!pReplacement->strTarget.empty()) {
            pReplacement->strDirectory =
                pReplacement->strTarget.substr(0, pReplacement->strTarget.rfind('/') + 1);
            const int fdNew = CreateBeside(pReplacement->strTarget, st,
                                           LockOperationFor(nOpenFlags), &pReplacement->strNewPath);
            if (fdNew >= 0) {
                *pFile = fdNew;
                RemoveLeftovers(pReplacement->strTarget, pReplacement->strNewPath);
                return true;
            }
            // Without the right to make the file, or to give it the owner, only an in-place
            // rewrite keeps the file as it is; every other failure is a failure.
            if (errno != EACCES && errno != EPERM) return Fail(pError, errno);
        }
    } catch (const std::bad_alloc&) {
        *pReplacement = Replacement();
        return Fail(pError, ENOMEM);
    }
    pReplacement->bInPlace = true;
    if (!Reserve(fd, nReserve, st, pError)) return false;
    return SeekToOffset(*pFile, 0, pError);
}

bool StageReplace(NativeFile file, Error* pError) { return CutAtOffset(file, pError); }

bool RestartReplace(NativeFile file, const Replacement& replacement, std::uint64_t nReserve,
                    Error* pError) {
    if (replacement.bInPlace) {
        struct stat st;
        if (::fstat(DescriptorOf(file), &st) != 0) return Fail(pError, errno);
        if (!Reserve(DescriptorOf(file), nReserve, st, pError)) return false;
    }
    return SeekToOffset(file, 0, pError);
}

bool CommitReplace(NativeFile* pFile, Replacement* pReplacement, Error* pError) {
    const int fd = DescriptorOf(*pFile);
    if (pReplacement->bInPlace) return CutAtOffset(*pFile, pError) && SyncFile(fd, pError);
    // The new content reaches the disk before its name does: a crash leaves old or new.
    bool bPlaced = CutAtOffset(*pFile, pError) && SyncFile(fd, pError);
    if (bPlaced && ::rename(pReplacement->strNewPath.c_str(), pReplacement->strTarget.c_str()) != 0)
        bPlaced = Fail(pError, errno);
    if (!bPlaced) {
        AbortReplace(pFile, pReplacement);
        return false;
    }
    CloseAndUnlock(DescriptorOf(pReplacement->hOriginal));
    pReplacement->hOriginal = kNoFile;
    SyncDirectory(pReplacement->strDirectory);
    return true;
}

void AbortReplace(NativeFile* pFile, Replacement* pReplacement) {
    if (!pReplacement->bInPlace && pReplacement->hOriginal != kNoFile &&
        *pFile != pReplacement->hOriginal) {
        CloseAndUnlock(DescriptorOf(*pFile));
        ::unlink(pReplacement->strNewPath.c_str());
    }
    if (pReplacement->hOriginal != kNoFile) *pFile = pReplacement->hOriginal;
    *pReplacement = Replacement();
}

}  // namespace filebackend
