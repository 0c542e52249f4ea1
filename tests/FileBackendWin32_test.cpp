// The Win32 file backend and what CStdioFile makes of it on Windows: exclusive opens,
// the failure causes, CR LF in text mode, and length and position.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FileBackend.h"
#include "StdioFile.h"

namespace fs = std::filesystem;
namespace fb = filebackend;

namespace {

class FileBackendWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("fbwin32-" + std::to_string(GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const char* name) const { return (m_dir / name).string(); }

    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
};

// Closes a backend file at the end of a test, whatever the assertions did.
struct ScopedFile {
    fb::NativeFile file = fb::kNoFile;
    ~ScopedFile() {
        if (file != fb::kNoFile) fb::Close(file, nullptr);
    }
};

constexpr unsigned kReadWriteText = CFile::modeReadWrite | CFile::typeText;

TEST_F(FileBackendWin32Test, OpenFailuresCarryTheirCause) {
    fs::create_directories(m_dir / "sub");
    WriteBytes(Path("present.txt"), "x");
    struct Case {
        std::string path;
        unsigned flags;
        int cause;
        DWORD osError;
    } cases[] = {
        {Path("missing.txt"), kReadWriteText, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND},
        {Path("nodir\\missing.txt"), kReadWriteText, CFileException::badPath, ERROR_PATH_NOT_FOUND},
        {Path("nodir\\new.txt"), kReadWriteText | CFile::modeCreate, CFileException::badPath,
         ERROR_PATH_NOT_FOUND},
        {Path("sub"), kReadWriteText, CFileException::accessDenied, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        ScopedFile f;
        fb::Error error{-1, -1};
        EXPECT_FALSE(fb::Open(c.path.c_str(), c.flags, &f.file, &error)) << c.path;
        EXPECT_EQ(f.file, fb::kNoFile) << c.path;
        EXPECT_EQ(error.nCause, c.cause) << c.path << " os error " << error.lOsError;
        EXPECT_EQ(error.lOsError, static_cast<long>(c.osError)) << c.path;
    }
}

TEST_F(FileBackendWin32Test, SecondOpenerGetsSharingViolationUntilClose) {
    const std::string path = Path("held.txt");
    WriteBytes(path, "held\r\n");

    ScopedFile first;
    fb::Error error{};
    ASSERT_TRUE(fb::Open(path.c_str(), kReadWriteText, &first.file, &error)) << error.lOsError;

    for (unsigned flags : {kReadWriteText, unsigned{CFile::modeRead}}) {
        ScopedFile second;
        fb::Error secondError{-1, -1};
        EXPECT_FALSE(fb::Open(path.c_str(), flags, &second.file, &secondError)) << flags;
        EXPECT_EQ(secondError.nCause, CFileException::sharingViolation)
            << "flags " << flags << " os error " << secondError.lOsError;
        EXPECT_EQ(secondError.lOsError, static_cast<long>(ERROR_SHARING_VIOLATION));
    }
    // Not even a reader outside the class library gets in.
    HANDLE hOther = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(hOther, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (hOther != INVALID_HANDLE_VALUE) CloseHandle(hOther);

    ASSERT_TRUE(fb::Close(first.file, &error));
    first.file = fb::kNoFile;

    {
        // Sharing only where a caller asks for it.
        const unsigned kShared = kReadWriteText | CFile::shareDenyNone;
        ScopedFile sharedA, sharedB, exclusive;
        EXPECT_TRUE(fb::Open(path.c_str(), kShared, &sharedA.file, &error)) << error.lOsError;
        EXPECT_TRUE(fb::Open(path.c_str(), kShared, &sharedB.file, &error)) << error.lOsError;
        EXPECT_FALSE(fb::Open(path.c_str(), kReadWriteText, &exclusive.file, &error));
        EXPECT_EQ(error.nCause, CFileException::sharingViolation) << error.lOsError;
    }
    ScopedFile again;
    EXPECT_TRUE(fb::Open(path.c_str(), kReadWriteText, &again.file, &error))
        << "reopen after close failed with " << error.lOsError;
}

TEST_F(FileBackendWin32Test, CreateTruncatesUnlessNoTruncate) {
    const std::string path = Path("create.txt");
    struct Case {
        unsigned flags;
        bool exists;
        std::string after;
    } cases[] = {
        {CFile::modeReadWrite | CFile::modeCreate, true, ""},
        {CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate, true, "old"},
        {CFile::modeReadWrite | CFile::modeCreate, false, ""},
        {CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate, false, ""},
    };
    for (const Case& c : cases) {
        fs::remove(path);
        if (c.exists) WriteBytes(path, "old");
        {
            ScopedFile f;
            fb::Error error{};
            ASSERT_TRUE(fb::Open(path.c_str(), c.flags, &f.file, &error))
                << "flags " << c.flags << " os error " << error.lOsError;
        }
        ASSERT_TRUE(fs::exists(path)) << "flags " << c.flags;
        EXPECT_EQ(ReadBytes(path), c.after) << "flags " << c.flags << " exists " << c.exists;
    }
}

TEST_F(FileBackendWin32Test, ReadWriteSeekAndLength) {
    const std::string path = Path("data.bin");
    ScopedFile f;
    fb::Error error{};
    ASSERT_TRUE(fb::Open(path.c_str(), CFile::modeReadWrite | CFile::modeCreate, &f.file, &error))
        << error.lOsError;

    // Binary: the backend itself never touches line ends.
    const std::string data("line one\r\nline two\n\0tail", 24);
    ASSERT_TRUE(fb::Write(f.file, data.data(), data.size(), &error)) << error.lOsError;
    std::uint64_t offset = 0;
    ASSERT_TRUE(fb::GetOffset(f.file, &offset, &error));
    EXPECT_EQ(offset, data.size());

    ASSERT_TRUE(fb::SeekToOffset(f.file, 5, &error));
    char buffer[64] = {};
    EXPECT_EQ(fb::Read(f.file, buffer, 3, &error), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");

    // Cutting the file keeps the position where it was.
    ASSERT_TRUE(fb::SetLength(f.file, 10, &error)) << error.lOsError;
    ASSERT_TRUE(fb::GetOffset(f.file, &offset, &error));
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(fb::Read(f.file, buffer, sizeof buffer, &error), 2);
    EXPECT_EQ(std::string(buffer, 2), "\r\n");
    EXPECT_EQ(fb::Read(f.file, buffer, sizeof buffer, &error), 0) << "end of file";

    // Growing fills with zero bytes.
    ASSERT_TRUE(fb::SetLength(f.file, 12, &error)) << error.lOsError;
    ASSERT_TRUE(fb::SeekToOffset(f.file, 0, &error));
    EXPECT_EQ(fb::Read(f.file, buffer, sizeof buffer, &error), 12);
    EXPECT_EQ(std::string(buffer, 12), std::string("line one\r\n\0\0", 12));
}

TEST_F(FileBackendWin32Test, WriteToReadOnlyFileFailsWithCause) {
    const std::string path = Path("readonly.txt");
    WriteBytes(path, "abc");
    ScopedFile f;
    fb::Error error{};
    ASSERT_TRUE(fb::Open(path.c_str(), CFile::modeRead, &f.file, &error)) << error.lOsError;
    error = {-1, -1};
    EXPECT_FALSE(fb::Write(f.file, "x", 1, &error));
    EXPECT_EQ(error.nCause, CFileException::accessDenied) << "os error " << error.lOsError;
    fb::Close(f.file, nullptr);
    f.file = fb::kNoFile;
    EXPECT_EQ(ReadBytes(path), "abc");
}

TEST_F(FileBackendWin32Test, FullPathResolvesRelativeNamesAgainstTheCurrentDirectory) {
    char szCurrent[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryA(sizeof szCurrent, szCurrent), 0u);
    const std::string current = szCurrent;
    const std::string sep = current.back() == '\\' ? "" : "\\";

    EXPECT_EQ(fb::FullPath("velmor.ctr"), current + sep + "velmor.ctr");
    EXPECT_EQ(fb::FullPath("a\\..\\b.txt"), current + sep + "b.txt");
    const std::string absolute = Path("x.txt");
    EXPECT_EQ(fb::FullPath(absolute.c_str()), absolute);
}

TEST_F(FileBackendWin32Test, TextModeWritesAndReadsCrLf) {
    const std::string path = Path("text.txt");
    {
        CStdioFile file;
        CFileException error;
        ASSERT_TRUE(file.Open(path.c_str(),
                              CFile::modeReadWrite | CFile::modeCreate | CFile::typeText, &error))
            << error.m_lOsError;
        file.WriteString("first\nsecond  \n\nlast");
        file.Close();
    }
    EXPECT_EQ(ReadBytes(path), "first\r\nsecond  \r\n\r\nlast");

    // A lone LF (written by some other program) also ends a line; a lone CR stays.
    WriteBytes(path, "one\r\ntwo\nthree\rx\r\nfour");
    CStdioFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kReadWriteText));
    std::vector<std::string> lines;
    CString line;
    while (file.ReadString(line)) lines.emplace_back(line.GetString());
    const std::vector<std::string> expected = {"one", "two", "three\rx", "four"};
    EXPECT_EQ(lines, expected);
}

TEST_F(FileBackendWin32Test, TextFileOpenedTwiceFailsForTheSecond) {
    const std::string path = Path("twice.txt");
    WriteBytes(path, "a\r\n");
    CStdioFile first;
    ASSERT_TRUE(first.Open(path.c_str(), kReadWriteText));
    CStdioFile second;
    CFileException error;
    EXPECT_FALSE(second.Open(path.c_str(), kReadWriteText, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation) << "os error " << error.m_lOsError;
    EXPECT_FALSE(second.IsOpen());
}

}  // namespace
