// Debug trace and assertion. Both report on standard error and let the caller go on:
// they mark programming errors without stopping the program.
#pragma once

/// Writes the printf-style message to standard error.
void ClasslibTrace(const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/// Reports a failed assertion naming the source file and line on standard error.
void ClasslibAssertFailed(const char* pszFile, int nLine);

#define TRACE(...) ClasslibTrace(__VA_ARGS__)
#define ASSERT(f) ((f) ? (void)0 : ClasslibAssertFailed(__FILE__, __LINE__))
