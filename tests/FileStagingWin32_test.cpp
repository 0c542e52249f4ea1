// Staging on Windows: a link on the same volume is a hard link (another name of the original);
// onto another volume it is a copy; a copy that runs out of room leaves nothing; failures give
// the system's text for what went wrong.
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
#include <string>

#include "ErrorText.h"
#include "FileStaging.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Opens the file for its attributes only and reads how many names NTFS-style hard linking has
// given it. A failure to open or query yields 0, which matches neither the 1 nor the 2 the tests
// expect, so it shows as a failed check.
DWORD LinkCount(const fs::path& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL bOk = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return bOk ? info.nNumberOfLinks : 0;
}

/// A folder of this process on the small file system that scripts/test-windows.sh mounts (it
/// names it in RUNMULTIPROC_SMALL_VOLUME), made afresh; empty when none is named.
fs::path SmallVolumeFolder() {
    const char* pszVolume = std::getenv("RUNMULTIPROC_SMALL_VOLUME");
    // Unset and empty both give an empty path, which the tests take as the sign to skip.
    if (pszVolume == nullptr || *pszVolume == '\0') return {};
    const fs::path dir =
        fs::path(pszVolume) / ("rmp-staging-" + std::to_string(GetCurrentProcessId()));
    // Clears what an earlier process with the same id may have left; a folder that does not exist
    // is no error here.
    fs::remove_all(dir);
    fs::create_directory(dir);
    return dir;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files in m_dir.
class FileStagingWin32Test : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(FileStagingWin32Test, ALinkOnTheSameVolumeIsAHardLink) {
    const std::string original = m_dir.File("mesh.dat");
    WriteWholeFile(original, "mesh\r\n");
    // Starts as the wrong answer, so the check below passes only if the call really sets it.
    STAGED_AS how = STAGED_AS::Copy;
    std::string error;
    ASSERT_TRUE(PlatformStageLink(original, m_dir.File("staged.dat"), &how, &error)) << error;
    EXPECT_EQ(STAGED_AS::HardLink, how);
    // Two names for one file: mesh.dat and staged.dat.
    EXPECT_EQ(2u, LinkCount(original));
}

TEST_F(FileStagingWin32Test, ALinkOntoAnotherVolumeIsACopy) {
    const fs::path other = SmallVolumeFolder();
    if (other.empty()) GTEST_SKIP() << "RUNMULTIPROC_SMALL_VOLUME names no other volume";
    const std::string original = m_dir.File("mesh.dat");
    // The length is given because the text holds a NUL: 4 letters, CR, LF, NUL and 3 letters make
    // 10 bytes. Without it the string would end after 6.
    WriteWholeFile(original, std::string("mesh\r\n\0end", 10));
    const fs::path staged = other / "mesh.dat";
    STAGED_AS how = STAGED_AS::HardLink;
    std::string error;
    ASSERT_TRUE(PlatformStageLink(original, staged.string(), &how, &error)) << error;
    EXPECT_EQ(STAGED_AS::Copy, how);
    EXPECT_EQ(std::string("mesh\r\n\0end", 10), ReadWholeFile(staged));
    // Still 1, so the original gained no second name.
    EXPECT_EQ(1u, LinkCount(original));
    fs::remove_all(other);
}

TEST_F(FileStagingWin32Test, ACopyThatRunsOutOfRoomFailsAndLeavesNothing) {
    const fs::path small = SmallVolumeFolder();
    if (small.empty()) GTEST_SKIP() << "RUNMULTIPROC_SMALL_VOLUME names no small file system";
    const std::string original = m_dir.File("mesh.dat");
    WriteWholeFile(original, std::string(3 * 1024 * 1024, 'm'));  // more than the volume holds
    // Both passes stage to the same name, so a partial file left by the first would also get in
    // the way of the second.
    for (const bool bLink : {true, false}) {
        SCOPED_TRACE(bLink ? "link, a copy onto another volume" : "copy");
        const fs::path staged = small / "mesh.dat";
        std::string error;
        EXPECT_FALSE(bLink ? PlatformStageLink(original, staged.string(), nullptr, &error)
                           : PlatformStageCopy(original, staged.string(), &error));
        // The link must report the full disk just as the copy does, since across volumes it has to
        // write the bytes too.
        EXPECT_EQ(PlatformErrorText(ERROR_DISK_FULL), error);
        EXPECT_TRUE(fs::is_empty(small)) << "an unfinished copy was left";
    }
    fs::remove_all(small);
}

TEST_F(FileStagingWin32Test, FailuresGiveTheSystemsText) {
    const std::string original = m_dir.File("mesh.dat");
    WriteWholeFile(original, "mesh\r\n");
    WriteWholeFile(m_dir / "taken", "the run's own\r\n");
    // Link and copy have separate error columns because they differ when the target exists:
    // ERROR_ALREADY_EXISTS for the link, ERROR_FILE_EXISTS for the copy.
    const struct {
        const char* what;
        std::string source;
        std::string path;
        DWORD dwLinkError;
        DWORD dwCopyError;
    } cases[] = {
        {"missing source", m_dir.File("missing"), m_dir.File("staged"), ERROR_FILE_NOT_FOUND,
         ERROR_FILE_NOT_FOUND},
        {"file in the way", original, m_dir.File("taken"), ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS},
        {"run folder missing", original, m_dir.File("no-run\\staged"), ERROR_PATH_NOT_FOUND,
         ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(PlatformStageLink(c.source, c.path, nullptr, &error));
        EXPECT_EQ(PlatformErrorText(c.dwLinkError), error);
        // Reuses the string that holds the link's text, so in the "file in the way" row a copy
        // that left it untouched would fail the next check.
        EXPECT_FALSE(PlatformStageCopy(c.source, c.path, &error));
        EXPECT_EQ(PlatformErrorText(c.dwCopyError), error);
    }
    EXPECT_EQ("the run's own\r\n", ReadWholeFile(m_dir / "taken"));
    // No failed link may have left another name on the original.
    EXPECT_EQ(1u, LinkCount(original));
}

}  // namespace
