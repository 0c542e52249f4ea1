// The write-back replaces the file as a whole: on a full disk or past a file-size limit the
// old content stays byte for byte; links, owner and mode stay; nothing is left beside the
// file; only regular files are parameter files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "RewriteCases.h"
#include "SmallTmpfs.h"
#include "TempDir.h"
#include "TextFile.h"

namespace {

namespace fs = std::filesystem;

using namespace rewritetest;

/// Runs f in a child process whose files may grow to at most nMaxFileSize bytes (0: no
/// limit), with SIGXFSZ ignored so that the limit shows as a failed write; returns what
/// the child printed on standard output.
std::string InChild(rlim_t nMaxFileSize, const fs::path& outputFile,
                    const std::function<void()>& f) {
    // Text still buffered here would be copied into the child by fork, and the child's own flush
    // would then put it at the head of the output file.
    std::cout.flush();
    const pid_t pid = fork();
    // The child ends with _exit instead of returning, so the rest of the tests and the parent's
    // destructors and exit handlers do not run a second time in it. Codes 90 and 91 tell a failed
    // redirection from a failed limit.
    if (pid == 0) {
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(90);
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the
        // limit return an error, which is the case the tests want to see handled.
        signal(SIGXFSZ, SIG_IGN);
        if (nMaxFileSize != 0) {
            const rlimit limit{nMaxFileSize, nMaxFileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
        }
        f();
        // _exit does not flush the C++ streams, so whatever f left buffered in std::cout would be
        // lost without this.
        std::cout.flush();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    // An expectation that fails inside f is recorded in the child's copy of the test state and
    // does not reach the parent. Callers therefore compare the returned text and the files, while
    // a crash or an early exit of the child shows here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return ReadWholeFile(outputFile);
}

class TextFileReplaceTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for every test, so no test sees the files of another.
    TempDir m_dir;
};

TEST_F(TextFileReplaceTest, AFailedWriteBackLeavesTheOldContentByteForByte) {
    struct Case {
        const char* where;
        int nOldLines;
        const Change& change;
        bool bFits;
    };
    // The rows with 2000 lines need more than 20,000 bytes even for the shorter text, and the row
    // with 250 lines stays below that. The last row of the first group shows that the limit alone
    // does no harm when the new text fits.
    const Case cases[] = {
        // 20,000 bytes: the limit cuts the new text whether shorter or longer than the old.
        {"file-size limit", 2000, kShorter, false},
        {"file-size limit", 2000, kLonger, false},
        {"file-size limit", 250, kLonger, true},
        // A full file system: no room for the new text beside the old.
        {"full tmpfs", 1000, kShorter, false},
        {"full tmpfs", 1000, kLonger, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + ", new text " + c.change.name);
        const std::string strOld = FillerLines(0, c.nOldLines);
        const std::string strNew = Rewritten(strOld, c.change);
        // A change that left the text as it was would need no write, and the failure rows would
        // pass without testing anything.
        ASSERT_NE(strOld, strNew);

        // The child's output goes to a directory of its own. Inside dir it would find no room on
        // the full tmpfs, and it would appear in the list of names checked at the end.
        TempDir scratch;
        const fs::path dir = m_dir / "files";
        // Every row starts without the directory. The tmpfs of the row before is already destroyed
        // by then, because its pointer lives in the loop body.
        fs::remove_all(dir);
        rlim_t nLimit = 0;
        // Stays null in the rows with a file-size limit. The tests of this pointer further down
        // choose the steps that belong to the full file system.
        std::unique_ptr<SmallTmpfs> tmpfs;
        if (std::string(c.where) == "full tmpfs") {
            tmpfs = std::make_unique<SmallTmpfs>(dir, "64k");
            if (!tmpfs->Mounted()) {
                std::cout << "[  SKIPPED ] cannot mount a tmpfs here (" << tmpfs->Why()
                          << "); the full-disk rows were not run\n";
                // Goes on to the next row. GTEST_SKIP would return from the test and mark it as
                // skipped although the limit rows did run.
                continue;
            }
        } else {
            fs::create_directory(dir);
            nLimit = 20000;
        }
        const fs::path path = dir / "solver.inp";
        // Written by the parent, to which the limit does not apply, so an old file of more than
        // 20,000 bytes can exist before the child starts.
        WriteWholeFile(path, strOld);
        if (tmpfs) {
            ASSERT_TRUE(FillUp(dir));  // no room for a second copy of the file
        }

        // The file is opened, changed and destroyed inside the child, and the destruction does the
        // write-back. The new text thus meets the limit or the full disk there, and the report
        // lands in the returned text.
        const std::string out = InChild(nLimit, scratch / "stdout", [&] {
            CTextFile file(path.c_str(), kOpenFlags);
            c.change.apply(file);
        });

        if (c.bFits) {
            EXPECT_EQ("", out);
            EXPECT_EQ(strNew, ReadWholeFile(path));
        } else {
            // The message has no blank before the path and no line end. Comparing the whole output
            // also shows that the failure is reported once and not again.
            EXPECT_EQ("Write Error" + path.string(), out);
            // Compared with == inside EXPECT_TRUE, so a failure prints the message instead of two
            // texts of a thousand lines or more.
            EXPECT_TRUE(ReadWholeFile(path) == strOld) << "the old content was not kept";
        }
        std::set<std::string> expected{"solver.inp"};
        if (tmpfs) expected.insert("filler");
        EXPECT_EQ(expected, Names(dir)) << "a file was left beside the parameter file";
    }
}

TEST_F(TextFileReplaceTest, StagedContentStaysBesideTheFileUntilWriteBackWhichIsTheLastWrite) {
    const fs::path path = m_dir / "solver.inp";
    const std::string strOld = FillerLines(0, 100);
    WriteWholeFile(path, strOld);
    testing::internal::CaptureStdout();
    {
        CTextFile file(path.c_str(), kOpenFlags);
        // The second value is shorter than the first and the third is longer than both, so a stage
        // that left a rest of the one before, or kept its length, would show in the final
        // comparison.
        for (const char* pszValue : {"0.400000", "0.5", "0.600000 // a longer line"}) {
            file.SetLine(3, pszValue);
            EXPECT_EQ(1, file.StageWriteBack());
            EXPECT_TRUE(ReadWholeFile(path) == strOld) << "a staged content took the name";
            EXPECT_EQ(2u, Names(m_dir.path()).size()) << "one new file beside it for all stages";
        }
        EXPECT_EQ(1, file.WriteBack());
        const std::string strNew = ReadWholeFile(path);
        // The expected text comes from one change made to the old content: of the three stages,
        // just the last value may be left in the file.
        EXPECT_EQ(
            Rewritten(strOld, {"the last",
                               [](CTextFile& f) { f.SetLine(3, "0.600000 // a longer line"); }}),
            strNew);
        EXPECT_EQ((std::set<std::string>{"solver.inp"}), Names(m_dir.path()));
        // Whoever writes the file now (no lock asked for) is not overwritten at the destruction.
        WriteWholeFile(path, "written since\n");
    }
    // The capture began before the file was opened, so neither the stages, the write-back nor the
    // destruction may have reported anything.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("written since\n", ReadWholeFile(path)) << "the destruction wrote again";
}

TEST_F(TextFileReplaceTest, AFailedStagedWriteIsReportedOnceAndLeavesTheOldContent) {
    // 250 lines fit under the limit of 20,000 bytes; 600 more do not.
    const fs::path path = m_dir / "solver.inp";
    const std::string strOld = FillerLines(0, 250);
    WriteWholeFile(path, strOld);
    TempDir scratch;
    const std::string out = InChild(20000, scratch / "stdout", [&] {
        CTextFile file(path.c_str(), kOpenFlags);
        file.SetLine(0, "staged");
        const int nStaged = file.StageWriteBack();
        // An appended line has 42 characters and a line end, so 600 of them take 25,800 bytes.
        // They pass the limit of 20,000 on their own, whatever the first 250 lines need.
        for (int i = 0; i < 600; ++i) file.AppendLine("1.25   // an appended line of the new text");
        const int nFailed = file.StageWriteBack();
        // After the reported failure this call finds nothing left to write and returns 1. A second
        // attempt would print the error again in front of the results.
        const int nAfter = file.WriteBack();
        // Printed, for the child's results cannot come back otherwise.
        std::cout << "|" << nStaged << nFailed << nAfter << "|" << file.IsOpen();
    });
    // The digits are the three results in order, 1, 0 and 1, and the last 1 is IsOpen. Nothing
    // follows them, so the destruction of the file, which comes after the print, neither tries nor
    // reports another write.
    EXPECT_EQ("Write Error" + path.string() + "|101|1", out)
        << "staged 1, failed 0 once reported, then nothing left to write; the file stays open";
    EXPECT_TRUE(ReadWholeFile(path) == strOld) << "the old content was not kept";
    EXPECT_EQ((std::set<std::string>{"solver.inp"}), Names(m_dir.path()));
}

// A new file put under one name would leave the other name with the old content. With two links a
// stage therefore goes straight into the file, and the old content is already gone before
// WriteBack.
TEST_F(TextFileReplaceTest, AHardLinkedFileTakesTheStagedContentInPlace) {
    WriteWholeFile(m_dir / "a.inp", "1\n2\n");
    fs::create_hard_link(m_dir / "a.inp", m_dir / "b.inp");
    {
        CTextFile file(m_dir.File("a.inp").c_str(), kOpenFlags);
        file.SetLine(0, "a longer first line");
        EXPECT_EQ(1, file.StageWriteBack());
        // The first stage left 22 bytes, a line of 19 characters with its end and then the second
        // line. This one needs 4, so the file must also be cut, or the tail of the longer text
        // would stay behind.
        file.SetLine(0, "3");
        EXPECT_EQ(1, file.StageWriteBack());
        EXPECT_EQ("3\n2\n", ReadWholeFile(m_dir / "b.inp")) << "cut to the staged length";
        EXPECT_EQ(1, file.WriteBack());
    }
    EXPECT_EQ("3\n2\n", ReadWholeFile(m_dir / "a.inp"));
    // Equal content could also come from two separate files; equivalent shows that both names
    // still lead to the same one.
    EXPECT_TRUE(fs::equivalent(m_dir / "a.inp", m_dir / "b.inp"));
    EXPECT_EQ((std::set<std::string>{"a.inp", "b.inp"}), Names(m_dir.path()));
}

TEST_F(TextFileReplaceTest, ALinkStaysALinkAndTheFileItPointsToGetsTheNewContent) {
    fs::create_directory(m_dir / "cases");
    WriteWholeFile(m_dir / "real.inp", "1\n2\n");
    // The target is relative to the directory of the link, so from cases it leads to real.inp one
    // level up. The link and its target lie in different directories, and both are checked for
    // leftovers below.
    fs::create_symlink("../real.inp", m_dir / "cases" / "link.inp");
    {
        CTextFile file(m_dir.File("cases/link.inp").c_str(), kOpenFlags);
        file.SetLine(1, "3");
    }
    // is_symlink looks at the link itself. Had the new content taken the name of the link, a
    // regular file would stand here and real.inp would still hold the old text.
    EXPECT_TRUE(fs::is_symlink(m_dir / "cases" / "link.inp"));
    EXPECT_EQ(fs::path("../real.inp"), fs::read_symlink(m_dir / "cases" / "link.inp"));
    EXPECT_EQ("1\n3\n", ReadWholeFile(m_dir / "real.inp"));
    EXPECT_EQ((std::set<std::string>{"cases", "real.inp"}), Names(m_dir.path()));
    EXPECT_EQ((std::set<std::string>{"link.inp"}), Names(m_dir / "cases"));
}

TEST_F(TextFileReplaceTest, OwnerGroupAndPermissionBitsStay) {
    const bool bRoot = geteuid() == 0;
    const mode_t modes[] = {0640, 0600, 0444, 02664};
    for (mode_t mode : modes) {
        // The trace shows the mode in decimal: 0640 appears as 416 and 02664 as 1460.
        SCOPED_TRACE("mode " + std::to_string(mode));
        const fs::path path = m_dir / "solver.inp";
        // The file of the row before may be read-only or belong to another user, so it is removed
        // and made anew instead of written over. In the first row there is nothing to remove,
        // which is no error.
        fs::remove(path);
        WriteWholeFile(path, "1\n2\n");
        // As root, a file of somebody else's; otherwise our own, with our group.
        const uid_t uid = bRoot ? 1234 : geteuid();
        const gid_t gid = bRoot ? 5678 : getegid();
        ASSERT_EQ(0, chown(path.c_str(), uid, gid));
        // The mode is set after the owner, because chown may clear the set-group-ID bit that the
        // last row needs.
        ASSERT_EQ(0, chmod(path.c_str(), mode));
        testing::internal::CaptureStdout();
        {
            CTextFile file(path.c_str(), kOpenFlags);
            file.SetLine(0, "7");
        }
        const std::string out = testing::internal::GetCapturedStdout();
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        // The mask drops the file type and keeps the set-ID and sticky bits: a regular file with
        // st_mode 0102664 gives 02664.
        EXPECT_EQ(mode, st.st_mode & 07777);
        EXPECT_EQ(uid, st.st_uid);
        EXPECT_EQ(gid, st.st_gid);
        // Root may open a file whatever its permission bits say. For anybody else the owner's
        // write bit decides, and of the four modes 0444 is the one without it.
        if (bRoot || (mode & 0200)) {
            EXPECT_EQ("", out);
            EXPECT_EQ("7\n2\n", ReadWholeFile(path));
        } else {  // a read-only file cannot be opened for writing, and stays as it was
            EXPECT_EQ("Read Error " + path.string(), out);
            EXPECT_EQ("1\n2\n", ReadWholeFile(path));
        }
        EXPECT_EQ((std::set<std::string>{"solver.inp"}), Names(m_dir.path()));
    }
}

TEST_F(TextFileReplaceTest, AHardLinkedFileIsRewrittenInPlaceAndKeepsItsLinks) {
    const fs::path dir = m_dir / "files";
    // Declared outside the loop, so both rows share one file system; each row empties it instead
    // of mounting it again. Without a mount the plain directory still serves the shorter text,
    // which needs no full disk.
    SmallTmpfs tmpfs(dir, "64k");
    if (!tmpfs.Mounted()) fs::create_directories(dir);
    struct Case {
        const Change& change;
        bool bFits;  // on a full tmpfs: only the shorter text fits where the old one was
    };
    for (const Case& c : {Case{kShorter, true}, Case{kLonger, false}}) {
        SCOPED_TRACE(c.change.name);
        // On an ordinary disk the longer text would simply fit, so the expected failure needs the
        // mount.
        if (!c.bFits && !tmpfs.Mounted()) {
            std::cout << "[  SKIPPED ] cannot mount a tmpfs here (" << tmpfs.Why()
                      << "); the full-disk row was not run\n";
            continue;
        }
        const std::string strOld = FillerLines(0, 1000);
        const std::string strNew = Rewritten(strOld, c.change);
        // Also removes the filler of the row before, which frees the room for the new a.inp.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        WriteWholeFile(dir / "a.inp", strOld);
        fs::create_hard_link(dir / "a.inp", dir / "b.inp");
        if (tmpfs.Mounted()) {
            ASSERT_TRUE(FillUp(dir));
        }

        testing::internal::CaptureStdout();
        {
            CTextFile file(m_dir.File("files/a.inp").c_str(), kOpenFlags);
            c.change.apply(file);
        }
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(c.bFits ? "" : "Write Error" + (dir / "a.inp").string(), out);
        const std::string& strNow = c.bFits ? strNew : strOld;
        EXPECT_TRUE(ReadWholeFile(dir / "a.inp") == strNow);
        EXPECT_TRUE(ReadWholeFile(dir / "b.inp") == strNow);
        EXPECT_EQ(2u, fs::hard_link_count(dir / "a.inp"));
        EXPECT_TRUE(fs::equivalent(dir / "a.inp", dir / "b.inp"));
    }
}

TEST_F(TextFileReplaceTest, AFileRenamedWhileOpenIsRewrittenWhereItIsNow) {
    WriteWholeFile(m_dir / "old.inp", "1\n2\n");
    {
        CTextFile file(m_dir.File("old.inp").c_str(), kOpenFlags);
        // The name changes between opening and write-back. A write-back that went by the name
        // given at opening would create old.inp again and leave moved.inp with the old text.
        fs::rename(m_dir / "old.inp", m_dir / "moved.inp");
        file.SetLine(0, "5");
    }
    EXPECT_EQ("5\n2\n", ReadWholeFile(m_dir / "moved.inp"));
    EXPECT_EQ((std::set<std::string>{"moved.inp"}), Names(m_dir.path()))
        << "the old name came back";
}

TEST_F(TextFileReplaceTest, TheFileIsHeldFromOpenToCloseAcrossTheReplacement) {
    const std::string path = m_dir.File("solver.inp");
    WriteWholeFile(path, "old\n");
    // Tries a second opening from the same process, so the hold must work between two open files
    // of one process and not just between processes. The result is computed before second is
    // destroyed, and second is left unchanged, so a successful try writes nothing.
    auto refused = [&path] {
        testing::internal::CaptureStdout();
        CTextFile second(path.c_str(), kOpenFlags);
        return testing::internal::GetCapturedStdout() == "Read Error " + path;
    };
    CStdioFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kOpenFlags));
    file.BeginReplace(4);
    file.WriteString("new\n");
    EXPECT_TRUE(refused()) << "while the new content is written";
    // From here another file carries the name than the one that was opened. The hold must have
    // passed to it, or the next try would get in.
    file.CommitReplace();
    EXPECT_EQ("new\n", ReadWholeFile(path));
    EXPECT_TRUE(refused()) << "after the new content took the name";
    file.Close();
    EXPECT_FALSE(refused()) << "after the close";
}

