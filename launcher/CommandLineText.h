// A command line built from arguments so that the started program reads them back exactly.
#pragma once

#include <string>
#include <vector>

/// One argument quoted so that the Windows C run time's argument parsing (and our POSIX
/// reader, platform/CommandLine.h SplitCommandLine) reads it back exactly: unchanged when it
/// is not empty and holds no blank, tab, newline, vertical tab or double quote; otherwise in
/// double quotes, each double quote as \" and the backslashes before a quote (or before the
/// closing quote) doubled.
std::string QuoteArgument(const std::string& strArg);

/// The program name as the first field of a command line: in double quotes when it holds a
/// blank or tab or is empty, otherwise unchanged. The program field knows no backslash rule,
/// so a name holding a double quote cannot be given: false then, *pstrField untouched.
bool QuoteProgram(const std::string& strProgram, std::string* pstrField);

/// The whole command line: the program field (args[0]), then each further argument quoted,
/// one blank between. False, *pstrCommandLine untouched, when args is empty or the program
/// cannot be quoted.
bool BuildCommandLine(const std::vector<std::string>& args, std::string* pstrCommandLine);
