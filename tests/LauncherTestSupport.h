// What the launcher's tests share beside the temporary directory of TempDir.h: files,
// the environment, the current directory, and running a program with its output caught
// in files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

#ifndef _WIN32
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

/// Runs program (with prefix, e.g. "taskset -c 0", before it, and args after it) in the
/// current directory through the system's command processor, its output caught in files of
/// outputDir.
inline RunResult RunProgram(const fs::path& program, const fs::path& outputDir,
                            const std::string& prefix = std::string(),
                            const std::string& args = std::string()) {
    const fs::path outFile = outputDir / "program-stdout.txt";
    const fs::path errFile = outputDir / "program-stderr.txt";
    std::string command = prefix + (prefix.empty() ? "" : " ") + '"' + program.string() + '"' +
                          (args.empty() ? "" : " ") + args + " > \"" + outFile.string() +
                          "\" 2> \"" + errFile.string() + '"';
#ifdef _WIN32
    // cmd /c drops the outer quotes of a line that starts with one.
    command = '"' + command + '"';
#endif
    const int status = std::system(command.c_str());
    RunResult result;
#ifdef _WIN32
    result.exitCode = status;
#else
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
#endif
    result.out = ReadWholeFile(outFile);
    result.err = ReadWholeFile(errFile);
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return result;
}

}  // namespace launchertest
