// Quoting by the rules of the Windows C run time's argument parsing, the rules our POSIX
// reader follows too: a command line built here reads back as the arguments it came from.
#include "CommandLineText.h"

#include <cstddef>
#include <utility>

std::string QuoteArgument(const std::string& strArg) {
    // Newline and vertical tab separate nothing for the C run time; quoted, an argument that
    // holds one still shows where it starts and ends when the line is printed.
    if (!strArg.empty() && strArg.find_first_of(" \t\n\v\"") == std::string::npos) return strArg;
    std::string strQuoted;
    strQuoted.reserve(strArg.size() + 2);
    strQuoted += '"';
    std::size_t nSlashes = 0;  // backslashes held back until the next character shows their rule
    for (const char ch : strArg) {
        if (ch == '\\') {
            ++nSlashes;
            continue;
        }
        // 2n+1 backslashes and a quote read back as n backslashes and the quote; backslashes
        // before anything else are literal.
        strQuoted.append(ch == '"' ? 2 * nSlashes + 1 : nSlashes, '\\');
        strQuoted += ch;
        nSlashes = 0;
    }
    // Before the closing quote, 2n backslashes read back as n and leave the quote closing.
    strQuoted.append(2 * nSlashes, '\\');
    strQuoted += '"';
    return strQuoted;
}

bool QuoteProgram(const std::string& strProgram, std::string* pstrField) {
    if (strProgram.find('"') != std::string::npos) return false;
    if (strProgram.empty() || strProgram.find_first_of(" \t") != std::string::npos)
        *pstrField = '"' + strProgram + '"';
    else
        *pstrField = strProgram;
    return true;
}

bool BuildCommandLine(const std::vector<std::string>& args, std::string* pstrCommandLine) {
    std::string strLine;
    if (args.empty() || !QuoteProgram(args.front(), &strLine)) return false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        strLine += ' ';
        strLine += QuoteArgument(args[i]);
    }
    *pstrCommandLine = std::move(strLine);
    return true;
}
