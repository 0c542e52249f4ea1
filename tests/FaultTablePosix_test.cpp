// The fault table's rows that need POSIX: permissions, FIFOs, signals, a file-size limit and
// a full file system.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FaultTableSupport.h"
#include "support/SmallTmpfs.h"

namespace {

using namespace launchertest;

bool Root() { return geteuid() == 0; }

void WriteHere(const char* name, const std::string& content) { WriteFile(name, content); }

/// Filler lines like those of a real solver input, about 40 bytes each.
std::string LargeInput(int nLines) {
    std::string text = kFaultInput;
    for (int i = 0; i < nLines; ++i)
        text += std::to_string(i) + ".5    // filler line " + std::to_string(i) + " of the case\n";
    return text;
}

TEST_F(FaultTableTest, ControlFileWithoutReadPermission) {
    if (Root()) GTEST_SKIP() << "root reads any file; the row with a directory covers it";
    Check({"mode 000",
           [] { fs::permissions("velmor.ctr", fs::perms::none); },
           {"Read Error {ctr}File not found: File not found: "},
           {},
           0,
           2});
    fs::permissions(caseDir_ / "velmor.ctr", fs::perms::owner_all);
}

TEST_F(FaultTableTest, SolverInputFileOnPosix) {
    const FaultRow fifo{"a FIFO with nobody at the other end",
                        [] {
                            fs::remove("solver.inp");
                            ASSERT_EQ(0, mkfifo("solver.inp", 0600));
                        },
                        {"Read Error solver.inpRead Error solver.inp"},
                        {},
                        0,
                        2};
    Check(fifo);

    if (Root()) {
        // Root may write it: it is rewritten and stays read-only.
        Check({"read-only",
               [] { fs::permissions("solver.inp", fs::perms::owner_read | fs::perms::group_read); },
               {},
               {},
               0,
               2,
               true});
        struct stat st;
        ASSERT_EQ(0, stat((caseDir_ / "solver.inp").c_str(), &st));
        EXPECT_EQ(0440u, st.st_mode & 07777);
    } else {
        Check({"read-only",
               [] { fs::permissions("solver.inp", fs::perms::owner_read | fs::perms::group_read); },
               {"Read Error solver.inpRead Error solver.inp"},
               {},
               0,
               2});
    }
}

TEST_F(FaultTableTest, SolverEndedBySignal) {
    Check({"crashes",
           [] { SetEnv("VELMOR_STANDIN_SIGNAL", std::string("11")); },
           {"velmor_tarsin.exe 0.600000 0 -1: ended by signal 11 (SIGSEGV)",
            "velmor_tarsin.exe 0.500000 0 -2: ended by signal 11 (SIGSEGV)", "2 of 2 runs failed"},
           {},
           1,
           2,
           true});
}

TEST_F(FaultTableTest, WriteBackPastAFileSizeLimitKeepsTheOldContent) {
    if (std::system("prlimit --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
    // 20,000 bytes, with SIGXFSZ ignored (an ignored signal stays ignored across exec), so that
    // the limit shows as a failed write.
    Check({"a solver input file of 82 KB under a limit of 20,000 bytes",
           [] { WriteHere("solver.inp", LargeInput(2000)); },
           {"Write Error{dir}/solver.inpWrite Error{dir}/solver.inp"},
           {},
           0,
           2,
           false,
           "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=20000 \"$0\"'"});
}

TEST_F(FaultTableTest, WriteBackOnAFullDiskKeepsTheOldContent) {
    const fs::path disk = temp_.path() / "disk";
    SmallTmpfs tmpfs(disk, "64k");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Why();
    const std::string input = LargeInput(1000);
    const fs::path path = disk / "solver.inp";
    Check({"a solver input file of 40 KB on a full tmpfs of 64 KB",
           [&] {
               WriteHere("velmor.ctr", "'" + path.string() + "'\n");
               WriteFile(path, input);
               ASSERT_TRUE(FillUp(disk));
           },
           {"Write Error" + path.string() + "Write Error" + path.string()},
           {},
           0,
           2});
    EXPECT_TRUE(ReadWholeFile(path) == input) << "the old content was not kept";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.insert(entry.path().filename());
    EXPECT_EQ((std::set<std::string>{"filler", "solver.inp"}), names);
}

}  // namespace
