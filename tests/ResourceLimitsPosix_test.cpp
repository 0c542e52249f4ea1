// The launcher's own limits on POSIX, on the real program: more runs at once than its
// starter's soft limit of open files allows, and a file-size limit below the solver input
// file; the solvers see the limits and signals they would have had without the launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "FaultTableSupport.h"

namespace {

using namespace launchertest;

bool HavePrlimit() { return std::system("prlimit --version > /dev/null 2>&1") == 0; }

// The values one key takes in the result files of dir, with how many runs had each.
std::map<std::string, int> FieldValues(const fs::path& dir, const std::string& key) {
    std::map<std::string, int> values;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("result_", 0) == 0)
            ++values[Field(Lines(ReadWholeFile(entry.path())), key).value_or("(none)")];
    return values;
}

std::string Wavelengths(int nCount) {
    std::string text = std::to_string(nCount) + "\n";
    for (int i = 0; i < nCount; ++i) text += std::to_string(1000 + i) + "\n";
    return text;
}

class ResourceLimitsPosixTest : public LauncherCase {
protected:
    ResourceLimitsPosixTest()
        : quiet_("VELMOR_STANDIN_QUIET", std::string("1")),
          markStart_("VELMOR_STANDIN_MARK_START", std::nullopt),
          gate_("VELMOR_STANDIN_GATE", std::nullopt) {}
    ScopedEnv quiet_, markStart_, gate_;
};

TEST_F(ResourceLimitsPosixTest, MoreRunsAtOnceThanTheStartersSoftLimitOfOpenFiles) {
    if (!HavePrlimit()) GTEST_SKIP() << "no prlimit";
    constexpr int kRuns = 100;
    WriteSweep(Wavelengths(kRuns));
    // Every run is held until all have started, so that all of them are running at once.
    const fs::path gate = temp_.path() / "gate";
    const ScopedEnv markStart("VELMOR_STANDIN_MARK_START", std::string("1"));
    const ScopedEnv holdRuns("VELMOR_STANDIN_GATE", gate.string());
    std::future<RunResult> launcher = std::async(std::launch::async, [this] {
        return RunProgram(fs::path(RUNMULTIPROC_EXE), outputDir_,
                          "prlimit --nofile=64:", "-j " + std::to_string(kRuns));
    });
    // Until every run has started, or one could not start (its line shows the launcher's
    // output as it goes), or the launcher has ended.
    const fs::path launcherOut = outputDir_ / "program-stdout.txt";
    while (PidsIn(caseDir_, "started_").size() < static_cast<size_t>(kRuns) &&
           ReadWholeFile(launcherOut).find("cannot start") == std::string::npos &&
           launcher.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    WriteFile(gate, "");
    const RunResult result = launcher.get();

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(LauncherLines(result.out).empty()) << result.out;
    EXPECT_EQ(static_cast<size_t>(kRuns), Runs().size());
    // Each solver has the limit the launcher was started with, not the launcher's raised one.
    EXPECT_EQ((std::map<std::string, int>{{"64", kRuns}}),
              FieldValues(caseDir_, "open_files_limit"));
}

TEST_F(ResourceLimitsPosixTest, AFileSizeLimitFailsTheRewriteInsteadOfEndingTheLauncher) {
    if (!HavePrlimit()) GTEST_SKIP() << "no prlimit";
    // 70 KB of solver input under a limit of 40 blocks (40,960 bytes), as a cluster may set.
    std::string input = kFaultInput;
    while (input.size() < 70'000) input += "0.5    // filler line of the case\n";
    const struct {
        const char* name;
        const char* prefix;
        const char* solverSees;  // SIGXFSZ in the solvers
    } cases[] = {
        {"SIGXFSZ as the system has it", "prlimit --fsize=40960", "default"},
        // A starter's wish is kept: the solvers inherit it as they would without us.
        {"SIGXFSZ ignored by the launcher's starter",
         "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=40960 \"$0\"'", "ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveResults();
        WriteSweep("2 0.5 0.6");
        Write("solver.inp", input);

        const RunResult result = RunLauncher(c.prefix);

        // Not ended by SIGXFSZ (a shell shows that as 153): the rewrites failed and said so,
        // and the runs ran. How the failed writes count in the exit code is not this test's.
        EXPECT_NE(153, result.exitCode) << result.out << result.err;
        EXPECT_NE(-1, result.exitCode);
        EXPECT_EQ(2u, CountOf(result.out, "Write Error")) << result.out;
        EXPECT_EQ(input, Read("solver.inp")) << "the solver input file was changed";
        EXPECT_EQ(2u, Runs().size());
        EXPECT_EQ((std::map<std::string, int>{{c.solverSees, 2}}),
                  FieldValues(caseDir_, "sigxfsz"));
    }
}

}  // namespace
