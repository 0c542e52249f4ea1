// Notes for the user on standard error.
#include "Note.h"

#include <cstdio>

void NoteOnStderr(const std::string& strPath, const std::string& strText) {
    std::fprintf(stderr, "runmultiproc: %s: %s\n", strPath.c_str(), strText.c_str());
    std::fflush(stderr);
}

void NoteOnStderr(const std::string& strText) {
    std::fprintf(stderr, "runmultiproc: %s\n", strText.c_str());
    std::fflush(stderr);
}
