// The file backend over the Win32 file API. Text-mode line ends are CR LF; the portable
// CStdioFile above does the conversion, so every call here is binary.
//
// How a file's content is replaced. The new content goes to a new file beside the original,
// created with CREATE_NEW, held with the original's share mode and marked for deletion at once,
// so that a failure, or the end of the process at any moment, removes it. At the commit it is
// flushed, unmarked and renamed over the original through its own handle
// (SetFileInformationByHandle: FileRenameInfoEx with POSIX semantics where the system has them,
// FileRenameInfo elsewhere). Windows renames over a file only when every handle to it shares
// delete access, and sharing it would let other programs rename or delete a parameter file
// while it is held; so the original keeps share mode 0 and is closed just before the rename.
// The new content is held throughout; the old content is unheld for that moment only, and a
// program that opens it then makes the rename fail: a failed write-back, the old content kept.
// MoveFileEx and ReplaceFile would have to open the new file by name, which its share mode
// refuses, and the new content would then be unheld at its name for a moment.
#include "FileBackend.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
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

bool Fail(Error* pError, int nCause, DWORD dwError) {
    if (pError) {
        pError->nCause = nCause;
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

/// The access rights that the open flags ask for; false for an unknown access mode.
bool AccessFor(unsigned int nOpenFlags, DWORD* pdwAccess) {
    switch (nOpenFlags & 0x3u) {
        case CFile::modeRead:
            *pdwAccess = GENERIC_READ;
            return true;
        case CFile::modeWrite:
            *pdwAccess = GENERIC_WRITE;
            return true;
        case CFile::modeReadWrite:
            *pdwAccess = GENERIC_READ | GENERIC_WRITE;
            return true;
        default:
            return false;
    }
}

/// The share mode that the open flags ask for. Without a share flag (compatibility or
/// exclusive mode) the file is ours alone until Close, so a second opener, in this process or
/// another, fails with a sharing violation.
DWORD ShareFor(unsigned int nOpenFlags) {
    switch (nOpenFlags & 0x70u) {
        case CFile::shareDenyWrite:
            return FILE_SHARE_READ;
        case CFile::shareDenyRead:
            return FILE_SHARE_WRITE;
        case CFile::shareDenyNone:
            return FILE_SHARE_READ | FILE_SHARE_WRITE;
        default:
            return 0;
    }
}

bool StartsWithNoCase(const std::string& str, const char* pszPrefix) {
    const std::size_t nLength = std::strlen(pszPrefix);
    if (str.size() < nLength) return false;
    for (std::size_t i = 0; i < nLength; ++i)
        if (std::tolower(static_cast<unsigned char>(str[i])) !=
            std::tolower(static_cast<unsigned char>(pszPrefix[i])))
            return false;
    return true;
}

/// Whether a full path (as GetFullPathName gives it) names a device rather than a file: DOS
/// device names (NUL, CON, COM1) come back as \\.\NUL and the like, and behind \\.\ or
/// \\?\ only a drive, UNC or volume path leads to a file (\\.\pipe\x, \\.\C: do not).
bool NamesDevice(const std::string& strFullPath) {
    if (!StartsWithNoCase(strFullPath, "\\\\.\\") && !StartsWithNoCase(strFullPath, "\\\\?\\"))
        return false;
    const std::string strRest = strFullPath.substr(4);
    if (strRest.size() >= 3 && std::isalpha(static_cast<unsigned char>(strRest[0])) &&
        strRest[1] == ':' && strRest[2] == '\\')
        return false;
    if (StartsWithNoCase(strRest, "UNC\\")) return false;
    return !(StartsWithNoCase(strRest, "Volume{") && strRest.find("}\\") != std::string::npos);
}

}  // namespace

bool Open(const char* pszPath, unsigned int nOpenFlags, bool bRegularOnly, NativeFile* pFile,
          Error* pError) {
    *pFile = kNoFile;
    if (pszPath == nullptr) return Fail(pError, ERROR_INVALID_NAME);

    DWORD dwAccess = 0;
    if (!AccessFor(nOpenFlags, &dwAccess)) return Fail(pError, ERROR_INVALID_PARAMETER);
    // A device is refused by its name, before it is opened: opening a pipe would connect to
    // its server, and a pipe without one would pass for a missing file.
    if (bRegularOnly && NamesDevice(FullPath(pszPath)))
        return Fail(pError, CFileException::badPath, ERROR_BAD_PATHNAME);

    DWORD dwDisposition = OPEN_EXISTING;
    if (nOpenFlags & CFile::modeCreate)
        dwDisposition = (nOpenFlags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    // No security attributes: the handle is not inherited, so no solver keeps a file open.
    // A directory never opens here: CreateFile opens one only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE hFile = CreateFileA(pszPath, dwAccess, ShareFor(nOpenFlags), nullptr, dwDisposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return FailLast(pError);
    // Whatever device got past its name (through a link, say) shows in the handle's type.
    if (bRegularOnly && GetFileType(hFile) != FILE_TYPE_DISK) {
        CloseHandle(hFile);
        return Fail(pError, CFileException::badPath, ERROR_BAD_PATHNAME);
    }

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

// ---- Replacing a file's content ----

namespace {

// FileRenameInfoEx, which not every SDK's headers declare (MinGW's only for a version number
// that no Windows has).
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// What a new file takes over from the original besides its content, security and creation time.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/// The open file's name with every link resolved (a \\?\ path); empty when the system
/// cannot tell.
std::wstring FinalPath(HANDLE hFile) {
    std::wstring strPath(MAX_PATH, L'\0');
    for (int nTry = 0; nTry < 4; ++nTry) {
        const DWORD dwLength =
            GetFinalPathNameByHandleW(hFile, &strPath[0], static_cast<DWORD>(strPath.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (dwLength == 0) break;
        if (dwLength < strPath.size()) {
            strPath.resize(dwLength);
            return strPath;
        }
        strPath.resize(dwLength);  // the size needed, terminator included
    }
    return std::wstring();
}

/// strWide as UTF-8; false for a name that is no valid UTF-16 (it would not come back).
bool ToUtf8(const std::wstring& strWide, std::string* pstrUtf8) {
    pstrUtf8->clear();
    if (strWide.empty()) return true;
    const int nWide = static_cast<int>(strWide.size());
    const int nBytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, strWide.data(), nWide,
                                           nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return false;
    pstrUtf8->resize(static_cast<std::size_t>(nBytes));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, strWide.data(), nWide,
                               &(*pstrUtf8)[0], nBytes, nullptr, nullptr) == nBytes;
}

std::wstring FromUtf8(const std::string& strUtf8) {
    if (strUtf8.empty()) return std::wstring();
    const int nBytes = static_cast<int>(strUtf8.size());
    const int nWide = MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), nBytes, nullptr, 0);
    if (nWide <= 0) return std::wstring();
    std::wstring strWide(static_cast<std::size_t>(nWide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), nBytes, &strWide[0], nWide);
    return strWide;
}

std::wstring Hex8(std::uint32_t nValue) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring str(8, L'0');
    for (int i = 7; i >= 0; --i, nValue >>= 4)
        str[static_cast<std::size_t>(i)] = kDigits[nValue & 0xFu];
    return str;
}

/// Sets or clears the mark that deletes the file when its last handle closes.
bool MarkForDeletion(HANDLE hFile, bool bDelete) {
    FILE_DISPOSITION_INFO info = {static_cast<BOOLEAN>(bDelete)};
    return SetFileInformationByHandle(hFile, FileDispositionInfo, &info, sizeof info) != FALSE;
}

/// Closes and removes the new file; by name when the mark cannot be set.
void Discard(HANDLE hNew, const std::string& strNewPath) {
    const bool bMarked = MarkForDeletion(hNew, true);
    CloseHandle(hNew);
    if (bMarked) return;
    try {
        DeleteFileW(FromUtf8(strNewPath).c_str());
    } catch (const std::bad_alloc&) {
    }
}

/// The parts si names of the file's security descriptor; empty when the file system keeps
/// none (FAT) or it cannot be read.
std::vector<char> SecurityOf(HANDLE hFile, SECURITY_INFORMATION si) {
    DWORD dwNeeded = 0;
    GetKernelObjectSecurity(hFile, si, nullptr, 0, &dwNeeded);
    if (dwNeeded == 0) return std::vector<char>();
    std::vector<char> descriptor(dwNeeded);
    if (!GetKernelObjectSecurity(hFile, si, descriptor.data(), dwNeeded, &dwNeeded))
        return std::vector<char>();
    return descriptor;
}

/// Gives hNew the original's access control list, as the permission bits are kept on POSIX.
/// ERROR_INVALID_OWNER when the two have different owners: giving a file away takes a
/// privilege.
DWORD KeepSecurity(HANDLE hOriginal, HANDLE hNew) {
    std::vector<char> original =
        SecurityOf(hOriginal, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if (original.empty()) return ERROR_SUCCESS;
    std::vector<char> created = SecurityOf(hNew, OWNER_SECURITY_INFORMATION);
    PSID pOwner = nullptr;
    PSID pNewOwner = nullptr;
    BOOL bDefaulted = FALSE;
    GetSecurityDescriptorOwner(original.data(), &pOwner, &bDefaulted);
    if (!created.empty()) GetSecurityDescriptorOwner(created.data(), &pNewOwner, &bDefaulted);
    if (pOwner != nullptr && (pNewOwner == nullptr || !EqualSid(pOwner, pNewOwner)))
        return ERROR_INVALID_OWNER;
    if (!SetKernelObjectSecurity(hNew, DACL_SECURITY_INFORMATION, original.data()))
        return GetLastError();
    return ERROR_SUCCESS;
}

/// Creates the file that takes the new content beside strTarget: marked for deletion, with
/// the original's attributes, security and creation time, held with dwShare. Sets
/// *pstrNewPath; INVALID_HANDLE_VALUE with *pdwError when that cannot be done, and
/// *pbInPlaceInstead when the reason is that no file there can be what the original is (no
/// right to create one, or to give it the original's owner, security or time), so that only
/// an in-place rewrite keeps the file as it is.
HANDLE CreateBeside(HANDLE hOriginal, const BY_HANDLE_FILE_INFORMATION& info,
                    const std::wstring& strTarget, DWORD dwShare, std::string* pstrNewPath,
                    DWORD* pdwError, bool* pbInPlaceInstead) {
    const std::wstring::size_type nSlash = strTarget.rfind(L'\\');
    const std::wstring strDirectory = strTarget.substr(0, nSlash + 1);
    // Cut, so that a long name still fits the 255 characters of a name.
    const std::wstring strName = strTarget.substr(nSlash + 1).substr(0, 200);
    DWORD dwAttributes = info.dwFileAttributes & kKeptAttributes;
    if (dwAttributes == 0) dwAttributes = FILE_ATTRIBUTE_NORMAL;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::uint32_t nSeed =
        static_cast<std::uint32_t>(counter.QuadPart) ^ (GetCurrentProcessId() << 16);

    *pdwError = ERROR_FILE_EXISTS;
    *pbInPlaceInstead = false;
    for (std::uint32_t nTry = 0; nTry < 100 && *pdwError == ERROR_FILE_EXISTS; ++nTry) {
        const std::wstring strNew =
            strDirectory + L"." + strName + L".new-" + Hex8(nSeed + nTry * 7919u);
        std::string strNewUtf8;
        if (!ToUtf8(strNew, &strNewUtf8)) {
            *pdwError = ERROR_NO_UNICODE_TRANSLATION;
            break;
        }
        const HANDLE hNew = CreateFileW(
            strNew.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
            dwShare, nullptr, CREATE_NEW, dwAttributes, nullptr);
        if (hNew == INVALID_HANDLE_VALUE) {
            const DWORD dwError = GetLastError();
            *pdwError = dwError == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : dwError;
            *pbInPlaceInstead = dwError == ERROR_ACCESS_DENIED;
            continue;
        }
        // Marked at once: from here on a failure, or the end of the process, removes it.
        if (!MarkForDeletion(hNew, true)) {
            *pdwError = GetLastError();
            *pbInPlaceInstead = true;  // a file system that cannot promise to remove it
            CloseHandle(hNew);
            DeleteFileW(strNew.c_str());
            break;
        }
        try {
            *pdwError = KeepSecurity(hOriginal, hNew);
        } catch (const std::bad_alloc&) {
            *pdwError = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (*pdwError == ERROR_SUCCESS &&
            !SetFileTime(hNew, &info.ftCreationTime, nullptr, nullptr))
            *pdwError = GetLastError();
        if (*pdwError != ERROR_SUCCESS) {
            *pbInPlaceInstead = *pdwError != ERROR_NOT_ENOUGH_MEMORY;
            CloseHandle(hNew);
            break;
        }
        pstrNewPath->swap(strNewUtf8);
        return hNew;
    }
    return INVALID_HANDLE_VALUE;
}

// A new file that nobody wrote to for an hour (in 100 ns units) is no writer's at work: what a
// crash or a power cut left beside the file, for a killed program's new file is removed by
// its mark.
constexpr ULONGLONG kLeftoverAge = 60ull * 60 * 10'000'000;

ULONGLONG Ticks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

/// Whether pszName is what CreateBeside names a new file for the file whose new files begin
/// with strPrefix: the prefix and eight hexadecimal digits.
bool IsNewFileName(const wchar_t* pszName, const std::wstring& strPrefix) {
    const std::size_t nPrefix = strPrefix.size();
    if (std::wcslen(pszName) != nPrefix + 8 || _wcsnicmp(pszName, strPrefix.c_str(), nPrefix) != 0)
        return false;
    for (const wchar_t* pch = pszName + nPrefix; *pch != L'\0'; ++pch)
        if (!((*pch >= L'0' && *pch <= L'9') || (*pch >= L'a' && *pch <= L'f'))) return false;
    return true;
}

/// Removes the new files that earlier replacements of strTarget left beside it and that were
/// last written more than kLeftoverAge ago; strOwn, this replacement's, stays. A writer at
/// work holds its new file without sharing delete access, so that one stays in any case; so
/// does whatever cannot be removed: it costs room, nothing else.
void RemoveLeftovers(const std::wstring& strTarget, const std::wstring& strOwn) noexcept {
    try {
        const std::wstring::size_type nSlash = strTarget.rfind(L'\\');
        const std::wstring strDirectory = strTarget.substr(0, nSlash + 1);
        const std::wstring strPrefix =
            L"." + strTarget.substr(nSlash + 1).substr(0, 200) + L".new-";
        const std::wstring strOwnName = strOwn.substr(strOwn.rfind(L'\\') + 1);
        WIN32_FIND_DATAW data;
        const HANDLE hFind =
            FindFirstFileExW((strDirectory + strPrefix + L"*").c_str(), FindExInfoBasic, &data,
                             FindExSearchNameMatch, nullptr, 0);
        if (hFind == INVALID_HANDLE_VALUE) return;
        FILETIME ftNow;
        GetSystemTimeAsFileTime(&ftNow);
        do {
            const bool bFile = !(data.dwFileAttributes &
                                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
            if (bFile && IsNewFileName(data.cFileName, strPrefix) &&
                _wcsicmp(data.cFileName, strOwnName.c_str()) != 0 &&
                Ticks(data.ftLastWriteTime) + kLeftoverAge < Ticks(ftNow))
                DeleteFileW((strDirectory + data.cFileName).c_str());
        } while (FindNextFileW(hFind, &data));
        FindClose(hFind);
    } catch (const std::bad_alloc&) {
    }
}

/// Cuts the file at the current offset unless it ends there already.
bool CutAtOffset(NativeFile file, Error* pError) {
    std::uint64_t nEnd = 0;
    LARGE_INTEGER size;
    if (!GetOffset(file, &nEnd, pError)) return false;
    if (!GetFileSizeEx(ToHandle(file), &size)) return FailLast(pError);
    return static_cast<std::uint64_t>(size.QuadPart) == nEnd || SetLength(file, nEnd, pError);
}

/// Extends the file with zeros to nBytes, so that writing that many bytes from the start
/// needs no more room; on failure the file keeps its old size. Zeros rather than
/// SetEndOfFile alone, which some file systems (Wine's, on Linux) turn into a sparse extension
/// that reserves nothing. strDirectory: where to ask for the free room; empty to skip that.
bool Reserve(NativeFile file, std::uint64_t nOldSize, std::uint64_t nBytes,
             const std::wstring& strDirectory, Error* pError) {
    if (nBytes <= nOldSize) return true;  // overwriting takes no more room
    if (!FitsOffset(nBytes)) return Fail(pError, ERROR_DISK_FULL);
    // More than the disk has fails at once, not after filling it.
    ULARGE_INTEGER nFree;
    if (!strDirectory.empty() &&
        GetDiskFreeSpaceExW(strDirectory.c_str(), &nFree, nullptr, nullptr) &&
        nBytes - nOldSize > nFree.QuadPart)
        return Fail(pError, ERROR_DISK_FULL);
    static const char kZeros[64 * 1024] = {};
    bool bReserved = SeekToOffset(file, nOldSize, pError);
    for (std::uint64_t nAt = nOldSize; bReserved && nAt < nBytes;) {
        const std::size_t nChunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, nBytes - nAt));
        bReserved = Write(file, kZeros, nChunk, pError);
        nAt += nChunk;
    }
    if (!bReserved) SetLength(file, nOldSize, nullptr);  // no tail of zeros after the old text
    return bReserved;
}

/// Renames the open file hNew over the file named in rename (a FILE_RENAME_INFO with the
/// target's name), with POSIX semantics where the file system has them: then a file that
/// another program (an indexer, a virus scanner) has open while sharing delete access is
/// replaced too.
bool RenameOver(HANDLE hNew, FILE_RENAME_INFO* pRename, DWORD dwSize) {
    pRename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    if (SetFileInformationByHandle(hNew, kFileRenameInfoEx, pRename, dwSize)) return true;
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_INVALID_PARAMETER && dwError != ERROR_NOT_SUPPORTED &&
        dwError != ERROR_INVALID_FUNCTION && dwError != ERROR_CALL_NOT_IMPLEMENTED)
        return false;
    pRename->Flags = 0;
    pRename->ReplaceIfExists = TRUE;
    return SetFileInformationByHandle(hNew, FileRenameInfo, pRename, dwSize) != FALSE;
}

}  // namespace

bool BeginReplace(NativeFile* pFile, const char* /*pszPath*/, unsigned int nOpenFlags,
                  std::uint64_t nReserve, Replacement* pReplacement, Error* pError) {
    const HANDLE hOriginal = ToHandle(*pFile);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(hOriginal, &info)) return FailLast(pError);
    std::wstring strDirectory;
    try {
        *pReplacement = Replacement();
        pReplacement->hOriginal = *pFile;
        pReplacement->nOpenFlags = nOpenFlags;
        // The handle, not the path it was opened by, tells the name: with links resolved, so
        // that a symbolic link stays a link and the file it leads to gets the new content.
        const std::wstring strTarget = FinalPath(hOriginal);
        strDirectory = strTarget.substr(0, strTarget.rfind(L'\\') + 1);
        // A new file would leave a hard-linked file's other names with the old content.
        if (info.nNumberOfLinks == 1 && !strTarget.empty() &&
            ToUtf8(strTarget, &pReplacement->strTarget)) {
            DWORD dwError = ERROR_SUCCESS;
            bool bInPlaceInstead = false;
            const HANDLE hNew = CreateBeside(hOriginal, info, strTarget, ShareFor(nOpenFlags),
                                             &pReplacement->strNewPath, &dwError, &bInPlaceInstead);
            if (hNew != INVALID_HANDLE_VALUE) {
                *pFile = reinterpret_cast<NativeFile>(hNew);
                RemoveLeftovers(strTarget, FromUtf8(pReplacement->strNewPath));
                return true;
            }
            if (!bInPlaceInstead) {
                *pReplacement = Replacement();
                return Fail(pError, dwError);
            }
        }
    } catch (const std::bad_alloc&) {
        *pReplacement = Replacement();
        return Fail(pError, ERROR_NOT_ENOUGH_MEMORY);
    }
    pReplacement->bInPlace = true;
    const std::uint64_t nSize =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (!Reserve(*pFile, nSize, nReserve, strDirectory, pError)) return false;
    return SeekToOffset(*pFile, 0, pError);
}

