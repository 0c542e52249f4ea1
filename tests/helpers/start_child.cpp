// Test helper (Windows): starts a copy of itself that only sleeps, writes that child's
// process id to the file argv[1], then sleeps too (ten minutes, far longer than any test
// waits). Run as "start_child sleep" it is that child.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string strArg = argv[1];
    if (strArg != "sleep") {
        char szExe[MAX_PATH];
        const DWORD nLength = GetModuleFileNameA(nullptr, szExe, MAX_PATH);
        if (nLength == 0 || nLength == MAX_PATH) return 3;
        std::string strCommand = "\"" + std::string(szExe) + "\" sleep";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return 4;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);

        // Written beside and then renamed, so the test never reads half a number.
        const std::string strPart = strArg + ".part";
        std::FILE* pFile = std::fopen(strPart.c_str(), "w");
        if (pFile == nullptr) return 5;
        std::fprintf(pFile, "%lu\n", static_cast<unsigned long>(info.dwProcessId));
        if (std::fclose(pFile) != 0) return 5;
        if (!MoveFileExA(strPart.c_str(), strArg.c_str(), MOVEFILE_REPLACE_EXISTING)) return 6;
    }
    Sleep(10 * 60 * 1000);
    return 0;
}
