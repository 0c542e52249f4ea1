// A solver written as a batch file, behind the real launcher on Windows through the example's
// shim (examples/cmd-solver): each run's arguments, its standard output and its exit code
// pass through cmd.exe unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

class CmdSolverTest : public LauncherCase {
protected:
    CmdSolverTest()
        : solverDir_(MakeDir(temp_.path() / "my solver")),
          shimFirst_("PATH", PathWithFirst(solverDir_)) {}

    fs::path solverDir_;  // a blank in it: the shim must quote the batch file's path
    ScopedEnv shimFirst_;
};

TEST_F(CmdSolverTest, BatchFileGetsEachRunsArgumentsOutputAndExitCode) {
    fs::copy_file(CMD_SOLVER_SHIM, solverDir_ / "velmor_tarsin.exe");
    WriteFile(solverDir_ / "velmor_tarsin.cmd",
              "@echo off\r\n"
              ">args_%3.txt echo %1 %2 %3\r\n"
              "echo solved %1\r\n"
              "if \"%1\"==\"0.600000\" exit /b 3\r\n"
              "exit /b 0\r\n");
    WriteSweep("3 0.5 0.6 0.7");

    const RunResult result = RunLauncherWith("--joblog log.txt --output-dir out");

    EXPECT_EQ(1, result.exitCode) << "one run failed\n" << result.out << result.err;
    std::map<std::string, std::string> exitBySeq;
    const std::vector<std::string> log = Lines(Read("log.txt"));
    ASSERT_EQ(4u, log.size()) << Read("log.txt");
    for (size_t i = 1; i < log.size(); ++i) {
        const std::vector<std::string> columns = LogColumns(log[i]);
        ASSERT_EQ(9u, columns.size()) << log[i];
        exitBySeq[columns[0]] = columns[6];
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"1", "0"}, {"2", "3"}, {"3", "0"}}), exitBySeq);

    const char* const expected[][3] = {
        {"-3", "0.500000 0 -3", "1"}, {"-2", "0.600000 0 -2", "2"}, {"-1", "0.700000 0 -1", "3"}};
    for (const auto& run : expected) {
        SCOPED_TRACE(run[1]);
        const std::vector<std::string> args =
            Lines(ReadWholeFile(caseDir_ / (std::string("args_") + run[0] + ".txt")));
        ASSERT_EQ(1u, args.size());
        EXPECT_EQ(run[1], args[0]);
        const std::vector<std::string> out =
            Lines(ReadWholeFile(caseDir_ / "out" / (std::string(run[2]) + ".out")));
        EXPECT_EQ(std::vector<std::string>{"solved " + std::string(run[1]).substr(0, 8)}, out);
    }
}

TEST_F(CmdSolverTest, MissingBatchFileIsNamed) {
    fs::copy_file(CMD_SOLVER_SHIM, solverDir_ / "velmor_tarsin.exe");
    WriteSweep("1 0.5");

    const RunResult result = RunLauncherWith("--joblog log.txt --output-dir out");

    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    const std::string err = ReadWholeFile(caseDir_ / "out" / "1.err");
    EXPECT_NE(std::string::npos, err.find("no batch file")) << err;
    EXPECT_NE(std::string::npos, err.find("velmor_tarsin.cmd")) << err;
}

}  // namespace
