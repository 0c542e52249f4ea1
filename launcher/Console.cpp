// Standard output and standard error of the launcher.
#include "Console.h"

#include <cstdio>

#include "Progress.h"

namespace {

CProgress* g_pStatusLine = nullptr;

void ClearStatusLine() {
    if (g_pStatusLine != nullptr) g_pStatusLine->Clear();
}

}  // namespace

void SayOnStdout(const std::string& strLine, bool bFlush) {
    ClearStatusLine();
    std::fputs(strLine.c_str(), stdout);
    std::fputc('\n', stdout);
    if (bFlush) std::fflush(stdout);
}

void NoteOnStderr(const std::string& strPath, const std::string& strText) {
    ClearStatusLine();
    std::fprintf(stderr, "runmultiproc: %s: %s\n", strPath.c_str(), strText.c_str());
    std::fflush(stderr);
}

void NoteOnStderr(const std::string& strText) {
    ClearStatusLine();
    std::fprintf(stderr, "runmultiproc: %s\n", strText.c_str());
    std::fflush(stderr);
}

void SetStatusLine(CProgress* pProgress) { g_pStatusLine = pProgress; }
