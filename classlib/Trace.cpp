/*
 * Formats each report and flushes it before the caller resumes.
 */
#include "Trace.h"

#include <cstdarg>
#include <cstdio>

void ClasslibTrace(const char* pszFormat, ...) {
    // vfprintf needs a non-null format.
    if (pszFormat == nullptr) return;
    va_list args;
    va_start(args, pszFormat);
    std::vfprintf(stderr, pszFormat, args);
    va_end(args);
    std::fflush(stderr);
}

void ClasslibAssertFailed(const char* pszFile, int nLine) {
    std::fprintf(stderr, "%s(%d): assertion failed\n", pszFile ? pszFile : "?", nLine);
    std::fflush(stderr);
}
