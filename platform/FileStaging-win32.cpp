// Staging on Windows: a hard link where the volume keeps them (a symbolic link needs a
// privilege that most accounts lack), else a copy of the run's own.
#include "ErrorText.h"
#include "FileStaging.h"
#include "Kernel.h"

namespace {

bool Fail(DWORD dwError, std::string* pstrError) {
    *pstrError = PlatformErrorText(dwError);
    return false;
}

// Whether CreateHardLinkA failed for want of hard links here, so that a copy still serves.
bool NoHardLinkHere(DWORD dwError) {
    switch (dwError) {
        case ERROR_NOT_SAME_DEVICE:   // the run's folder is on another volume
        case ERROR_INVALID_FUNCTION:  // a file system without hard links (FAT)
        case ERROR_NOT_SUPPORTED:     // a network share that offers none
        case ERROR_ACCESS_DENIED:     // a share or a file system that refuses them
        case ERROR_TOO_MANY_LINKS:    // the original has as many names as NTFS allows
            return true;
        default:
            return false;
    }
}

}  // namespace

bool PlatformStageLink(const std::string& strTarget, const std::string& strPath, STAGED_AS* pHow,
                       std::string* pstrError) {
    STAGED_AS how = STAGED_AS::HardLink;
    if (!CreateHardLinkA(strPath.c_str(), strTarget.c_str(), nullptr)) {
        const DWORD dwError = GetLastError();
        if (!NoHardLinkHere(dwError)) return Fail(dwError, pstrError);
        if (!PlatformStageCopy(strTarget, strPath, pstrError)) return false;
        how = STAGED_AS::Copy;
    }
    if (pHow != nullptr) *pHow = how;
    return true;
}

bool PlatformStageCopy(const std::string& strSource, const std::string& strPath,
                       std::string* pstrError) {
    // Looked at first, for a failed copy's remains are removed below, and an existing file is
    // no such remains.
    if (GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Fail(ERROR_FILE_EXISTS, pstrError);
    if (CopyFileExA(strSource.c_str(), strPath.c_str(), nullptr, nullptr, nullptr,
                    COPY_FILE_FAIL_IF_EXISTS))
        return true;
    const DWORD dwError = GetLastError();
    // A copy broken off by a full disk may leave what it wrote so far.
    if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS)
        DeleteFileA(strPath.c_str());
    return Fail(dwError, pstrError);
}
