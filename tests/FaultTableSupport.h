// The fault table: each row a sweep with one thing wrong, run on the real program, and what
// it must say, how it must end and that it loses nothing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace launchertest {

/// A sweep of two wavelengths in which everything is right.
inline const char* const kFaultWavelengths = "2\n0.5 0.6\n";
inline const char* const kFaultControl = "'solver.inp'   // the solver input file\n";
inline const char* const kFaultInput =
    "// solver input\n'case'\n2\n0.040 0.055\n0.532   // wavelength in micrometres\n";

struct FaultRow {
    FaultRow(const char* pszName, std::function<void()> fSetup, std::vector<std::string> aOut,
             std::vector<std::string> aErr, int nExitCode, size_t nRuns,
             bool bRewritesInput = false, std::string strPrefix = std::string())
        : name(pszName),
          setup(std::move(fSetup)),
          out(std::move(aOut)),
          err(std::move(aErr)),
          exitCode(nExitCode),
          runs(nRuns),
          bInputRewritten(bRewritesInput),
          prefix(std::move(strPrefix)) {}

    const char* name;
    /// Changes the sound sweep into the faulty one; runs in the case directory, current.
    std::function<void()> setup;
    /// Expected standard output, line by line in any order (runs end in any order); a line
    /// ending in '*' only has to start with what stands before it. "{ctr}" is the control
    /// file's full path, "{dir}" the case directory's (both here and in err).
    std::vector<std::string> out;
    /// Expected standard error, line by line, in this order.
    std::vector<std::string> err;
    int exitCode;
    size_t runs;
    /// Whether the sweep rewrites the solver input file; every other file must stay byte for
    /// byte as it was.
    bool bInputRewritten;
    /// Put before the program on its command line (a limit, for instance).
    std::string prefix;
};

class FaultTableTest : public LauncherCase {
protected:
    FaultTableTest() : quiet_("VELMOR_STANDIN_QUIET", std::string("1")) {}

    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(caseDir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("result_", 0) == 0 || !entry.is_regular_file()) continue;
            files[fs::relative(entry.path(), caseDir_).generic_string()] =
                ReadWholeFile(entry.path());
        }
        return files;
    }

    static bool Matches(const std::string& expected, const std::string& line) {
        if (!expected.empty() && expected.back() == '*')
            return line.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
        return expected == line;
    }

    static std::vector<std::string> Expand(const std::vector<std::string>& lines) {
        const std::string dir = fs::current_path().string();
        const std::string ctr = (fs::current_path() / "velmor.ctr").string();
        std::vector<std::string> expanded;
        for (std::string line : lines) {
            for (const auto& [key, value] : {std::pair{"{ctr}", ctr}, std::pair{"{dir}", dir}})
                for (auto at = line.find(key); at != std::string::npos; at = line.find(key))
                    line.replace(at, std::string(key).size(), value);
            expanded.push_back(line);
        }
        return expanded;
    }

    /// Runs the row, in a case directory emptied first, and checks every column of it.
    void Check(const FaultRow& row) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : fs::directory_iterator(caseDir_)) fs::remove_all(entry.path());
        // What a row's setup changes in the environment lasts for the row only.
        const ScopedEnv path("PATH", GetEnv("PATH"));
        const ScopedEnv exitCode("VELMOR_STANDIN_EXIT", GetEnv("VELMOR_STANDIN_EXIT"));
        const ScopedEnv signal("VELMOR_STANDIN_SIGNAL", GetEnv("VELMOR_STANDIN_SIGNAL"));
        Write("wavelengths.txt", kFaultWavelengths);
        Write("velmor.ctr", kFaultControl);
        Write("solver.inp", kFaultInput);
        row.setup();
        const std::map<std::string, std::string> before = Snapshot();

        const RunResult result = RunLauncher(row.prefix);

        EXPECT_EQ(row.exitCode, result.exitCode) << result.out << result.err;
        EXPECT_EQ(row.runs, Runs().size());
        const std::vector<std::string> expectedOut = Expand(row.out);
        std::vector<std::string> out = Lines(result.out);
        EXPECT_EQ(expectedOut.size(), out.size()) << result.out;
        for (const std::string& expected : expectedOut) {
            auto it = std::find_if(out.begin(), out.end(), [&](const std::string& line) {
                return Matches(expected, line);
            });
            EXPECT_NE(out.end(), it) << "no line \"" << expected << "\" in:\n" << result.out;
            if (it != out.end()) out.erase(it);
        }
        std::vector<std::string> err;  // the launcher's own lines, not the solvers'
        for (const std::string& line : Lines(result.err))
            if (line.rfind("stand-in solver: ", 0) != 0) err.push_back(line);
        EXPECT_EQ(Expand(row.err), err);

        std::map<std::string, std::string> after = Snapshot();
        if (row.bInputRewritten) {
            EXPECT_NE(before.at("solver.inp"), after.at("solver.inp"));
            after["solver.inp"] = before.at("solver.inp");
        }
        EXPECT_TRUE(before == after) << "a file was lost, changed or left behind";
    }

private:
    ScopedEnv quiet_;
};

}  // namespace launchertest
