// The solver input file through a preparation: each run's wavelength staged, the last put in
// place once; a file that cannot be used says so once per run, and each run tries it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "SolverInput.h"
#include "support/RewriteCases.h"
#include "support/TempDir.h"
#include "support/WrittenText.h"

namespace {

namespace fs = std::filesystem;

class SolverInputTest : public ::testing::Test {
protected:
    std::string Path() const { return m_dir.File("solver.inp"); }
    std::string Read() const { return ReadWholeFile(m_dir / "solver.inp"); }

    TempDir m_dir;
};

TEST_F(SolverInputTest, OnlyTheLastRunsWavelengthIsWrittenAndNothingIsLeftBeside) {
    const std::string strOld = "1\n2\n3\n4\n0.5 // wavelength\n6\n";
    WriteWholeFile(m_dir / "solver.inp", strOld);
    testing::internal::CaptureStdout();
    {
        CSolverInput input(Path().c_str());
        for (double fWavelength : {0.4, 0.45, 0.9}) {
            EXPECT_TRUE(input.Prepare(fWavelength));
            EXPECT_EQ(strOld.size(), fs::file_size(Path())) << "a run's content took the name";
        }
        EXPECT_TRUE(input.Finish());
        EXPECT_EQ(AsWritten("1\n2\n3\n4\n0.900000 // wavelength\n6\n"), Read());
        EXPECT_EQ(0u, input.GetWriteFailures());
        WriteWholeFile(m_dir / "solver.inp", "the solver's now\n");
    }  // Finish let the file go: the destruction writes nothing more
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("the solver's now\n", Read());
    EXPECT_EQ(std::set<std::string>{"solver.inp"}, rewritetest::Names(m_dir.path()));
}

TEST_F(SolverInputTest, AFileThatIsNotThereIsTriedAgainForEachRun) {
    testing::internal::CaptureStdout();
    CSolverInput input(Path().c_str());
    EXPECT_TRUE(input.Prepare(0.4));
    EXPECT_TRUE(input.Prepare(0.5));
    // It appears between two runs: the next run writes it.
    WriteWholeFile(m_dir / "solver.inp", "1\n2\n3\n4\n0.5\n");
    EXPECT_TRUE(input.Prepare(0.6));
    EXPECT_TRUE(input.Finish());
    EXPECT_EQ("File not found: " + Path() + "File not found: " + Path(),
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(AsWritten("1\n2\n3\n4\n0.600000\n"), Read());
    EXPECT_EQ(0u, input.GetWriteFailures()) << "a missing file is no failed write";
}

TEST_F(SolverInputTest, AFileOfFewerThanFiveLinesIsNotedOnceAndLeftAsItIs) {
    WriteWholeFile(m_dir / "solver.inp", "1\n2\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CSolverInput input(Path().c_str());
    EXPECT_TRUE(input.Prepare(0.4));
    EXPECT_TRUE(input.Prepare(0.5));
    EXPECT_TRUE(input.Finish());
    EXPECT_EQ(
        "runmultiproc: " + Path() + ": fewer than 5 lines; no wavelength is written into it\n",
        testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("1\n2\n", Read());
    EXPECT_EQ(0u, input.GetWriteFailures());
}

}  // namespace
