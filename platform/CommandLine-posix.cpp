// Splitting a Windows command line into the argv that exec needs.
#include "CommandLine.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// The program name: quotes group, backslashes are plain characters (a path may end in one).
const char* ReadProgram(const char* p, std::string& arg) {
    bool bQuoted = false;
    for (; *p != '\0' && (bQuoted || !IsBlank(*p)); ++p) {
        if (*p == '"')
            bQuoted = !bQuoted;
        else
            arg += *p;
    }
    return p;
}

const char* ReadArgument(const char* p, std::string& arg) {
    bool bQuoted = false;
    while (*p != '\0' && (bQuoted || !IsBlank(*p))) {
        if (*p == '\\') {
            size_t nSlashes = 0;
            while (*p == '\\') {
                ++nSlashes;
                ++p;
            }
            if (*p == '"') {
                arg.append(nSlashes / 2, '\\');
                if (nSlashes % 2 == 1) {
                    arg += '"';
                    ++p;
                }
                // After an even run the quote groups: the loop sees it next.
            } else {
                arg.append(nSlashes, '\\');
            }
        } else if (*p == '"') {
            bQuoted = !bQuoted;
            ++p;
        } else {
            arg += *p++;
        }
    }
    return p;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* pszCommandLine) {
    std::vector<std::string> args;
    if (pszCommandLine == nullptr) return args;
    const char* p = SkipBlanks(pszCommandLine);
    if (*p == '\0') return args;
    args.emplace_back();
    p = ReadProgram(p, args.back());
    for (p = SkipBlanks(p); *p != '\0'; p = SkipBlanks(p)) {
        args.emplace_back();
        p = ReadArgument(p, args.back());
    }
    return args;
}
