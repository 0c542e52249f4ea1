// The write-back on Windows: on a full disk the old content stays byte for byte; the file keeps
// its attributes, its hard links and a symbolic link to it; nothing is left beside it; only a
// file on a disk is a parameter file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "RewriteCases.h"
#include "TempDir.h"
#include "TextFile.h"
#include "WrittenText.h"

namespace {

namespace fs = std::filesystem;

using namespace rewritetest;

// Objects created inside f are destroyed before the capture ends, so the text includes what the
// write-back in the destructor of a CTextFile prints.
template <class F>
std::string StdoutOf(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Returns 0 when the file cannot be opened or asked. An existing file has at least one link, so 0
// cannot pass for a real count.
DWORD LinkCount(const fs::path& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE) return 0;
    const BOOL bOk = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return bOk ? info.nNumberOfLinks : 0;
}

/// A directory on a small file system that a test may fill, from RUNMULTIPROC_SMALL_VOLUME
/// (scripts/test-windows.sh mounts one where it may); empty when none is named.
fs::path SmallVolume() {
    const char* pszVolume = std::getenv("RUNMULTIPROC_SMALL_VOLUME");
    return pszVolume != nullptr ? fs::path(pszVolume) : fs::path();
}

/// Writes the file until the file system that holds it has no byte more.
void FillUp(const fs::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string block(64 * 1024, 'f');
    // Halves the block after each write that fails or falls short: 65,536, 32,768 and so on down
    // to 1, after which 1 / 2 gives 0 and the loop ends. When it ends, not even a single byte
    // could be added.
    for (DWORD n = static_cast<DWORD>(block.size()); n > 0; n /= 2) {
        DWORD dwWritten = 0;
        while (WriteFile(h, block.data(), n, &dwWritten, nullptr) && dwWritten == n) {
        }
    }
    CloseHandle(h);
}

class TextFileReplaceWin32Test : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(TextFileReplaceWin32Test, AWriteBackThatRunsOutOfRoomLeavesTheOldContentByteForByte) {
    const fs::path volume = SmallVolume();
    if (volume.empty())
        GTEST_SKIP() << "RUNMULTIPROC_SMALL_VOLUME names no small file system to fill";
    // nRoom is the number of bytes left free once the volume has been filled, and bFits says
    // whether the new text gets through with that much.
    struct Case {
        const char* what;
        int nOldLines;
        const Change& change;
        bool bHardLinked;  // rewritten in place
        std::size_t nRoom;
        bool bFits;
    };
    // The first two rows write the new text to a new file, which needs room for the whole text
    // beside the old one, and 16,384 or 81,920 bytes do not hold it. The other two overwrite the
    // old file, where a shorter text needs no room at all and a longer one has none to grow into.
    const Case cases[] = {
        {"new file, room for part of the text", 2000, kShorter, false, 16 * 1024, false},
        {"new file, room for one write buffer", 2000, kLonger, false, 80 * 1024, false},
        {"in place, no room to grow", 1000, kLonger, true, 0, false},
        {"in place, no room needed", 1000, kShorter, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", new text " + c.change.name);
        // Brought into the form that the file has on disk, because the contents are compared byte
        // for byte after the write-back.
        const std::string strOld = AsWritten(FillerLines(0, c.nOldLines));
        const std::string strNew = Rewritten(strOld, c.change);
        ASSERT_NE(strOld, strNew);

        const fs::path dir = volume / ("rmp-" + std::to_string(GetCurrentProcessId()));
        // Clears what an aborted run with the same process ID may have left. The ID in the name
        // keeps test processes that run at the same time out of each other's directory.
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path path = dir / "solver.inp";
        WriteWholeFile(path, strOld);
        std::set<std::string> names{"solver.inp", "filler"};
        if (c.bHardLinked) {
            ASSERT_TRUE(CreateHardLinkW((dir / "b.inp").c_str(), path.c_str(), nullptr));
            names.insert("b.inp");
        }
        // The order matters: the spare file holds its room while the filler takes all the rest,
        // and its removal then gives back nRoom bytes. Filling first would leave nothing for the
        // spare file.
        WriteWholeFile(dir / "spare", std::string(c.nRoom, 's'));
        FillUp(dir / "filler");
        fs::remove(dir / "spare");  // exactly that much room is left

        const std::string out = StdoutOf([&] {
            CTextFile file(path.string().c_str(), kOpenFlags);
            c.change.apply(file);
        });

        const std::string& strNow = c.bFits ? strNew : strOld;
        EXPECT_EQ(out, c.bFits ? "" : "Write Error" + path.string());
        EXPECT_TRUE(ReadWholeFile(path) == strNow) << "neither the old nor the new content";
        if (c.bHardLinked) {
            EXPECT_TRUE(ReadWholeFile(dir / "b.inp") == strNow);
            // Two links and equal text under both names show that the file was overwritten and not
            // replaced, in the failing row as well.
            EXPECT_EQ(LinkCount(path), 2u);
        }
        EXPECT_EQ(Names(dir), names) << "a file was left beside the parameter file";
        // Gives the room back, for the next row starts by writing its old content on the same
        // small volume.
        fs::remove_all(dir);
    }
}

// The new content arrives as another file under the old name, so the attributes have to be carried
// over to it; they would not come along by themselves.
TEST_F(TextFileReplaceWin32Test, TheNewContentTakesTheNameAndTheFileKeepsItsAttributes) {
    const fs::path path = m_dir / "solver.inp";
    WriteWholeFile(path, "1\r\n2\r\n");
    const DWORD dwAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), dwAttributes));
    const std::string out = StdoutOf([&] {
        CTextFile file(path.string().c_str(), kOpenFlags);
        file.SetLine(1, "3");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadWholeFile(path), "1\r\n3\r\n");
    // The mask keeps three bits and ignores the others. Hidden is 0x2, archive 0x20 and read-only
    // 0x1, so the masked value must be 0x22: both attributes kept and read-only not added.
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & (dwAttributes | FILE_ATTRIBUTE_READONLY),
              dwAttributes);
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"solver.inp"});
}

