// The launcher's end-to-end tests: a case directory made current, the stand-in solver
// on PATH, and the result files the solver runs leave behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "LauncherTestSupport.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace launchertest {

/// The launcher's pause before each start.
constexpr long long kLaunchDelayNs = 50'000'000;

/// How much earlier than the system's creation of a solver process its start_ns may lie.
/// Linux shows the creation in clock ticks, which the stand-in solver rounds down; on
/// Windows these tests have always allowed 5 ms.
inline long long StartStampSlackNs() {
#ifdef _WIN32
    return 5'000'000;
#else
    return 1'000'000'000 / sysconf(_SC_CLK_TCK);
#endif
}

/// What one run of the stand-in solver wrote into its result file.
struct SolverRun {
    std::string cmdline;
    std::string program;
    std::string inputLine5;
    long long startNs = 0;  // when the system created the process (see StartStampSlackNs)
    long long endNs = 0;
    long nice = 0;
    std::string slurmStep;  // "<job>.<step>" of the job step it ran in; empty outside one
    std::string slurmNode;  // the node of that step
};

/// The value after "key: " on the line that starts with it, or nullopt.
inline std::optional<std::string> Field(const std::vector<std::string>& lines,
                                        const std::string& key) {
    for (const std::string& line : lines)
        if (line.compare(0, key.size() + 2, key + ": ") == 0) return line.substr(key.size() + 2);
    return std::nullopt;
}

/// The solver runs recorded in dir, in the order they started.
inline std::vector<SolverRun> SolverRuns(const fs::path& dir) {
    std::vector<SolverRun> runs;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("result_", 0) != 0) continue;
        const std::vector<std::string> lines = Lines(ReadWholeFile(entry.path()));
        SolverRun run;
        run.cmdline = Field(lines, "cmdline").value_or("");
        run.program = Field(lines, "program").value_or("");
        run.inputLine5 = Field(lines, "input_line5").value_or("");
        run.startNs = std::stoll(Field(lines, "start_ns").value_or("0"));
        run.endNs = std::stoll(Field(lines, "end_ns").value_or("0"));
        run.nice = std::stol(Field(lines, "nice").value_or("0"));
        run.slurmStep = Field(lines, "slurm_step").value_or("");
        run.slurmNode = Field(lines, "slurm_node").value_or("");
        runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(),
              [](const SolverRun& a, const SolverRun& b) { return a.startNs < b.startNs; });
    return runs;
}

inline std::vector<std::string> CommandLines(const std::vector<SolverRun>& runs) {
    std::vector<std::string> lines;
    for (const SolverRun& run : runs) lines.push_back(run.cmdline);
    return lines;
}

/// The lines of the launcher's standard output that the solvers (sharing it) did not write.
inline std::vector<std::string> LauncherLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(out))
        if (line.rfind("velmor_tarsin.exe: ", 0) != 0 && line.rfind("velmor_dubrak.exe: ", 0) != 0)
            lines.push_back(line);
    return lines;
}

/// A line of the job log split at its tabs; the command, the last column, may hold tabs of its
/// own, so at most nine columns come back.
inline std::vector<std::string> LogColumns(const std::string& line) {
    std::vector<std::string> columns;
    size_t start = 0;
    for (size_t tab; columns.size() < 8 && (tab = line.find('\t', start)) != std::string::npos;
         start = tab + 1)
        columns.push_back(line.substr(start, tab - start));
    columns.push_back(line.substr(start));
    return columns;
}

/// The process ids written into the files "<prefix>....pid" of dir (the stand-in solver's
/// start marks and children).
inline std::vector<long long> PidsIn(const fs::path& dir, const std::string& prefix) {
    std::vector<long long> pids;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".pid")
            pids.push_back(std::stoll(ReadWholeFile(entry.path())));
    }
    return pids;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

/// A temporary case directory, current for the test, with the stand-in solver first on
/// PATH and running nMs milliseconds per job.
class LauncherCase : public ::testing::Test {
protected:
    explicit LauncherCase(int nMs = 100)
        : caseDir_(MakeDir(temp_.path() / "case")),
          outputDir_(MakeDir(temp_.path() / "output")),
          cwd_(caseDir_),
          path_("PATH", PathWithFirst(fs::path(SOLVER_DIR))),
          runTime_("VELMOR_STANDIN_MS", std::to_string(nMs)),
          exitCode_("VELMOR_STANDIN_EXIT", std::nullopt),
          resultDir_("VELMOR_STANDIN_RESULT_DIR", std::nullopt) {}

    static fs::path MakeDir(const fs::path& dir) {
        fs::create_directories(dir);
        return dir;
    }

    void Write(const char* name, const std::string& content) {
        WriteFile(caseDir_ / name, content);
    }
    std::string Read(const char* name) const { return ReadWholeFile(caseDir_ / name); }
    /// A sweep folder of these wavelengths ("<count> <values>"), the control file and a small
    /// solver input file whose fifth line holds the wavelength.
    void WriteSweep(const std::string& wavelengths) {
        Write("wavelengths.txt", wavelengths);
        Write("velmor.ctr", "'solver.inp'\n");
        Write("solver.inp", "1\n2\n3\n4\n0.5 // wavelength\n");
    }

    /// Runs the real program in the case directory.
    RunResult RunLauncher(const std::string& prefix = std::string()) {
        return RunProgram(fs::path(RUNMULTIPROC_EXE), outputDir_, prefix);
    }
    /// Runs the real program with these arguments.
    RunResult RunLauncherWith(const std::string& args) {
        return RunProgram(fs::path(RUNMULTIPROC_EXE), outputDir_, std::string(), args);
    }

    std::vector<SolverRun> Runs() const { return SolverRuns(caseDir_); }

    void RemoveResults() {
        for (const auto& entry : fs::directory_iterator(caseDir_))
            if (entry.path().filename().string().rfind("result_", 0) == 0) fs::remove(entry.path());
    }

    TempDir temp_;
    fs::path caseDir_;
    fs::path outputDir_;
    ScopedCurrentDir cwd_;
    ScopedEnv path_;
    ScopedEnv runTime_;
    ScopedEnv exitCode_;
    ScopedEnv resultDir_;
};

}  // namespace launchertest
