// Windows: the system's own error texts.
#include "ErrorText.h"

#include "Kernel.h"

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
