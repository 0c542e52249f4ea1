// Opening the launcher's own files on Windows. No open of a path waits here (a named pipe
// lives outside the file system, and opening its client end fails at once when the pipe is
// busy); what is left is to refuse what is no file on disk: a directory, which fopen cannot
// open anyway, and a device name such as CON, whose reading would wait for the keyboard.
#include <io.h>

#include <cerrno>
#include <cstring>

#include "Kernel.h"
#include "RegularFile.h"

namespace {

std::FILE* Refuse(REGULAR_REFUSAL refusal, const std::string& strWhat, REGULAR_REFUSAL* pRefusal,
                  std::string* pstrWhat) {
    *pRefusal = refusal;
    *pstrWhat = strWhat;
    return nullptr;
}

}  // namespace

std::FILE* PlatformOpenRegularFile(const std::string& strPath, REGULAR_OPEN how,
                                   REGULAR_REFUSAL* pRefusal, std::string* pstrWhat) {
    const DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(REGULAR_REFUSAL::NotRegular, "a directory", pRefusal, pstrWhat);
    const char* const pszMode =
        how == REGULAR_OPEN::Read ? "rb" : (how == REGULAR_OPEN::Append ? "ab" : "wb");
    std::FILE* pFile = std::fopen(strPath.c_str(), pszMode);
    if (pFile == nullptr) {
        const int nErrno = errno;
        const bool bMissing = nErrno == ENOENT && how == REGULAR_OPEN::Read;
        return Refuse(bMissing ? REGULAR_REFUSAL::Missing : REGULAR_REFUSAL::Failed,
                      std::strerror(nErrno), pRefusal, pstrWhat);
    }
    const DWORD dwType = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))));
    if (dwType != FILE_TYPE_DISK) {
        std::fclose(pFile);
        return Refuse(REGULAR_REFUSAL::NotRegular, dwType == FILE_TYPE_PIPE ? "a FIFO" : "a device",
                      pRefusal, pstrWhat);
    }
    return pFile;
}
