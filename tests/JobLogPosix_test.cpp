// The job log on Linux: a full disk while writing, and paths that are no regular file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "JobLog.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

namespace {

TEST(JobLogPosixTest, AFullDiskFailsTheWriteWithTheSystemsText) {
    TempDir dir;
    SmallTmpfs tmpfs(dir / "disk", "64k");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Why();
    const std::string path = (dir / "disk" / "joblog").string();
    CJobLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, false, &error)) << error;
    ASSERT_TRUE(FillUp(dir / "disk"));
    JOBLOGLINE line;
    line.nSeq = 1;
    line.strHost = "node";
    // Longer than a page: the header's page of the file has room left for a short line.
    line.strCommand = "solver " + std::string(8192, 'x');
    EXPECT_FALSE(log.Write(line, &error));
    EXPECT_EQ(std::strerror(ENOSPC), error);
}

TEST(JobLogPosixTest, AFifoIsNoJobLogAndNothingWaitsOnIt) {
    TempDir dir;
    const std::string path = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << std::strerror(errno);
    for (const bool bAppend : {false, true}) {
        CJobLog log;
        std::string error;
        EXPECT_FALSE(log.Open(path, bAppend, &error));
        EXPECT_EQ("is a FIFO, not a regular file", error);
    }
    std::vector<JOBLOGLINE> lines;
    std::vector<std::string> problems;
    std::string error;
    EXPECT_FALSE(CJobLog::Read(path, &lines, &problems, &error));
    EXPECT_EQ("is a FIFO, not a regular file", error);
}

}  // namespace
