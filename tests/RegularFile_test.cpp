// Opening the launcher's own files: regular files open as fopen's binary modes would; nothing
// else is opened, and what is refused is left as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "RegularFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const REGULAR_OPEN kEveryWay[] = {REGULAR_OPEN::Read, REGULAR_OPEN::Append, REGULAR_OPEN::Write};

std::string ReadAll(std::FILE* pFile) {
    std::string text;
    char achBlock[256];
    for (std::size_t n; (n = std::fread(achBlock, 1, sizeof achBlock, pFile)) > 0;)
        text.append(achBlock, n);
    return text;
}

TEST(RegularFileTest, ARegularFileOpensAsFopenWould) {
    TempDir dir;
    const std::string path = dir.File("list");
    WriteWholeFile(path, "2\r\n0.5 0.6\n");
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string what;

    std::FILE* pFile = PlatformOpenRegularFile(path, REGULAR_OPEN::Read, &refusal, &what);
    ASSERT_NE(nullptr, pFile) << what;
    EXPECT_EQ("2\r\n0.5 0.6\n", ReadAll(pFile));  // binary: the CR stays
    std::fclose(pFile);

    pFile = PlatformOpenRegularFile(path, REGULAR_OPEN::Append, &refusal, &what);
    ASSERT_NE(nullptr, pFile) << what;
    std::fputs("0.7\n", pFile);
    std::fclose(pFile);
    EXPECT_EQ("2\r\n0.5 0.6\n0.7\n", ReadWholeFile(path));

    pFile = PlatformOpenRegularFile(path, REGULAR_OPEN::Write, &refusal, &what);
    ASSERT_NE(nullptr, pFile) << what;
    std::fputs("new\n", pFile);
    std::fclose(pFile);
    EXPECT_EQ("new\n", ReadWholeFile(path));
}

TEST(RegularFileTest, AMissingFileIsMissingForReadingAndMadeForWriting) {
    TempDir dir;
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string what;
    EXPECT_EQ(nullptr,
              PlatformOpenRegularFile(dir.File("none"), REGULAR_OPEN::Read, &refusal, &what));
    EXPECT_EQ(REGULAR_REFUSAL::Missing, refusal);
    EXPECT_EQ(std::strerror(ENOENT), what);
    EXPECT_FALSE(fs::exists(dir / "none"));

    for (const REGULAR_OPEN how : {REGULAR_OPEN::Append, REGULAR_OPEN::Write}) {
        const std::string path = dir.File(how == REGULAR_OPEN::Append ? "appended" : "written");
        std::FILE* pFile = PlatformOpenRegularFile(path, how, &refusal, &what);
        ASSERT_NE(nullptr, pFile) << what;
        std::fputs("x", pFile);
        std::fclose(pFile);
        EXPECT_EQ("x", ReadWholeFile(path));
    }

    // A missing directory is no missing file: the open failed.
    for (const REGULAR_OPEN how : kEveryWay) {
        EXPECT_EQ(nullptr, PlatformOpenRegularFile((dir / "no-dir" / "file").string(), how,
                                                   &refusal, &what));
        EXPECT_EQ(how == REGULAR_OPEN::Read ? REGULAR_REFUSAL::Missing : REGULAR_REFUSAL::Failed,
                  refusal);
        EXPECT_EQ(std::strerror(ENOENT), what);
    }
}

TEST(RegularFileTest, ADirectoryIsRefusedAndLeftAlone) {
    TempDir dir;
    const fs::path sub = dir / "wavelengths.txt";
    fs::create_directory(sub);
    WriteWholeFile(sub / "inside", "kept");
    for (const REGULAR_OPEN how : kEveryWay) {
        REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
        std::string what;
        EXPECT_EQ(nullptr, PlatformOpenRegularFile(sub.string(), how, &refusal, &what));
        EXPECT_EQ(REGULAR_REFUSAL::NotRegular, refusal);
        EXPECT_EQ("a directory", what);
    }
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_EQ("kept", ReadWholeFile(sub / "inside"));
}

TEST(RegularFileTest, TheNullDeviceIsRefused) {
#ifdef _WIN32
    const std::string path = "NUL";
#else
    const std::string path = "/dev/null";
#endif
    for (const REGULAR_OPEN how : kEveryWay) {
        REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
        std::string what;
        std::FILE* pFile = PlatformOpenRegularFile(path, how, &refusal, &what);
        EXPECT_EQ(nullptr, pFile);
        if (pFile != nullptr) std::fclose(pFile);
        EXPECT_EQ(REGULAR_REFUSAL::NotRegular, refusal);
        EXPECT_EQ("a device", what);
    }
}

}  // namespace
