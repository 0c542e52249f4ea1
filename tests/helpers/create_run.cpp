// Test helper (Windows): a launcher that dies while its run runs.
//
//   create_run <file> <command line>
//       Starts the command line as the launcher starts a run (PlatformStartRun, in a console
//       of its own), writes "<process id> <thread id>" of the run to <file> (written beside and
//       renamed, so no reader sees half of it), and then waits ten minutes without ever
//       closing the run, for the test to kill it there. Exit 2: bad arguments; 3: the run could
//       not be started; 4: the file could not be written.
#include <cstdio>
#include <string>

#include "../support/HiddenWindow.h"
#include "ErrorText.h"
#include "Kernel.h"
#include "RunControl.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string strFile = argv[1];
    std::string strCommand;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) strCommand += ' ';
        strCommand += std::string("\"") + argv[i] + "\"";
    }

    STARTUPINFOA startup = testsupport::HiddenWindowStartup();
    PROCESS_INFORMATION info{};
    bool bHeld = false;
    if (!PlatformStartRun(&strCommand[0], false, CREATE_NEW_CONSOLE, &startup, &info, &bHeld)) {
        std::fprintf(stderr, "create_run: %s: %s\n", strCommand.c_str(),
                     PlatformErrorText(GetLastError()).c_str());
        return 3;
    }

    const std::string strPart = strFile + ".part";
    std::FILE* pFile = std::fopen(strPart.c_str(), "w");
    if (pFile == nullptr) return 4;
    std::fprintf(pFile, "%lu %lu\n", static_cast<unsigned long>(info.dwProcessId),
                 static_cast<unsigned long>(info.dwThreadId));
    if (std::fclose(pFile) != 0) return 4;
    if (!MoveFileExA(strPart.c_str(), strFile.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
    Sleep(10 * 60 * 1000);
    return 0;
}
