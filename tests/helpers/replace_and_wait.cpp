// Test helper (Windows): starts replacing the content of the file argv[1], with part of the new
// content already written, says "ready" on standard output and waits to be ended, so that a
// test can end it in the middle of a write-back.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "StdioFile.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    CStdioFile file;
    if (!file.Open(argv[1], CFile::modeReadWrite | CFile::typeText)) return 3;
    try {
        file.BeginReplace(0);
        // More than the write buffer holds, so that the new file has bytes on the disk.
        const std::string line(99, 'n');
        for (int i = 0; i < 1000; ++i) file.WriteString((line + "\n").c_str());
    } catch (const CFileException& e) {
        std::printf("failed %d %ld\n", e.m_cause, e.m_lOsError);
        return 4;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
