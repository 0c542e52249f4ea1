// CStdioFile over the file backend: line reading in text and binary mode, buffered
// writing and positioning, open failures and the exclusive hold on an open file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "StdioFile.h"
#include "TempDir.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// Runs CStdioFile against real files and compares what its methods return with the bytes found on
// disk. Reading tests put raw bytes down with WriteWholeFile, open the file and call ReadString
// until it gives false. Writing tests close the file, or let it be destroyed, before they look at
// the disk, because writes wait in a buffer. The failure tests cover the cause an Open reports,
// the refusal of a second open, and errors raised on a closed file or at the flush. googletest
// builds a new fixture for each test, so each has its own TempDir object.
const unsigned int kReadWriteText = CFile::modeReadWrite | CFile::typeText;

class StdioFileTest : public ::testing::Test {
protected:
    // Rewrites lines.txt on each call, so one test can try many contents and modes. The file
    // object is local: its destruction ends the exclusive hold before the next call writes the
    // same name. A failed Open is only recorded here, and ReadString then throws on the closed
    // file.
    std::vector<std::string> ReadAllLines(const std::string& content, unsigned int nMode) {
        WriteWholeFile(m_dir / "lines.txt", content);
        CStdioFile file;
        CFileException error;
        EXPECT_TRUE(file.Open(m_dir.File("lines.txt").c_str(), nMode, &error))
            << "cause " << error.m_cause;
        std::vector<std::string> lines;
        CString line;
        while (file.ReadString(line)) lines.push_back(line.str());
        // The string must be cleared when ReadString gives false; a last line left in it could be
        // taken for one more.
        EXPECT_TRUE(line.IsEmpty()) << "end of file leaves '" << line.str() << "'";
        return lines;
    }

    TempDir m_dir;
};

using Lines = std::vector<std::string>;

TEST_F(StdioFileTest, ReadStringSplitsLinesAndDropsCrBeforeLfInTextModeOnly) {
    // A final LF ends a line and does not start an empty one, so "a\nb" and "a\nb\n" read alike.
    // Just the one CR directly before an LF is dropped: "a\r\r\n" gives "a\r" in text mode. The
    // row with a NUL passes its length, 4, since a string built from the bare literal would stop
    // at the NUL.
    struct Row {
        std::string content;
        Lines text;
        Lines binary;
    } rows[] = {
        {"", {}, {}},
        {"a\nb", {"a", "b"}, {"a", "b"}},
        {"a\nb\n", {"a", "b"}, {"a", "b"}},
        {"\n\n", {"", ""}, {"", ""}},
        {"a\r\nb\r\n", {"a", "b"}, {"a\r", "b\r"}},
        {"a\r\r\n", {"a\r"}, {"a\r\r"}},
        {"a\rb\n", {"a\rb"}, {"a\rb"}},
        {"x\r", {"x\r"}, {"x\r"}},  // no LF follows: the CR stays
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {std::string("a\0b", 3)}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.text, ReadAllLines(row.content, kReadWriteText)) << "text: " << row.content;
        EXPECT_EQ(row.binary, ReadAllLines(row.content, CFile::modeRead | CFile::typeBinary))
            << "binary: " << row.content;
    }
}

TEST_F(StdioFileTest, LinesAcrossReadBlocksComeOutWhole) {
    const std::size_t block = CStdioFile::kBufferSize;
    Lines expected;
    std::string content;
    // Keeps the two in step: the line without its end goes to expected, and the size of content is
    // the offset at which the next line starts.
    auto add = [&](const std::string& line, const char* end) {
        expected.push_back(line);
        content += line + end;
    };
    add(std::string(block - 1, 'a'), "\r\n");  // CR is the block's last byte, LF the next's first
    add("short", "\n");
    add(std::string(3 * block + 17, 'b'), "\r\n");                    // spans four blocks
    // Content holds 4 * block + 26 bytes here. For a block larger than 26 the remainder is 26, so
    // block - 27 letters put the LF at offset 5 * block - 1.
    add(std::string(block - content.size() % block - 1, 'c'), "\n");  // LF is a block's last byte
    // Starts exactly on a block and has no LF: characters followed by the end of the file still
    // count as a line.
    add("tail", "");
    EXPECT_EQ(expected, ReadAllLines(content, kReadWriteText));
}

