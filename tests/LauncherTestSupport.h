// What the launcher's tests share beside the temporary directory of TempDir.h: files,
// the environment, the current directory, and running a program with its output caught
// in files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/StartPastWineGlitch.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include "Kernel.h"
#else
#include <sys/wait.h>
#endif

namespace launchertest {

namespace fs = std::filesystem;

/// Makes dir the current directory for its lifetime.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~ScopedCurrentDir() {
        std::error_code ec;
        fs::current_path(previous_, ec);
    }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    fs::path previous_;
};

inline std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

inline void SetEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

/// Sets an environment variable (or removes it, given nullopt) for its lifetime; child
/// processes started meanwhile inherit it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : name_(name), previous_(GetEnv(name)) {
        SetEnv(name, value);
    }
    ~ScopedEnv() { SetEnv(name_.c_str(), previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

/// PATH with dir in front of what it held.
inline std::string PathWithFirst(const fs::path& dir) {
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    const std::optional<std::string> path = GetEnv("PATH");
    return dir.string() + (path ? separator + *path : std::string());
}

inline void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

/// The lines of a text, without their line ends (CR LF or LF).
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

/// What a finished program left behind.
struct RunResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;    // its standard output
    std::string err;    // its standard error
};

#ifdef _WIN32
namespace detail {

/// A file the child writes its output into; inheritable, and open to the test's reading.
inline HANDLE CreateOutputFile(const fs::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Wine's start glitch (testsupport::kWineStartGlitch) can also strike a run the launcher
/// starts, which it then reports with the error's text. No behaviour of ours is shown by such
/// a sweep, so the line printed here lets the Wine test runner (tests/wine-run-test.sh, which
/// looks for this text) run that test once more.
constexpr const char* kProcessStartGlitchMark = "runmultiproc-tests: process start glitch: ";

/// Whether the launcher's output says that one of its runs failed to start in that way.
inline bool ReportsProcessStartGlitch(const std::string& launcherOut) {
    for (size_t at = launcherOut.find("cannot start "); at != std::string::npos;
         at = launcherOut.find("cannot start ", at + 1)) {
        const size_t end = launcherOut.find('\n', at);
        if (launcherOut.substr(at, end - at).find(": Internal error.") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace detail

/// Starts a command line with the test's standard input and its output into these
/// (inheritable) handles; false with GetLastError set when it cannot be started.
inline bool StartWithOutput(std::string command, HANDLE hOut, HANDLE hErr,
                            PROCESS_INFORMATION* pInfo) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hOut;
    startup.hStdError = hErr;
    return CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, pInfo) != FALSE;
}
#endif

/// Runs program (with args after it; on POSIX also with prefix, e.g. "taskset -c 0", before
/// it) in the current directory, its output caught in files of outputDir. On POSIX the
/// system's shell runs the line; on Windows the program is started directly, so that no
/// command processor stands between the test and the program (Wine's cmd has been seen to
/// fail now and then to find a program that is there).
inline RunResult RunProgram(const fs::path& program, const fs::path& outputDir,
                            const std::string& prefix = std::string(),
                            const std::string& args = std::string()) {
    const fs::path outFile = outputDir / "program-stdout.txt";
    const fs::path errFile = outputDir / "program-stderr.txt";
    RunResult result;
#ifdef _WIN32
    if (!prefix.empty()) ADD_FAILURE() << "no command prefix on Windows: " << prefix;
    const std::string command = '"' + program.string() + '"' + (args.empty() ? "" : " ") + args;
    const HANDLE hOut = detail::CreateOutputFile(outFile);
    const HANDLE hErr = detail::CreateOutputFile(errFile);
    if (hOut == INVALID_HANDLE_VALUE || hErr == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create the output files in " << outputDir;
    } else {
        PROCESS_INFORMATION info{};
        if (!testsupport::StartPastWineGlitch(
                [&] { return StartWithOutput(command, hOut, hErr, &info); })) {
            ADD_FAILURE() << "cannot start " << command << ": error " << GetLastError();
        } else {
            DWORD dwExit = 0;
            WaitForSingleObject(info.hProcess, INFINITE);
            GetExitCodeProcess(info.hProcess, &dwExit);
            result.exitCode = static_cast<int>(dwExit);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
    }
    if (hOut != INVALID_HANDLE_VALUE) CloseHandle(hOut);
    if (hErr != INVALID_HANDLE_VALUE) CloseHandle(hErr);
#else
    const std::string command = prefix + (prefix.empty() ? "" : " ") + '"' + program.string() +
                                '"' + (args.empty() ? "" : " ") + args + " > \"" +
                                outFile.string() + "\" 2> \"" + errFile.string() + '"';
    const int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
#endif
    result.out = ReadWholeFile(outFile);
    result.err = ReadWholeFile(errFile);
#ifdef _WIN32
    if (detail::ReportsProcessStartGlitch(result.out))
        std::cout << detail::kProcessStartGlitchMark << command << std::endl;
#endif
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return result;
}

}  // namespace launchertest
