// A solver written as a batch file, behind runmultiproc on Windows. runmultiproc starts its
// solver by a fixed program name ending in .exe, and Windows runs a .cmd only through cmd.exe,
// so a .cmd cannot stand in for the solver by itself. Built or copied under the solver's name
// (velmor_tarsin.exe), this program runs the batch file of the same name beside it
// (velmor_tarsin.cmd) through cmd.exe with the arguments it was given, lets it share its
// console and standard handles, and exits with the batch file's exit code.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

/// The full path of this program; empty when Windows cannot say.
std::string OwnPath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) return path.substr(0, length);
        path.resize(path.size() * 2);
    }
}

/// What follows the program name on a command line, as it stands: the arguments reach the
/// batch file exactly as runmultiproc wrote them.
const char* ArgumentsOf(const char* commandLine) {
    const char* p = commandLine;
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"'; ++p) {
        }
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

/// cmd.exe from the system directory, never one that PATH or the current folder offers.
std::string SystemCmd() {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory) return std::string();
    return std::string(directory, length) + "\\cmd.exe";
}

}  // namespace

int main() {
    const std::string self = OwnPath();
    const size_t nameStart = self.find_last_of("\\/") + 1;
    const size_t dot = self.rfind('.');
    const std::string name = self.substr(nameStart);
    const std::string script =
        (dot != std::string::npos && dot > nameStart ? self.substr(0, dot) : self) + ".cmd";
    if (self.empty() || GetFileAttributesA(script.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "%s: no batch file %s to run\n", name.c_str(), script.c_str());
        return 1;
    }
    const std::string cmd = SystemCmd();
    if (cmd.empty()) {
        std::fprintf(stderr, "%s: the system directory is unknown\n", name.c_str());
        return 1;
    }

    // /s: cmd.exe takes off the outer pair of quotes and runs the rest as typed, so the quoted
    // script path may hold blanks. /d: no AutoRun commands from the registry.
    std::string commandLine =
        "\"" + cmd + "\" /d /s /c \"\"" + script + "\" " + ArgumentsOf(GetCommandLineA()) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Inheriting handles passes on the standard handles that runmultiproc gave this run.
    if (!CreateProcessA(cmd.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "%s: cmd.exe could not start (error %lu)\n", name.c_str(),
                     GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 1;
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
