// Staging a file into a run's folder: a link leads to the original's bytes, and (unless it had
// to be a copy) to later changes of them; a copy is the run's own, byte for byte; nothing is
// staged over an existing file or from a missing one, and a failure leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "FileStaging.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

/// Bytes that repeat nowhere within a copy's buffer, so that a lost, doubled or reordered
/// block shows.
std::string Varied(std::size_t nSize) {
    std::string bytes(nSize, '\0');
    std::uint32_t state = 12345;
    for (char& ch : bytes) {
        state = state * 1664525u + 1013904223u;
        ch = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Content {
    const char* what;
    std::string bytes;
};

const Content kContents[] = {
    {"text with CR LF and NUL bytes", std::string("mesh 1\r\n\0\0 2\r\n\r\n\0end\n", 21)},
    {"an empty file", ""},
    {"3 MB, more than any buffer", Varied(3 * 1024 * 1024 + 17)},
};

/// Compares without printing megabytes when they differ.
void ExpectBytes(const std::string& expected, const fs::path& path) {
    const std::string actual = ReadWholeFile(path);
    EXPECT_EQ(expected.size(), actual.size()) << path;
    EXPECT_TRUE(expected == actual) << path << " does not hold the expected bytes";
}

/// A staging error is the system's text in one line, and leaves the path to the caller.
void ExpectErrorText(const std::string& error, const std::string& path) {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find_first_of("\r\n")) << error;
    EXPECT_EQ(std::string::npos, error.find(fs::path(path).filename().string())) << error;
}

using Stage = std::function<bool(const std::string&, const std::string&, std::string*)>;
struct Stager {
    const char* name;
    Stage stage;
};
const Stager kStagers[] = {
    {"link", [](const std::string& from, const std::string& to,
                std::string* error) { return PlatformStageLink(from, to, nullptr, error); }},
    {"copy", PlatformStageCopy},
};

class FileStagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_dir / "sweep");
        fs::create_directory(m_dir / "run");
    }
    std::string Sweep(const std::string& name) const { return m_dir.File("sweep/" + name); }
    std::string Run(const std::string& name) const { return m_dir.File("run/" + name); }

    TempDir m_dir;
};

TEST_F(FileStagingTest, ALinkLeadsToTheOriginalsBytesAndToTheirChanges) {
    for (const Content& c : kContents) {
        SCOPED_TRACE(c.what);
        const std::string original = Sweep("mesh.dat");
        const std::string link = Run("mesh.dat");
        WriteWholeFile(original, c.bytes);
        STAGED_AS how = STAGED_AS::Copy;
        std::string error;
        ASSERT_TRUE(PlatformStageLink(original, link, &how, &error)) << error;
        ExpectBytes(c.bytes, link);

        // Written in place, as an editor that keeps the file would.
        const std::string changed = c.bytes + "changed\r\n";
        WriteWholeFile(original, changed);
        ExpectBytes(how == STAGED_AS::Copy ? c.bytes : changed, link);
        ExpectBytes(changed, original);
        fs::remove(link);
        fs::remove(original);
    }
}

TEST_F(FileStagingTest, ACopyIsTheRunsOwnByteForByte) {
    for (const Content& c : kContents) {
        SCOPED_TRACE(c.what);
        const std::string original = Sweep("materials.tab");
        const std::string copy = Run("materials.tab");
        WriteWholeFile(original, c.bytes);
        std::string error;
        ASSERT_TRUE(PlatformStageCopy(original, copy, &error)) << error;
        ExpectBytes(c.bytes, copy);

        // Neither side sees the other's writes, also where the copy shares blocks at first.
        WriteWholeFile(copy, "the run's own\n");
        ExpectBytes(c.bytes, original);
        WriteWholeFile(original, c.bytes + "later\n");
        ExpectBytes("the run's own\n", copy);
        fs::remove(copy);
        fs::remove(original);
    }
}

TEST_F(FileStagingTest, NothingIsStagedOverAnExistingFile) {
    WriteWholeFile(Sweep("mesh.dat"), "the sweep's mesh\n");
    for (const Stager& s : kStagers) {
        SCOPED_TRACE(s.name);
        const std::string existing = Run("mesh.dat");
        WriteWholeFile(existing, "the run's own\r\n");
        std::string error;
        EXPECT_FALSE(s.stage(Sweep("mesh.dat"), existing, &error));
        ExpectErrorText(error, existing);
        ExpectBytes("the run's own\r\n", existing);
        ExpectBytes("the sweep's mesh\n", Sweep("mesh.dat"));
    }
}

TEST_F(FileStagingTest, WhatIsNoFileToStageFailsAndLeavesNothing) {
    fs::create_directory(Sweep("folder"));
    const struct {
        const char* what;
        std::string source;
    } sources[] = {
        {"a missing file", Sweep("missing.dat")},
        {"a file in a missing folder", Sweep("nowhere/missing.dat")},
        {"a folder", Sweep("folder")},
    };
    for (const auto& source : sources) {
        for (const Stager& s : kStagers) {
            SCOPED_TRACE(std::string(s.name) + " of " + source.what);
            const std::string path = Run("staged.dat");
            std::string error;
            EXPECT_FALSE(s.stage(source.source, path, &error));
            ExpectErrorText(error, path);
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "something was left";
        }
    }
}

}  // namespace
