// The file backend over the Win32 file API. Text-mode line ends are CR LF; the portable
// CStdioFile above does the conversion, so every call here is binary.
#include "FileBackend.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "StdioFile.h"

namespace filebackend {

const char* const kTextNewline = "\r\n";

namespace {

HANDLE ToHandle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

int CauseOf(DWORD dwError) {
    switch (dwError) {
        case ERROR_FILE_NOT_FOUND:
            return CFileException::fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return CFileException::badPath;
        case ERROR_TOO_MANY_OPEN_FILES:
            return CFileException::tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_NETWORK_ACCESS_DENIED:
            return CFileException::accessDenied;
        case ERROR_INVALID_HANDLE:
            return CFileException::invalidFile;
        case ERROR_CURRENT_DIRECTORY:
            return CFileException::removeCurrentDir;
        case ERROR_CANNOT_MAKE:
            return CFileException::directoryFull;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_SEEK:
            return CFileException::badSeek;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_SECTOR_NOT_FOUND:
            return CFileException::hardIO;
        case ERROR_SHARING_VIOLATION:
            return CFileException::sharingViolation;
        case ERROR_LOCK_VIOLATION:
            return CFileException::lockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return CFileException::diskFull;
        case ERROR_HANDLE_EOF:
            return CFileException::endOfFile;
        default:
            return CFileException::genericException;
    }
}

bool Fail(Error* pError, DWORD dwError) {
    if (pError) {
        pError->nCause = CauseOf(dwError);
        pError->lOsError = static_cast<long>(dwError);
    }
    return false;
}

bool FailLast(Error* pError) { return Fail(pError, GetLastError()); }

// ReadFile and WriteFile take a 32-bit count; larger requests go in pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

bool SetPointer(HANDLE hFile, std::int64_t nDistance, DWORD dwMethod, std::uint64_t* pNewPos,
                Error* pError) {
    LARGE_INTEGER distance;
    distance.QuadPart = nDistance;
    LARGE_INTEGER newPos;
    if (!SetFilePointerEx(hFile, distance, &newPos, dwMethod)) return FailLast(pError);
    if (pNewPos) *pNewPos = static_cast<std::uint64_t>(newPos.QuadPart);
    return true;
}

bool FitsOffset(std::uint64_t nValue) {
    return nValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

bool Open(const char* pszPath, unsigned int nOpenFlags, NativeFile* pFile, Error* pError) {
    *pFile = kNoFile;
    if (pszPath == nullptr) return Fail(pError, ERROR_INVALID_NAME);

    DWORD dwAccess = 0;
    switch (nOpenFlags & 0x3u) {
        case CFile::modeRead:
            dwAccess = GENERIC_READ;
            break;
        case CFile::modeWrite:
            dwAccess = GENERIC_WRITE;
            break;
        case CFile::modeReadWrite:
            dwAccess = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            return Fail(pError, ERROR_INVALID_PARAMETER);
    }

    // Without a share flag (compatibility or exclusive mode) the file is ours alone until
    // Close, so a second opener, in this process or another, fails with a sharing violation.
    DWORD dwShare = 0;
    switch (nOpenFlags & 0x70u) {
        case CFile::shareDenyWrite:
            dwShare = FILE_SHARE_READ;
            break;
        case CFile::shareDenyRead:
            dwShare = FILE_SHARE_WRITE;
            break;
        case CFile::shareDenyNone:
            dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            break;
    }

    DWORD dwDisposition = OPEN_EXISTING;
    if (nOpenFlags & CFile::modeCreate)
        dwDisposition = (nOpenFlags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    // No security attributes: the handle is not inherited, so no solver keeps a file open.
    HANDLE hFile = CreateFileA(pszPath, dwAccess, dwShare, nullptr, dwDisposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return FailLast(pError);

    *pFile = reinterpret_cast<NativeFile>(hFile);
    return true;
}

long long Read(NativeFile file, void* pBuffer, std::size_t nCount, Error* pError) {
    auto* pOut = static_cast<char*>(pBuffer);
    std::size_t nTotal = 0;
    while (nTotal < nCount) {
        const std::size_t nChunk = (nCount - nTotal < kMaxChunk) ? nCount - nTotal : kMaxChunk;
        DWORD dwRead = 0;
        if (!ReadFile(ToHandle(file), pOut + nTotal, static_cast<DWORD>(nChunk), &dwRead,
                      nullptr)) {
            const DWORD dwError = GetLastError();
            if (dwError == ERROR_HANDLE_EOF || dwError == ERROR_BROKEN_PIPE) break;
            Fail(pError, dwError);
            return -1;
        }
        nTotal += dwRead;
        if (dwRead < nChunk) break;  // end of file
    }
    return static_cast<long long>(nTotal);
}

bool Write(NativeFile file, const void* pBuffer, std::size_t nCount, Error* pError) {
    const auto* pIn = static_cast<const char*>(pBuffer);
    std::size_t nTotal = 0;
    while (nTotal < nCount) {
        const std::size_t nChunk = (nCount - nTotal < kMaxChunk) ? nCount - nTotal : kMaxChunk;
        DWORD dwWritten = 0;
        if (!WriteFile(ToHandle(file), pIn + nTotal, static_cast<DWORD>(nChunk), &dwWritten,
                       nullptr))
            return FailLast(pError);
        // A write that takes nothing would loop for ever; Windows reports a full disk so.
        if (dwWritten == 0) return Fail(pError, ERROR_DISK_FULL);
        nTotal += dwWritten;
    }
    return true;
}

bool SeekToOffset(NativeFile file, std::uint64_t nOffset, Error* pError) {
    if (!FitsOffset(nOffset)) return Fail(pError, ERROR_NEGATIVE_SEEK);
    return SetPointer(ToHandle(file), static_cast<std::int64_t>(nOffset), FILE_BEGIN, nullptr,
                      pError);
}

bool GetOffset(NativeFile file, std::uint64_t* pOffset, Error* pError) {
    return SetPointer(ToHandle(file), 0, FILE_CURRENT, pOffset, pError);
}

bool SetLength(NativeFile file, std::uint64_t nLength, Error* pError) {
    if (!FitsOffset(nLength)) return Fail(pError, ERROR_NEGATIVE_SEEK);
    // SetEndOfFile cuts at the file pointer; put it back afterwards so that, as with
    // ftruncate, setting the length does not move the position.
    const HANDLE hFile = ToHandle(file);
    std::uint64_t nPosition = 0;
    if (!SetPointer(hFile, 0, FILE_CURRENT, &nPosition, pError)) return false;
    if (!SetPointer(hFile, static_cast<std::int64_t>(nLength), FILE_BEGIN, nullptr, pError))
        return false;
    if (!SetEndOfFile(hFile)) {
        const DWORD dwError = GetLastError();
        SetPointer(hFile, static_cast<std::int64_t>(nPosition), FILE_BEGIN, nullptr, nullptr);
        return Fail(pError, dwError);
    }
    return SetPointer(hFile, static_cast<std::int64_t>(nPosition), FILE_BEGIN, nullptr, pError);
}

bool Close(NativeFile file, Error* pError) {
    if (!CloseHandle(ToHandle(file))) return FailLast(pError);
    return true;
}

std::string FullPath(const char* pszPath) {
    if (pszPath == nullptr) return std::string();
    // The first call tells the size needed; the path may change between calls, so retry.
    std::vector<char> buffer(MAX_PATH);
    for (int nTry = 0; nTry < 4; ++nTry) {
        const DWORD dwLength =
            GetFullPathNameA(pszPath, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (dwLength == 0) break;
        if (dwLength < buffer.size()) return std::string(buffer.data(), dwLength);
        buffer.resize(dwLength);
    }
    return pszPath;
}

}  // namespace filebackend
