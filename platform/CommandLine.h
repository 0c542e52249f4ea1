// Splitting a Windows command line into arguments (internal to the platform layer).
#pragma once

#include <string>
#include <vector>

/// Splits pszCommandLine as the Windows C run time does: blanks and tabs separate, double
/// quotes group and are removed; 2n backslashes before a quote give n backslashes and the
/// quote groups, 2n+1 give n backslashes and a literal quote; other backslashes are literal.
/// The first argument (the program) knows no backslash rule: quotes only group in it.
/// Null or blank input gives no argument.
std::vector<std::string> SplitCommandLine(const char* pszCommandLine);