TEST_F(StdioFileTest, PositionSeekAndLengthSeeThroughTheBuffers) {
    CStdioFile file;  // binary: the positions below are the same on every system
    ASSERT_TRUE(file.Open(m_dir.File("f.txt").c_str(),
                          CFile::modeReadWrite | CFile::typeBinary | CFile::modeCreate));
    file.WriteString("ab\ncd\nef\n");
    EXPECT_EQ(9u, file.GetPosition());  // pending writes count
    // The seek must not lose the nine pending bytes, as the next read has to find them.
    file.SeekToBegin();
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ("ab", line.str());
    EXPECT_EQ(3u, file.GetPosition());  // not where the system read ahead to
    // "cd" at offsets 3 and 4 becomes "XY", which makes the file "ab\nXY\nef\n"; the next read
    // therefore starts at the LF at offset 5.
    file.WriteString("XY");             // goes where reading stopped
    EXPECT_EQ(5u, file.GetPosition());
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ("", line.str());  // the rest of the overwritten line
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ("ef", line.str());
    // Reading has reached offset 9 by now. The cut keeps "ab\nXY" and drops the LF and the third
    // line.
    file.SetLength(5);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ("ab\nXY", ReadWholeFile(m_dir / "f.txt"));
}

TEST_F(StdioFileTest, SetLengthDropsReadAheadThatItCutOff) {
    WriteWholeFile(m_dir / "f.txt", "abc\ndef\nghi\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(m_dir.File("f.txt").c_str(), kReadWriteText));
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    // The logical position is 4, while all 12 bytes may already sit in the read buffer. If the cut
    // left that buffer alone, the next ReadString would return "def" from memory.
    file.SetLength(file.GetPosition());
    EXPECT_EQ(4u, file.GetPosition());
    EXPECT_FALSE(file.ReadString(line)) << "read '" << line.str() << "' past the new end";
    file.Close();
    EXPECT_EQ("abc\n", ReadWholeFile(m_dir / "f.txt"));
}

TEST_F(StdioFileTest, TextModeWritesThePlatformLineEnd) {
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(m_dir.File("t.txt").c_str(), kReadWriteText | CFile::modeCreate));
        file.WriteString("a\nb\n");
        CStdioFile binary;
        ASSERT_TRUE(binary.Open(m_dir.File("b.txt").c_str(),
                                CFile::modeReadWrite | CFile::typeBinary | CFile::modeCreate));
        binary.WriteString("a\nb\n");
    }  // closing by destruction writes the buffers out too
    // Taking the expected line end from the backend lets the same check hold on each platform.
    const std::string newline = filebackend::kTextNewline;
    EXPECT_EQ("a" + newline + "b" + newline, ReadWholeFile(m_dir / "t.txt"));
    EXPECT_EQ("a\nb\n", ReadWholeFile(m_dir / "b.txt"));
}

TEST_F(StdioFileTest, OpenFailuresCarryTheirCause) {
    WriteWholeFile(m_dir / "plain", "x\n");
    std::filesystem::create_directory(m_dir / "dir");
    // A missing last name is fileNotFound, a missing directory above it badPath. modeCreate does
    // not change the latter, as it makes no directories. A plain file used as a directory is also
    // badPath, and a directory opened as a file is accessDenied even for reading.
    struct Row {
        std::string path;
        unsigned int nFlags;
        int nCause;
    } rows[] = {
        {m_dir.File("missing.txt"), kReadWriteText, CFileException::fileNotFound},
        {m_dir.File("missing/x.txt"), kReadWriteText, CFileException::badPath},
        {m_dir.File("missing/x.txt"), kReadWriteText | CFile::modeCreate, CFileException::badPath},
        {m_dir.File("dir"), kReadWriteText, CFileException::accessDenied},
        {m_dir.File("dir"), CFile::modeRead, CFileException::accessDenied},
        {m_dir.File("plain/x.txt"), kReadWriteText, CFileException::badPath},
    };
    for (const Row& row : rows) {
        CStdioFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(row.path.c_str(), row.nFlags, &error)) << row.path;
        EXPECT_EQ(row.nCause, error.m_cause) << row.path;
        EXPECT_FALSE(file.IsOpen()) << row.path;
    }
}

TEST_F(StdioFileTest, AnOpenFileIsHeldExclusively) {
    WriteWholeFile(m_dir / "held.txt", "keep\n");
    const std::string path = m_dir.File("held.txt");
    CStdioFile first;
    ASSERT_TRUE(first.Open(path.c_str(), kReadWriteText));
    // Reading alone is refused too. The create flag is tried because a truncation done before the
    // hold is checked would destroy the content; the "keep\n" check below would show it.
    for (unsigned int nFlags : {kReadWriteText, kReadWriteText | CFile::modeCreate,
                                static_cast<unsigned int>(CFile::modeRead)}) {
        CStdioFile second;
        CFileException error;
        EXPECT_FALSE(second.Open(path.c_str(), nFlags, &error)) << "flags " << nFlags;
        EXPECT_EQ(CFileException::sharingViolation, error.m_cause) << "flags " << nFlags;
    }
    first.Close();
    EXPECT_EQ("keep\n", ReadWholeFile(path)) << "a refused create must not truncate";
    CStdioFile third;
    EXPECT_TRUE(third.Open(path.c_str(), kReadWriteText)) << "the hold ends with the close";
}

