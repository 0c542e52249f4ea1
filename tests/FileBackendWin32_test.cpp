// The Win32 file backend and what CStdioFile makes of it on Windows: exclusive opens,
// the failure causes, CR LF in text mode, length and position, only regular files when asked,
// and replacing a file's content through a new file that takes the original's name.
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
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FileBackend.h"
#include "StdioFile.h"

namespace fs = std::filesystem;
namespace fb = filebackend;

namespace {

// Exercises the file backend directly on native handles, then the same behaviour through
// CStdioFile, on real files in a scratch directory. That directory is named after the process and
// the test and starts empty, so Names() shows exactly what a test has left on the disk. Backend
// calls report failure through their return value and an Error that pairs a CFileException cause
// with the Windows error code. The replacement tests open a file, begin the replacement, write,
// and then commit or abandon it, checking names, content and the hold on the file along the way.
class FileBackendWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("fbwin32-" + std::to_string(GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was cut short may have left a directory of the
        // same name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw, so a file that is still open cannot turn the
        // clean-up into a test failure.
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const char* name) const { return (m_dir / name).string(); }
    // Lists the top level of the directory, subdirectories included; a set makes comparisons
    // independent of the order in which the system lists entries.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Binary mode puts CR and LF on the disk as given. The stream closes on return, so the file
    // can be opened exclusively straight afterwards.
    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Returns an empty string when the file cannot be opened, so a test must release its own
    // exclusive hold before it calls this.
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
};

// Closes a backend file at the end of a test, whatever the assertions did.
struct ScopedFile {
    // kNoFile marks a handle that needs no closing. A test that closes the file itself must set
    // this back, or the destructor would close the same handle again.
    fb::NativeFile file = fb::kNoFile;
    ~ScopedFile() {
        if (file != fb::kNoFile) fb::Close(file, nullptr);
    }
};

// Names no share flag, which the backend takes as a request for exclusive use.
constexpr unsigned kReadWriteText = CFile::modeReadWrite | CFile::typeText;

// Separates a missing file from a missing directory on the way to it, with and without modeCreate,
// since creating a file does not create its parent. A directory in the file's place counts as
// denied access.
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
        // Starts from values that no expected result has, so an Open that fails without filling in
        // the error is noticed.
        fb::Error error{-1, -1};
        EXPECT_FALSE(fb::Open(c.path.c_str(), c.flags, false, &f.file, &error)) << c.path;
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
    ASSERT_TRUE(fb::Open(path.c_str(), kReadWriteText, false, &first.file, &error))
        << error.lOsError;

    // Plain reading is refused as well, because what counts is the share mode of the first opener.
    // The braces give both list elements the type unsigned, which the loop needs to deduce one
    // element type.
    for (unsigned flags : {kReadWriteText, unsigned{CFile::modeRead}}) {
        ScopedFile second;
        fb::Error secondError{-1, -1};
        EXPECT_FALSE(fb::Open(path.c_str(), flags, false, &second.file, &secondError)) << flags;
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
    // The handle is closed already, so ScopedFile must not close it again.
    first.file = fb::kNoFile;

    {
        // Sharing only where a caller asks for it.
        const unsigned kShared = kReadWriteText | CFile::shareDenyNone;
        ScopedFile sharedA, sharedB, exclusive;
        EXPECT_TRUE(fb::Open(path.c_str(), kShared, false, &sharedA.file, &error))
            << error.lOsError;
        EXPECT_TRUE(fb::Open(path.c_str(), kShared, false, &sharedB.file, &error))
            << error.lOsError;
        // An exclusive request fails even against openers that share everything, since it would
        // have to shut out access they already have.
        EXPECT_FALSE(fb::Open(path.c_str(), kReadWriteText, false, &exclusive.file, &error));
        EXPECT_EQ(error.nCause, CFileException::sharingViolation) << error.lOsError;
    }
    // The block above has closed both shared handles by now; with either of them open this
    // exclusive open would fail too.
    ScopedFile again;
    EXPECT_TRUE(fb::Open(path.c_str(), kReadWriteText, false, &again.file, &error))
        << "reopen after close failed with " << error.lOsError;
}

// Covers modeCreate with and without modeNoTruncate, on an existing and on a missing file. The old
// content survives in one case, where the file exists and modeNoTruncate is given.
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
            // The inner block closes the file before it is read back. While it was held, ReadBytes
            // would return an empty string, and the cases that expect an empty file would pass
            // without having been tested.
            ScopedFile f;
            fb::Error error{};
            ASSERT_TRUE(fb::Open(path.c_str(), c.flags, false, &f.file, &error))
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
    ASSERT_TRUE(
        fb::Open(path.c_str(), CFile::modeReadWrite | CFile::modeCreate, false, &f.file, &error))
        << error.lOsError;