TEST_F(TextFileReplaceTest, AnAbandonedReplacementLeavesTheOldContentAndNoFile) {
    const std::string path = m_dir.File("solver.inp");
    WriteWholeFile(path, "old\n");
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kOpenFlags));
        file.BeginReplace(8);
        file.WriteString("new text\n");
        // Closing without CommitReplace must drop the new text and its file. The second block asks
        // the same of the destructor, on a file that the first block has to leave as it was.
        file.Close();  // no commit
    }
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kOpenFlags));
        file.BeginReplace(8);
        file.WriteString("new text\n");
    }  // destroyed without a commit
    EXPECT_EQ("old\n", ReadWholeFile(path));
    EXPECT_EQ((std::set<std::string>{"solver.inp"}), Names(m_dir.path()));
}

TEST_F(TextFileReplaceTest, OnlyARegularFileIsAParameterFile) {
    fs::create_directory(m_dir / "dir");
    ASSERT_EQ(0, mkfifo(m_dir.File("fifo").c_str(), 0600));  // nobody at the other end
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = m_dir.File("socket");
    // The size must be smaller than the array, not equal, so that strcpy also has room for the
    // terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // These paths would trap a program that opened and read them: /dev/zero and /dev/full deliver
    // zero bytes without end, and a FIFO without a writer can block its reader.
    for (const std::string& path : {m_dir.File("dir"), m_dir.File("fifo"), socketPath,
                                    std::string("/dev/zero"), std::string("/dev/full")}) {
        testing::internal::CaptureStdout();
        {
            CTextFile file(path.c_str(), kOpenFlags);
            EXPECT_EQ(0, file.GetLineCount()) << path;
            EXPECT_FALSE(file.IsOpen()) << path;
            // A refused file still accepts the call. The output compared below holds the one read
            // error and no write error from the destruction.
            file.AppendLine("never written");
        }
        EXPECT_EQ("Read Error " + path, testing::internal::GetCapturedStdout());
    }
    close(sock);
}

TEST_F(TextFileReplaceTest, ARefusedFifoIsNeverOpened) {
    // A writer waits in its open until somebody opens the FIFO for reading: a parameter file
    // that only looked at it after opening it would let the writer go.
    const std::string path = m_dir.File("fifo");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    std::cout.flush();
    const pid_t writer = fork();
    if (writer == 0) {
        // Returns when a reader opens the FIFO and not before, so as long as this child lives, no
        // reader has come.
        const int fd = open(path.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    std::string expected;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; ++i) {  // over 200 ms, so the writer is surely waiting by the end
        CTextFile file(path.c_str(), kOpenFlags);
        expected += "Read Error " + path;
        usleep(10000);
    }
    EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
    int status = 0;
    // With WNOHANG, 0 means that the child is still running. Had a try opened the FIFO, the child
    // would have exited and its process ID would come back.
    EXPECT_EQ(0, waitpid(writer, &status, WNOHANG)) << "the writer was let go";
    // The child would wait in its open for good, so it is killed, and the next call collects it.
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
}

}  // namespace
