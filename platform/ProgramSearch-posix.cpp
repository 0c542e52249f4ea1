// Finding a program as execvp does.
#include "ProgramSearch-posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::vector<std::string> ProgramCandidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::string search;
    if (const char* pszPath = getenv("PATH")) {
        search = pszPath;
    } else {
        size_t n = confstr(_CS_PATH, nullptr, 0);
        search.assign(n, '\0');
        if (n > 0) confstr(_CS_PATH, &search[0], n);
        search.resize(search.empty() ? 0 : n - 1);
    }
    std::vector<std::string> candidates;
    size_t start = 0;
    while (true) {
        size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? end : end - start);
        // An empty PATH entry means the current directory, as for execvp.
        candidates.push_back(dir.empty() ? program : dir + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return candidates;
}

// The program that the search finds, as an absolute path. errno as execvp would give it, or 0.
int ResolveProgram(const std::vector<std::string>& candidates, std::string* pstrPath) {
    int nError = ENOENT;
    for (const std::string& candidate : candidates) {
        struct stat info {};
        if (stat(candidate.c_str(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode) || access(candidate.c_str(), X_OK) != 0) {
            nError = EACCES;
            continue;
        }
        *pstrPath = candidate;
        if (candidate[0] != '/') {
            char szHere[4096];
            if (getcwd(szHere, sizeof szHere) == nullptr) return errno;
            *pstrPath = std::string(szHere) + "/" + candidate;
        }
        return 0;
    }
    return nError;
}