    // Binary: the backend itself never touches line ends.
    const std::string data("line one\r\nline two\n\0tail", 24);
    // The data has a zero byte in the middle, so its length is given as 24 instead of being taken
    // from a terminator: 10 bytes for the first line, 9 for the second, then the zero byte and
    // "tail".
    ASSERT_TRUE(fb::Write(f.file, data.data(), data.size(), &error)) << error.lOsError;
    std::uint64_t offset = 0;
    ASSERT_TRUE(fb::GetOffset(f.file, &offset, &error));
    EXPECT_EQ(offset, data.size());

    // Offset 5 is just behind "line ", so reading three bytes gives "one" and leaves the position
    // at 8.
    ASSERT_TRUE(fb::SeekToOffset(f.file, 5, &error));
    char buffer[64] = {};
    EXPECT_EQ(fb::Read(f.file, buffer, 3, &error), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");

    // Cutting the file keeps the position where it was.
    ASSERT_TRUE(fb::SetLength(f.file, 10, &error)) << error.lOsError;
    ASSERT_TRUE(fb::GetOffset(f.file, &offset, &error));
    EXPECT_EQ(offset, 8u);
    // With the position at 8 and the length cut to 10, two bytes remain although the buffer has
    // room for 64. A short count is no error, and the next read returns 0.
    EXPECT_EQ(fb::Read(f.file, buffer, sizeof buffer, &error), 2);
    EXPECT_EQ(std::string(buffer, 2), "\r\n");
    EXPECT_EQ(fb::Read(f.file, buffer, sizeof buffer, &error), 0) << "end of file";

    // Growing fills with zero bytes.
    ASSERT_TRUE(fb::SetLength(f.file, 12, &error)) << error.lOsError;
    ASSERT_TRUE(fb::SeekToOffset(f.file, 0, &error));
    // The file now has the 10 bytes that were kept and 2 added ones, 12 in all.
    EXPECT_EQ(fb::Read(f.file, buffer, sizeof buffer, &error), 12);
    EXPECT_EQ(std::string(buffer, 12), std::string("line one\r\n\0\0", 12));
}

TEST_F(FileBackendWin32Test, WriteToReadOnlyFileFailsWithCause) {
    const std::string path = Path("readonly.txt");
    WriteBytes(path, "abc");
    ScopedFile f;
    fb::Error error{};
    ASSERT_TRUE(fb::Open(path.c_str(), CFile::modeRead, false, &f.file, &error)) << error.lOsError;
    error = {-1, -1};
    EXPECT_FALSE(fb::Write(f.file, "x", 1, &error));
    EXPECT_EQ(error.nCause, CFileException::accessDenied) << "os error " << error.lOsError;
    // Closed by hand because the exclusive hold would keep ReadBytes out.
    fb::Close(f.file, nullptr);
    f.file = fb::kNoFile;
    EXPECT_EQ(ReadBytes(path), "abc");
}

// FullPath works on the text of the name: "a\\..\\b.txt" loses its detour whether or not a
// directory "a" exists, and an absolute path comes back unchanged.
TEST_F(FileBackendWin32Test, FullPathResolvesRelativeNamesAgainstTheCurrentDirectory) {
    char szCurrent[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryA(sizeof szCurrent, szCurrent), 0u);
    const std::string current = szCurrent;
    // The current directory ends in a backslash only at the root of a drive; anywhere else the
    // separator has to be added.
    const std::string sep = current.back() == '\\' ? "" : "\\";

    EXPECT_EQ(fb::FullPath("velmor.ctr"), current + sep + "velmor.ctr");
    EXPECT_EQ(fb::FullPath("a\\..\\b.txt"), current + sep + "b.txt");
    const std::string absolute = Path("x.txt");
    EXPECT_EQ(fb::FullPath(absolute.c_str()), absolute);
}

// Writing turns each LF into CR LF and keeps trailing blanks and empty lines. Reading takes the
// line end off again and also delivers a last line that has none.
TEST_F(FileBackendWin32Test, TextModeWritesAndReadsCrLf) {
    const std::string path = Path("text.txt");
    {
        CStdioFile file;
        CFileException error;
        ASSERT_TRUE(file.Open(path.c_str(),
                              CFile::modeReadWrite | CFile::modeCreate | CFile::typeText, &error))
            << error.m_lOsError;
        file.WriteString("first\nsecond  \n\nlast");
        // Closing writes out what is still buffered and gives up the hold, both of which ReadBytes
        // depends on.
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

// The same refusal seen through the class: Open returns false, the cause arrives in the exception
// object, and the second file stays closed.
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

// ---- Only regular files, when asked ----

/// A named pipe's server, waiting for a client; tells, without waiting, whether one came.
class PipeServer {
public:
    explicit PipeServer(const std::string& name) {
        // A manual-reset event, as overlapped operations expect; it is not signalled at first.
        m_overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_hPipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        // On an overlapped pipe ConnectNamedPipe returns at once, and ERROR_IO_PENDING means that
        // it is waiting for a client. Any other outcome leaves m_bListening false, and the test
        // stops there.
        if (m_hPipe != INVALID_HANDLE_VALUE && !ConnectNamedPipe(m_hPipe, &m_overlapped))
            m_bListening = GetLastError() == ERROR_IO_PENDING;
    }
    ~PipeServer() {
        if (m_hPipe != INVALID_HANDLE_VALUE) {
            // The pending connect still refers to m_overlapped and its event, so it is cancelled
            // before the pipe and the event are closed.
            CancelIo(m_hPipe);
            CloseHandle(m_hPipe);
        }
        CloseHandle(m_overlapped.hEvent);
    }
    // Not copyable, because the pending connect keeps the address of m_overlapped and two objects
    // would close the same handles.
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool Listening() const { return m_bListening; }
    // The last argument, FALSE, asks without waiting, so the result is false for as long as the
    // connect is pending.
    bool ClientCame() {
        DWORD dwIgnored = 0;
        return GetOverlappedResult(m_hPipe, &m_overlapped, &dwIgnored, FALSE) != FALSE;
    }

private:
    HANDLE m_hPipe = INVALID_HANDLE_VALUE;
    OVERLAPPED m_overlapped{};
    bool m_bListening = false;
};

// The third argument of Open, true, asks for regular files only. Device and pipe names then fail
// with badPath whatever the access mode, while a directory keeps its accessDenied.
TEST_F(FileBackendWin32Test, OnlyRegularFilesOpenWhenAskedAndDevicesAreNeverOpened) {
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string served = "\\\\.\\pipe\\rmp-served-" + pid;
    PipeServer server(served);
    ASSERT_TRUE(server.Listening()) << GetLastError();
    fs::create_directories(m_dir / "sub");

    struct Case {
        std::string path;
        int cause;
    } cases[] = {
        {"NUL", CFileException::badPath},
        {"CON", CFileException::badPath},
        {"COM1", CFileException::badPath},
        {served, CFileException::badPath},
        // No server: the system would call it a missing file.
        {"\\\\.\\pipe\\rmp-nobody-" + pid, CFileException::badPath},
        {"//./pipe/rmp-nobody-" + pid, CFileException::badPath},
        {"\\\\.\\C:", CFileException::badPath},  // the volume, not a file on it
        {Path("sub"), CFileException::accessDenied},
    };
    // modeCreate is among the modes because creating must not get round the check either.
    for (unsigned flags : {kReadWriteText, unsigned{CFile::modeRead | CFile::typeText},
                           kReadWriteText | CFile::modeCreate}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + ", flags " + std::to_string(flags));
            ScopedFile f;
            fb::Error error{-1, -1};
            EXPECT_FALSE(fb::Open(c.path.c_str(), flags, true, &f.file, &error));
            EXPECT_EQ(f.file, fb::kNoFile);
            EXPECT_EQ(error.nCause, c.cause) << "os error " << error.lOsError;
        }
    }
    // Opening the pipe even for a moment would complete the pending connect, so this shows that
    // the name was turned down without being opened. The check has to come before the deliberate
    // open below, which does connect.
    EXPECT_FALSE(server.ClientCame()) << "opening the pipe connected to its server";
    EXPECT_TRUE(fs::is_directory(m_dir / "sub"));

    // Without the request the same pipe opens, and the server sees its client.
    {
        ScopedFile f;
        fb::Error error{};
        EXPECT_TRUE(fb::Open(served.c_str(), kReadWriteText, false, &f.file, &error))
            << error.lOsError;
    }
    // The client has closed its end by now, but the connect stays completed and is still reported.
    EXPECT_TRUE(server.ClientCame());
    // A file on the disk opens either way.
    WriteBytes(Path("plain.txt"), "x");
    ScopedFile plain;
    fb::Error error{};
    EXPECT_TRUE(fb::Open(Path("plain.txt").c_str(), kReadWriteText, true, &plain.file, &error))
        << error.lOsError;
}

// ---- Replacing a file's content ----

/// Whether another program could open the file now, for reading only and sharing everything.
bool OthersCanOpen(const std::string& path) {
    // Shares everything itself, so that on an existing file a refusal comes from the holder's
    // share mode. A missing file gives false as well, which is why the tests check the names too.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

/// What the open file holds, read through its own handle from the start.
std::string ContentVia(fb::NativeFile file) {
    // Works on a file that is held exclusively, where ReadBytes gets nothing. It moves the file
    // position and leaves it where reading stopped; a read error ends the loop just as the end of
    // the file does.
    std::string content;
    char buffer[4096];
    fb::Error error{};
    if (!fb::SeekToOffset(file, 0, &error)) return "<seek failed>";
    for (long long n; (n = fb::Read(file, buffer, sizeof buffer, &error)) > 0;)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

TEST_F(FileBackendWin32Test, TheNewContentGoesToAHeldFileBesideAndTakesTheNameAtTheCommit) {
    const std::string path = Path("solver.inp");
    WriteBytes(path, "old\r\n");
    ScopedFile f;
    fb::Error error{};
    ASSERT_TRUE(fb::Open(path.c_str(), kReadWriteText, true, &f.file, &error)) << error.lOsError;
    // BeginReplace exchanges f.file for the handle of the new file, so the old handle is kept here
    // to look at the original until the commit.
    const fb::NativeFile original = f.file;

    fb::Replacement replacement;
    // The 5 is the number of bytes to reserve, the length of "new\r\n" written below.
    ASSERT_TRUE(fb::BeginReplace(&f.file, fb::FullPath(path.c_str()).c_str(), kReadWriteText, 5,
                                 &replacement, &error))
        << error.lOsError;
    EXPECT_NE(f.file, original);
    EXPECT_FALSE(replacement.bInPlace);
    std::string newName;
    for (const std::string& name : Names())
        if (name != "solver.inp") newName = name;
    // With exactly two names present, the one that is not solver.inp must be the new file, so
    // newName is unambiguous.
    ASSERT_EQ(Names().size(), 2u);
    EXPECT_EQ(newName.rfind(".solver.inp.new-", 0), 0u) << newName;
    EXPECT_FALSE(OthersCanOpen(path));
    EXPECT_FALSE(OthersCanOpen(Path(newName.c_str()))) << "the new file is not held";

    ASSERT_TRUE(fb::Write(f.file, "new\r\n", 5, &error)) << error.lOsError;
    EXPECT_EQ(ContentVia(original), "old\r\n") << "the original changed before the commit";

    ASSERT_TRUE(fb::CommitReplace(&f.file, &replacement, &error)) << error.lOsError;
    EXPECT_EQ(Names(), std::set<std::string>{"solver.inp"});
    // After the commit f.file stands for the file that now bears the name, still open and still
    // exclusive.
    EXPECT_EQ(ContentVia(f.file), "new\r\n");
    EXPECT_FALSE(OthersCanOpen(path)) << "the name is not held after the commit";

    ASSERT_TRUE(fb::Close(f.file, &error));
    f.file = fb::kNoFile;
    EXPECT_TRUE(OthersCanOpen(path));
    EXPECT_EQ(ReadBytes(path), "new\r\n");
}

/// Text of about 100 KiB, more than one write buffer, so that part of it reaches the disk
/// before the end.
std::string LongText(char ch) {
    // Each line is 99 characters and an LF, so 1000 lines make 100,000 characters; text mode adds
    // a CR to each, which gives 101,000 bytes on the disk.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += std::string(99, ch) + "\n";
    return text;
}

// Three ways to give up a replacement must have the same effect on the disk. They differ in the
// object: after AbortReplace it is open on the original again, after the other two nothing is
// held. The lambdas take the unique_ptr by reference so that one of them can destroy the file.
TEST_F(FileBackendWin32Test, AReplacementEndedWithoutACommitLeavesTheOldContentAndNoFile) {
    const std::string path = Path("solver.inp");
    const std::string strOld = "old\r\n";
    struct Case {
        const char* how;
        void (*end)(std::unique_ptr<CStdioFile>&);
        bool bStillOpen;
    } cases[] = {
        {"AbortReplace", [](std::unique_ptr<CStdioFile>& f) { f->AbortReplace(); }, true},
        {"Close", [](std::unique_ptr<CStdioFile>& f) { f->Close(); }, false},
        {"destruction", [](std::unique_ptr<CStdioFile>& f) { f.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        WriteBytes(path, strOld);
        auto file = std::make_unique<CStdioFile>();
        ASSERT_TRUE(file->Open(path.c_str(), kReadWriteText));
        file->BeginReplace(0);
        file->WriteString(LongText('n').c_str());
        // Makes sure there was a new file to get rid of; without it the check after the ending
        // would pass for nothing.
        EXPECT_EQ(Names().size(), 2u) << "no new file beside the original";
        c.end(file);
        EXPECT_EQ(Names(), std::set<std::string>{"solver.inp"});
        if (c.bStillOpen) {
            EXPECT_FALSE(OthersCanOpen(path)) << "the original is no longer held";
            file->SeekToBegin();
            CString line;
            EXPECT_TRUE(file->ReadString(line));
            EXPECT_EQ(line, CString("old"));
            // Lets go of the original, which ReadBytes below could not open otherwise.
            file.reset();
        }
        EXPECT_EQ(ReadBytes(path), strOld);
    }
}

// Starts a helper program that begins a write-back on the file and reports through a pipe, then
// kills it halfway. No destructor runs in a terminated process, so the new file has to disappear
// without any help from the program's own code.
TEST_F(FileBackendWin32Test, AWriteBackEndedWithItsProcessLeavesTheOldContentAndNoFile) {
    const std::string path = Path("solver.inp");
    WriteBytes(path, "old\r\n");

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&hRead, &hWrite, &inherit, 0));
    // Both pipe ends were created inheritable, but the child is to receive just the write end.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = hWrite;
    startup.hStdError = hWrite;
    // The quotes keep paths with blanks together as single arguments.
    std::string command = std::string("\"") + REPLACE_AND_WAIT_PATH + "\" \"" + path + "\"";
    PROCESS_INFORMATION process{};
    const BOOL bStarted = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process);
    // Saved now, because the CloseHandle calls that follow may change the last error.
    const DWORD dwStartError = GetLastError();
    // The parent's copy of the write end must go, or ReadFile below would wait for ever if the
    // child ended without printing a line.
    CloseHandle(hWrite);
    if (!bStarted) CloseHandle(hRead);
    ASSERT_TRUE(bStarted) << command << ": " << dwStartError;

    // Its first line comes once the new file holds part of the new content, or it ended.
    std::string said;
    char ch = 0;
    DWORD dwRead = 0;
    while (said.find('\n') == std::string::npos && ReadFile(hRead, &ch, 1, &dwRead, nullptr) &&
           dwRead == 1)
        said += ch;
    CloseHandle(hRead);
    // These are EXPECTs, so a failure still reaches TerminateProcess and the handle clean-up
    // instead of leaving the child running.
    EXPECT_EQ(said, "ready\r\n");  // standard output in text mode
    EXPECT_EQ(Names().size(), 2u) << "no new file while the write-back runs";

    TerminateProcess(process.hProcess, 9);
    // TerminateProcess returns before the process is gone. Until its handles are closed the new
    // file may still exist and the original may still be held.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(Names(), std::set<std::string>{"solver.inp"});
    EXPECT_EQ(ReadBytes(path), "old\r\n");
}

TEST_F(FileBackendWin32Test, ACommitWhileAnotherProgramHasTheFileOpenReplacesAllOrNothing) {
    // A handle that asks for no data access gets past share mode 0, as programs that look at
    // a file's attributes (Explorer, an indexer) do. Whether the system then renames over the
    // file depends on it (Wine, and Windows without POSIX rename semantics, refuse); either
    // way the file holds its old content or the new, and nothing else is left.
    const std::string path = Path("solver.inp");
    WriteBytes(path, "old\r\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kReadWriteText));
    file.BeginReplace(0);
    file.WriteString("new\n");
    HANDLE hLooker = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hLooker, INVALID_HANDLE_VALUE) << GetLastError();
    // Stays true unless CommitReplace throws. A refused rename may give either of two causes, and
    // the flag then selects which content the file must have at the end.
    bool bCommitted = true;
    try {
        file.CommitReplace();
    } catch (const CFileException& e) {
        bCommitted = false;
        EXPECT_TRUE(e.m_cause == CFileException::accessDenied ||
                    e.m_cause == CFileException::sharingViolation)
            << e.m_cause << " os error " << e.m_lOsError;
    }
    SCOPED_TRACE(bCommitted ? "the rename went through" : "the rename was refused");
    EXPECT_EQ(Names(), std::set<std::string>{"solver.inp"});
    // Refused, the original is held again: the looker asked for no data, so it was free.
    EXPECT_TRUE(file.IsOpen());
    EXPECT_FALSE(OthersCanOpen(path));
    CloseHandle(hLooker);
    // The object is open after either outcome, so it has to be closed before the content can be
    // read by name.
    file.Close();
    EXPECT_EQ(ReadBytes(path), bCommitted ? "new\r\n" : "old\r\n");
}

TEST_F(FileBackendWin32Test, AnInPlaceReservationBeyondTheFreeRoomFailsBeforeAByteIsWritten) {
    const std::string path = Path("a.inp");
    WriteBytes(path, "old\r\n");
    // A second name for the same file calls for writing in place: a new file renamed over a.inp
    // would leave b.inp with the old content.
    ASSERT_TRUE(CreateHardLinkA(Path("b.inp").c_str(), path.c_str(), nullptr)) << GetLastError();
    ULARGE_INTEGER free;
    ASSERT_TRUE(GetDiskFreeSpaceExA((m_dir.string() + "\\").c_str(), &free, nullptr, nullptr));
    // 2 to the power of 62 bytes is 4 EiB, which still fits a signed 64-bit size. The assertion
    // below makes sure that the disk really has less room than that.
    const std::uint64_t nReserve = 1ull << 62;
    ASSERT_LT(free.QuadPart, nReserve);

    ScopedFile f;
    fb::Error error{};
    ASSERT_TRUE(fb::Open(path.c_str(), kReadWriteText, true, &f.file, &error)) << error.lOsError;
    const fb::NativeFile original = f.file;
    fb::Replacement replacement;
    error = {-1, -1};
    EXPECT_FALSE(fb::BeginReplace(&f.file, fb::FullPath(path.c_str()).c_str(), kReadWriteText,
                                  nReserve, &replacement, &error));
    EXPECT_EQ(error.nCause, CFileException::diskFull) << "os error " << error.lOsError;
    // A failed BeginReplace leaves the caller with the handle it had, still open and usable.
    EXPECT_EQ(f.file, original);
    EXPECT_EQ(ContentVia(f.file), "old\r\n");
    fb::Close(f.file, nullptr);
    f.file = fb::kNoFile;
    // Read through the other name, which shares its data with a.inp, so a write in place would
    // show here as well.
    EXPECT_EQ(ReadBytes(Path("b.inp")), "old\r\n");
    EXPECT_EQ(Names(), (std::set<std::string>{"a.inp", "b.inp"}));
}

}  // namespace