TEST_F(StdioFileTest, CreateTruncatesAnExistingFile) {
    WriteWholeFile(m_dir / "old.txt", "old content\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(m_dir.File("old.txt").c_str(), kReadWriteText | CFile::modeCreate));
    CString line;
    // Failing at the first read shows that the old content went at the open, not at the close.
    EXPECT_FALSE(file.ReadString(line));
    file.Close();
    EXPECT_EQ("", ReadWholeFile(m_dir / "old.txt"));
}

TEST_F(StdioFileTest, FullPathResolvesARelativeName) {
    // The current directory belongs to the whole process, so a destructor puts it back even when
    // an ASSERT leaves the test early. Locals go before the fixture's members, so m_dir is no
    // longer the current directory when it is destroyed.
    struct RestoreCurrentPath {
        std::filesystem::path saved = std::filesystem::current_path();
        ~RestoreCurrentPath() { std::filesystem::current_path(saved); }
    } restore;
    std::filesystem::current_path(m_dir.path());
    WriteWholeFile(m_dir / "rel.txt", "x\n");
    // Must exist for "sub/.." to resolve on systems that walk a path name by name.
    std::filesystem::create_directory(m_dir / "sub");
    CStdioFile file;
    ASSERT_TRUE(file.Open("./sub/../rel.txt", kReadWriteText));
    const std::filesystem::path full = file.GetFilePath().str();
    EXPECT_TRUE(full.is_absolute()) << full;
    EXPECT_EQ(full, full.lexically_normal()) << "not normalised";
    // Compares the files themselves, not the text of the paths, so a temporary directory reached
    // through a symbolic link still passes.
    EXPECT_TRUE(std::filesystem::equivalent(m_dir / "rel.txt", full)) << full;
    file.Close();
    EXPECT_TRUE(file.GetFilePath().IsEmpty());
}

TEST_F(StdioFileTest, OperationsOnAClosedFileRaiseFileErrors) {
    CStdioFile file;
    CString line;
    EXPECT_THROW(file.ReadString(line), CFileException);
    EXPECT_THROW(file.WriteString("x"), CFileException);
    EXPECT_THROW(file.SeekToBegin(), CFileException);
    EXPECT_THROW(file.GetPosition(), CFileException);
    EXPECT_THROW(file.SetLength(0), CFileException);
    file.Close();  // closing a closed file does nothing
}

TEST_F(StdioFileTest, AFailedWriteSurfacesAtCloseAndStillCloses) {
    WriteWholeFile(m_dir / "ro.txt", "x\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(m_dir.File("ro.txt").c_str(), CFile::modeRead | CFile::typeText));
    file.WriteString("y\n");  // buffered: the refusal comes with the flush
    // IsOpen must be false after the throw, or the destructor could try the same failing flush
    // again.
    EXPECT_THROW(file.Close(), CFileException);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ("x\n", ReadWholeFile(m_dir / "ro.txt"));
}

#ifdef __linux__
TEST_F(StdioFileTest, ADiskFullErrorIsReportedAsSuch) {
    CStdioFile file;
    // This Linux device opens normally and refuses writes with "no space left", so a full disk is
    // tested without filling one.
    ASSERT_TRUE(file.Open("/dev/full", CFile::modeWrite | CFile::modeCreate));
    file.WriteString("x\n");
    try {
        file.Close();
        FAIL() << "writing to /dev/full succeeded";
    } catch (const CFileException& e) {
        EXPECT_EQ(CFileException::diskFull, e.m_cause);
        EXPECT_EQ("/dev/full", e.m_strFileName);
    }
}
#endif

#ifndef _WIN32
TEST_F(StdioFileTest, DescriptorIsNotInheritedByChildProcesses) {
    // Deriving gives the test the descriptor in m_hFile without widening the interface of
    // CStdioFile.
    struct Exposed : CStdioFile {
        int Descriptor() const { return static_cast<int>(m_hFile); }
    } file;
    ASSERT_TRUE(file.Open(m_dir.File("c.txt").c_str(), kReadWriteText | CFile::modeCreate));
    int flags = fcntl(file.Descriptor(), F_GETFD);
    // fcntl gives -1 on failure, and -1 has the FD_CLOEXEC bit set too; without the sign check a
    // failed call would pass.
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << "F_GETFD gave " << flags;
}
#endif

}  // namespace
