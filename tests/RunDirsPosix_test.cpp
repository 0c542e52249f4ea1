// Run folders that cannot be made: a full disk, a read-only one, the file size limit. The runs
// concerned fail with their own line and log line, the others run, and nothing is lost.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "RunMultiProcTestSupport.h"
#include "support/SmallTmpfs.h"

namespace {

using namespace launchertest;

const char* const kInputFile = "1\n2\n3\n4\n0.5 // wavelength\n";

using RunDirsPosixTest = LauncherCase;

TEST_F(RunDirsPosixTest, RunsWhoseFolderCannotBeMadeFailAndTheSweepGoesOn) {
    struct Row {
        const char* name;
        const char* tmpfsSize;  // a tmpfs of this size holds DIR; empty: none
        bool fill;              // filled up before the sweep
        bool readOnly;          // mounted read-only before the sweep
        const char* prefix;     // before the launcher on its command line
        const char* reason;     // in every failure line
        bool someSucceed;       // room for a few runs' folders
    };
    const Row rows[] = {
        {"full disk", "64k", true, false, "", "No space left on device", false},
        {"read-only", "64k", false, true, "", "Read-only file system", false},
        {"room for some", "400k", false, false, "", "No space left on device", true},
        // 1024 blocks of 512 bytes: the 600 KB mesh copy goes past the limit.
        {"size limit", "", false, false, "ulimit -f 1024;", "File too large", false},
    };
    Write("wavelengths.txt", "6 0.1 0.2 0.3 0.4 0.5 0.6");
    Write("velmor.ctr", "'solver.inp'\n");
    Write("solver.inp", kInputFile);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The size limit needs one large file: the launcher's own files stay below it.
        Write("mesh.dat", std::string(*row.tmpfsSize == '\0' ? 600 * 1024 : 100 * 1024, 'm'));
        const fs::path runs = caseDir_ / "runs";
        fs::remove_all(runs);
        std::optional<SmallTmpfs> tmpfs;
        if (*row.tmpfsSize != '\0') {
            tmpfs.emplace(runs, row.tmpfsSize);
            if (!tmpfs->Mounted()) {
                std::cout << "[ SKIPPED  ] " << row.name << ": " << tmpfs->Why() << "\n";
                continue;
            }
            if (row.fill) {
                ASSERT_TRUE(FillUp(runs));
            }
            if (row.readOnly) {
                ASSERT_EQ(0, mount("tmpfs", runs.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr))
                    << std::strerror(errno);
            }
        }
        fs::remove(caseDir_ / "j.log");
        const std::string before = Read("mesh.dat");

        const RunResult sweep = RunProgram(fs::path(RUNMULTIPROC_EXE), outputDir_, row.prefix,
                                           "--run-dirs runs --copy-inputs --joblog j.log -j 2");

        EXPECT_EQ(1, sweep.exitCode) << sweep.out << sweep.err;
        const std::vector<std::string> log = Lines(Read("j.log"));
        ASSERT_EQ(7u, log.size()) << Read("j.log");
        unsigned failed = 0;
        for (size_t i = 1; i < log.size(); ++i) {
            const std::vector<std::string> columns = LogColumns(log[i]);
            const std::string folder = "runs/000/00000" + columns[0];
            if (columns[6] == "-1") {
                ++failed;
                EXPECT_NE(sweep.out.find("cannot prepare " + columns[8] + ": "), std::string::npos)
                    << sweep.out;
                // Nothing half made under the run's name, nor beside it.
                EXPECT_FALSE(fs::exists(caseDir_ / folder)) << folder;
                EXPECT_FALSE(fs::exists(caseDir_ / (folder + ".part"))) << folder;
            } else {
                EXPECT_EQ("0", columns[6]) << log[i];
                EXPECT_EQ(before, ReadWholeFile(caseDir_ / folder / "mesh.dat"));
            }
        }
        if (row.someSucceed) {
            EXPECT_GT(failed, 0u);
            EXPECT_LT(failed, 6u);
        } else {
            EXPECT_EQ(6u, failed);
        }
        EXPECT_NE(sweep.out.find(row.reason), std::string::npos) << sweep.out;
        EXPECT_NE(sweep.out.find(std::to_string(failed) + " of 6 runs failed"), std::string::npos)
            << sweep.out;
        // The sweep folder lost nothing.
        EXPECT_EQ(before, Read("mesh.dat"));
        EXPECT_EQ(kInputFile, Read("solver.inp"));
    }
}

}  // namespace
