// Windows: inheritable file handles for a run's standard output and error, and the null
// device for its input.
#include "RunOutput.h"

#include <string>

#include "Kernel.h"

namespace {

// The user may watch the file while the run writes it, and a run's output and error may
// name the same file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Checked(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

}  // namespace

void* PlatformOpenRunOutput(const std::string& strPath, bool bAppend,
                            const std::string& strFirstLine) {
    if (!bAppend) {
        // Emptied through a handle of its own: the run's handle can then be one that only
        // appends, which cannot shorten a file.
        const HANDLE hEmpty =
            Checked(CreateFileA(strPath.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (hEmpty == nullptr) return nullptr;
        CloseHandle(hEmpty);
    }
    // Without FILE_WRITE_DATA every write goes to the end of the file, wherever the writer's
    // file pointer is: two handles on one file (output and error, or a retry's output after
    // the first try's) then add to it and never write over each other.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    constexpr DWORD kAppendOnly = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES;
    const HANDLE hFile = Checked(CreateFileA(strPath.c_str(), kAppendOnly, kShareAll, &inherit,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (hFile == nullptr || strFirstLine.empty()) return hFile;
    const std::string strLine = strFirstLine + "\r\n";
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, strLine.data(), static_cast<DWORD>(strLine.size()), &dwWritten,
                   nullptr) ||
        dwWritten != strLine.size()) {
        const DWORD dwError = GetLastError();
        CloseHandle(hFile);
        SetLastError(dwError != ERROR_SUCCESS ? dwError : ERROR_WRITE_FAULT);
        return nullptr;
    }
    return hFile;
}

void* PlatformOpenNullInput() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return Checked(
        CreateFileA("NUL", GENERIC_READ, kShareAll, &inherit, OPEN_EXISTING, 0, nullptr));
}

unsigned long PlatformNoWindowFlags() { return CREATE_NO_WINDOW; }
