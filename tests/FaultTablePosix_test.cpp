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

// Runs the launcher as an ordinary user when the tests run as root, who may read anything.
std::string AsOrdinaryUser() {
    if (!Root()) return std::string();
    if (std::system("setpriv --version > /dev/null 2>&1") != 0) return "no setpriv";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

TEST_F(FaultTableTest, FilesWithoutPermission) {
    const std::string prefix = AsOrdinaryUser();
    if (prefix == "no setpriv") GTEST_SKIP() << "root reads any file, and there is no setpriv";
    // The ordinary user writes the solvers' results into the case directory.
    fs::permissions(caseDir_, fs::perms::all);
    const auto sweepFilesWritable = [] {
        for (const char* name : {"wavelengths.txt", "velmor.ctr", "solver.inp"})
            fs::permissions(name, fs::perms::all);
    };
    const FaultRow rows[] = {
        {"control file of mode 000",
         [&] {
             sweepFilesWritable();
             fs::permissions("velmor.ctr", fs::perms::none);
         },
         {"Read Error {ctr}Read Error Read Error "},
         {},
         0,
         2,
         false,
         prefix},
        {"read-only solver input file",
         [&] {
             sweepFilesWritable();
             fs::permissions("solver.inp", fs::perms::owner_read | fs::perms::group_read |
                                               fs::perms::others_read);
         },
         {"Read Error solver.inpRead Error solver.inp"},
         {},
         0,
         2,
         false,
         prefix},
    };
    for (const FaultRow& row : rows) Check(row);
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
    Check({"a device that never ends",
           [] { WriteHere("velmor.ctr", "'/dev/zero'\n"); },
           {"Read Error /dev/zeroRead Error /dev/zero"},
           {},
           0,
           2});
    Check({"the control file a FIFO with nobody at the other end",
           [] {
               fs::remove("velmor.ctr");
               ASSERT_EQ(0, mkfifo("velmor.ctr", 0600));
           },
           {"Read Error {ctr}Read Error Read Error "},
           {},
           0,
           2});

    // Whoever may write a read-only file (root) rewrites it, and it stays read-only.
    if (Root()) {
        Check({"read-only, written by root",
               [] { fs::permissions("solver.inp", fs::perms::owner_read | fs::perms::group_read); },
               {},
               {},
               0,
               2,
               true});
        struct stat st;
        ASSERT_EQ(0, stat((caseDir_ / "solver.inp").c_str(), &st));
        EXPECT_EQ(0440u, st.st_mode & 07777);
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
           {"Write Error{dir}/solver.inpWrite Error{dir}/solver.inp",
            "the solver input file could not be written for 2 runs"},
           {},
           1,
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
           {"Write Error" + path.string() + "Write Error" + path.string(),
            "the solver input file could not be written for 2 runs"},
           {},
           1,
           2});
    EXPECT_TRUE(ReadWholeFile(path) == input) << "the old content was not kept";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.insert(entry.path().filename());
    EXPECT_EQ((std::set<std::string>{"filler", "solver.inp"}), names);
}

}  // namespace
