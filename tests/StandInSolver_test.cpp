// The stand-in solver (SOLVER_PATH), started as the launcher starts it: by its bare name
// found on PATH, with the four-field command line, in a case directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "ErrorText.h"
#include "Kernel.h"
#include "support/HiddenWindow.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char kPathListSeparator = ';';
void SetEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
#else
const char kPathListSeparator = ':';
void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
#endif

// Sets environment variables for the duration of a test and puts the old values back.
class ScopedEnv {
public:
    void Set(const char* name, const std::string& value) {
        if (m_saved.count(name) == 0) {
            const char* old = std::getenv(name);
            m_saved[name] = old ? old : "";
        }
        SetEnv(name, value);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) SetEnv(name.c_str(), value);
    }

private:
    std::map<std::string, std::string> m_saved;
};

std::map<std::string, std::string> ParseResult(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
        else if (!line.empty() && line.back() == ':')
            fields[line.substr(0, line.size() - 1)] = "";
    }
    return fields;
}

class StandInSolver : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        env.Set("PATH", fs::path(SOLVER_PATH).parent_path().string() + kPathListSeparator +
                            (path ? path : ""));
        env.Set("VELMOR_STANDIN_MS", "150");
        env.Set("VELMOR_STANDIN_EXIT", "3");
        env.Set("VELMOR_STANDIN_RESULT_DIR", "");
    }

    // Runs the solver in the case directory; returns its exit code.
    DWORD Run(const std::string& commandLine) {
        STARTUPINFOA startup = testsupport::HiddenWindowStartup();
        PROCESS_INFORMATION info{};
        std::string buffer = commandLine;
        const std::string directory = dir.path().string();
        beforeStartNs = SteadyNanoseconds();
        const BOOL started = CreateProcessA(nullptr, &buffer[0], nullptr, nullptr, FALSE, 0,
                                            nullptr, directory.c_str(), &startup, &info);
        afterStartNs = SteadyNanoseconds();
        if (!started) {
            ADD_FAILURE() << "cannot start " << commandLine << ": "
                          << PlatformErrorText(GetLastError());
            return 0xDEAD;
        }
        pid = info.dwProcessId;
        HANDLE process = info.hProcess;
        EXPECT_EQ(WaitForMultipleObjects(1, &process, FALSE, 60000), WAIT_OBJECT_0);
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        return code;
    }

    static long long SteadyNanoseconds() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    TempDir dir;
    ScopedEnv env;
    DWORD pid = 0;
    long long beforeStartNs = 0;  // steady clock just before the last Run's CreateProcessA
    long long afterStartNs = 0;   // and just after it returned
};

TEST_F(StandInSolver, WritesItsResultFile) {
    fs::create_directory(dir / "case");
    WriteWholeFile(dir / "velmor.ctr", "\n   'case/solver.inp'  // input file\nrest\n");
    WriteWholeFile(dir / "case" / "solver.inp",
                   "first\n\n  second\nthird\r\n\t \nfourth\n\t0.700000 // wavelength\r\nsixth\n");

    EXPECT_EQ(Run("velmor_tarsin.exe 0.500000 0 -3"), 3u);

    const fs::path resultPath = dir / "result_0.500000_-3.txt";
    ASSERT_TRUE(fs::exists(resultPath)) << "no result file";
    auto result = ParseResult(ReadWholeFile(resultPath));
    EXPECT_EQ(result["cmdline"], "velmor_tarsin.exe 0.500000 0 -3");
    EXPECT_EQ(result["program"], "velmor_tarsin.exe");
    EXPECT_EQ(result["input_line5"], "0.700000 // wavelength");
    EXPECT_EQ(result["pid"], std::to_string(pid));
    EXPECT_FALSE(result["nice"].empty());
    const long long start = std::stoll(result["start_ns"]);
    const long long end = std::stoll(result["end_ns"]);
    EXPECT_GE(end - start, 150LL * 1000 * 1000) << "ran shorter than VELMOR_STANDIN_MS";
    // The start is the system's creation of the process, inside the starter's call, not
    // the solver's own clock in main, which comes later on a busy machine (and mostly
    // after the call returned on an idle one).
    EXPECT_LE(start, afterStartNs) << "start stamped after CreateProcessA returned";
#ifndef _WIN32
    // Linux shows the creation rounded down to a clock tick.
    EXPECT_GE(start, beforeStartNs - 1'000'000'000 / sysconf(_SC_CLK_TCK))
        << "start stamped before CreateProcessA was called";
#endif
    // Only the result itself is left: the temporary file was renamed.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2) << "velmor.ctr and the result file only";
}

TEST_F(StandInSolver, WithoutAnInputFileItStillReportsAndHonoursTheResultDirectory) {
    fs::create_directory(dir / "results");
    env.Set("VELMOR_STANDIN_RESULT_DIR", (dir / "results").string());
    env.Set("VELMOR_STANDIN_EXIT", "0");
    env.Set("VELMOR_STANDIN_MS", "0");

    EXPECT_EQ(Run("velmor_dubrak.exe 1.250000 0 -1"), 0u);

    const fs::path resultPath = dir / "results" / "result_1.250000_-1.txt";
    ASSERT_TRUE(fs::exists(resultPath)) << "no result file in VELMOR_STANDIN_RESULT_DIR";
    auto result = ParseResult(ReadWholeFile(resultPath));
    EXPECT_EQ(result["cmdline"], "velmor_dubrak.exe 1.250000 0 -1");
    EXPECT_EQ(result["program"], "velmor_dubrak.exe");
    EXPECT_EQ(result.count("input_line5"), 1u);
    EXPECT_EQ(result["input_line5"], "");
}

}  // namespace