bool StageReplace(NativeFile file, Error* pError) { return CutAtOffset(file, pError); }

bool RestartReplace(NativeFile file, const Replacement& replacement, std::uint64_t nReserve,
                    Error* pError) {
    if (replacement.bInPlace) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(ToHandle(file), &size)) return FailLast(pError);
        if (!Reserve(file, static_cast<std::uint64_t>(size.QuadPart), nReserve, std::wstring(),
                     pError))
            return false;
    }
    return SeekToOffset(file, 0, pError);
}

bool CommitReplace(NativeFile* pFile, Replacement* pReplacement, Error* pError) {
    const HANDLE hNew = ToHandle(*pFile);
    if (pReplacement->bInPlace) {
        std::uint64_t nEnd = 0;
        if (!GetOffset(*pFile, &nEnd, pError) || !SetLength(*pFile, nEnd, pError)) return false;
        return FlushFileBuffers(hNew) || FailLast(pError);
    }
    // Everything that can run out of memory comes before the original is let go.
    std::vector<char> rename;
    DWORD dwError = ERROR_SUCCESS;
    try {
        const std::wstring strTarget = FromUtf8(pReplacement->strTarget);
        const std::size_t nNameBytes = strTarget.size() * sizeof(wchar_t);
        rename.resize(sizeof(FILE_RENAME_INFO) + nNameBytes);
        auto* pRename = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
        pRename->RootDirectory = nullptr;
        pRename->FileNameLength = static_cast<DWORD>(nNameBytes);
        std::memcpy(pRename->FileName, strTarget.c_str(), nNameBytes + sizeof(wchar_t));
    } catch (const std::bad_alloc&) {
        dwError = ERROR_NOT_ENOUGH_MEMORY;
    }
    // A new content written over a longer one ends where it was written up to.
    Error cutError{};
    if (dwError == ERROR_SUCCESS && !CutAtOffset(*pFile, &cutError))
        dwError = static_cast<DWORD>(cutError.lOsError);
    // The new content reaches the disk before its name does: a crash leaves old or new. The
    // mark goes last, so that only a crash in the moment before the rename could leave the file.
    if (dwError == ERROR_SUCCESS && (!FlushFileBuffers(hNew) || !MarkForDeletion(hNew, false)))
        dwError = GetLastError();
    if (dwError != ERROR_SUCCESS) {
        AbortReplace(pFile, pReplacement);
        return Fail(pError, dwError);
    }

    auto* pRename = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    CloseHandle(ToHandle(pReplacement->hOriginal));  // see the top of this file
    pReplacement->hOriginal = kNoFile;
    if (!RenameOver(hNew, pRename, static_cast<DWORD>(rename.size()))) {
        dwError = GetLastError();
        Discard(hNew, pReplacement->strNewPath);
        // Hold the original again, as it was opened, but never truncate it.
        DWORD dwAccess = GENERIC_READ;
        AccessFor(pReplacement->nOpenFlags, &dwAccess);
        const HANDLE hAgain =
            CreateFileW(pRename->FileName, dwAccess, ShareFor(pReplacement->nOpenFlags), nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        *pFile = hAgain == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(hAgain);
        *pReplacement = Replacement();
        return Fail(pError, dwError);
    }
    *pReplacement = Replacement();
    return true;
}

void AbortReplace(NativeFile* pFile, Replacement* pReplacement) {
    if (!pReplacement->bInPlace && pReplacement->hOriginal != kNoFile &&
        *pFile != pReplacement->hOriginal)
        Discard(ToHandle(*pFile), pReplacement->strNewPath);
    if (pReplacement->hOriginal != kNoFile) *pFile = pReplacement->hOriginal;
    *pReplacement = Replacement();
}

}  // namespace filebackend
