// Windows: the memory bound and the system's own error texts.
#include "Kernel.h"

#include <cstdint>
#include <string>

std::uint64_t PlatformMemoryLimit() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    // The user part of the address space bounds a 32-bit process below the physical memory.
    return status.ullTotalPhys < status.ullTotalVirtual ? status.ullTotalPhys
                                                        : status.ullTotalVirtual;
}

std::string PlatformErrorText(unsigned long dwError) {
    char szText[512];
    const DWORD dwLength =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(dwError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       szText, static_cast<DWORD>(sizeof szText), nullptr);
    if (dwLength == 0) return "error " + std::to_string(dwError);

    // System messages end in CR LF (some in a blank before it); the caller adds its own end.
    std::string strText(szText, dwLength);
    const std::string::size_type nEnd = strText.find_last_not_of(" \r\n");
    strText.erase(nEnd == std::string::npos ? 0 : nEnd + 1);
    return strText;
}

int PlatformProcessEndSignal(void*) { return 0; }

std::string PlatformSignalName(int nSignal) { return "signal " + std::to_string(nSignal); }