TEST_F(TextFileReplaceWin32Test, AHardLinkedFileIsRewrittenInPlaceAndKeepsItsLinks) {
    // Both directions matter in place: the shorter text must cut the file and the longer one must
    // extend it.
    for (const Change* change : {&kShorter, &kLonger}) {
        SCOPED_TRACE(change->name);
        const std::string strOld = AsWritten(FillerLines(0, 1000));
        const std::string strNew = Rewritten(strOld, *change);
        // The names of the first round must go, because CreateHardLinkW fails when the new name
        // already exists.
        for (const auto& entry : fs::directory_iterator(m_dir.path())) fs::remove(entry.path());
        WriteWholeFile(m_dir / "a.inp", strOld);
        ASSERT_TRUE(CreateHardLinkW((m_dir / "b.inp").c_str(), (m_dir / "a.inp").c_str(), nullptr));

        const std::string out = StdoutOf([&] {
            CTextFile file(m_dir.File("a.inp").c_str(), kOpenFlags);
            change->apply(file);
        });
        EXPECT_EQ(out, "");
        EXPECT_TRUE(ReadWholeFile(m_dir / "a.inp") == strNew);
        EXPECT_TRUE(ReadWholeFile(m_dir / "b.inp") == strNew) << "the other name kept the old text";
        EXPECT_EQ(LinkCount(m_dir / "a.inp"), 2u);
        EXPECT_EQ(Names(m_dir.path()), (std::set<std::string>{"a.inp", "b.inp"}));
    }
}

TEST_F(TextFileReplaceWin32Test, ASymbolicLinkStaysALinkAndTheFileItLeadsToGetsTheNewContent) {
    fs::create_directory(m_dir / "cases");
    WriteWholeFile(m_dir / "real.inp", "1\r\n2\r\n");
    const fs::path link = m_dir / "cases" / "link.inp";
    // Creating a link needs developer mode or the privilege on Windows; Wine only says it did.
    const DWORD dwUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    CreateSymbolicLinkW(link.c_str(), L"..\\real.inp", dwUnprivileged);
    // The result of the creation is not used. The attributes of the name decide, and
    // GetFileAttributesW reports those of the link itself and not of its target, so the reparse
    // bit proves that there is a link.
    const DWORD dwLinkAttributes = GetFileAttributesW(link.c_str());
    if (dwLinkAttributes == INVALID_FILE_ATTRIBUTES ||
        !(dwLinkAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link could be made here";

    const std::string out = StdoutOf([&] {
        CTextFile file(link.string().c_str(), kOpenFlags);
        file.SetLine(1, "3");
    });
    EXPECT_EQ(out, "");
    // Replacing the name of the link instead of the file behind it would clear this bit and leave
    // real.inp with the old text.
    EXPECT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)
        << "the link became a file";
    EXPECT_EQ(ReadWholeFile(m_dir / "real.inp"), "1\r\n3\r\n");
    EXPECT_EQ(Names(m_dir.path()), (std::set<std::string>{"cases", "real.inp"}));
    EXPECT_EQ(Names(m_dir / "cases"), std::set<std::string>{"link.inp"});
}

TEST_F(TextFileReplaceWin32Test, OnlyAFileOnADiskIsAParameterFile) {
    fs::create_directory(m_dir / "dir");
    // The process ID makes it unlikely that a pipe of this name exists. The path has the form of a
    // device name but leads to nothing that could be opened.
    const std::string pipe = "\\\\.\\pipe\\rmp-nobody-" + std::to_string(GetCurrentProcessId());
    for (const std::string& path :
         {m_dir.File("dir"), std::string("NUL"), std::string("CON"), pipe}) {
        const std::string out = StdoutOf([&] {
            CTextFile file(path.c_str(), kOpenFlags);
            EXPECT_EQ(0, file.GetLineCount()) << path;
            EXPECT_FALSE(file.IsOpen()) << path;
            // Changing a refused file must stay without effect: the output may hold the read error
            // and nothing about a failed write.
            file.AppendLine("never written");
        });
        EXPECT_EQ("Read Error " + path, out);
    }
}

}  // namespace
