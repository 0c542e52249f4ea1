// Test support for the write-back tests of both systems: a solver input of any length, the two
// changes that make its rewrite shorter and longer, and what a rewrite gives.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "TempDir.h"
#include "TextFile.h"

namespace rewritetest {

const unsigned int kOpenFlags = CFile::modeReadWrite | CFile::typeText;

/// Lines like those of a real solver input: a value and a comment, about 40 bytes each.
inline std::string FillerLines(int nFirst, int nCount) {
    std::string text;
    for (int i = nFirst; i < nFirst + nCount; ++i)
        text += std::to_string(i) + ".5    // filler line " + std::to_string(i) + " of the case\n";
    return text;
}

/// The names in a directory.
inline std::set<std::string> Names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

/// A change made to a loaded file.
struct Change {
    const char* name;
    std::function<void(CTextFile&)> apply;
};

/// Keeps 800 lines and sets one: about 33 KB of filler lines.
inline const Change kShorter{"shorter", [](CTextFile& file) {
                                 while (file.GetLineCount() > 800) file.DeleteLine(800);
                                 file.SetLine(3, "0.5   // the new wavelength");
                             }};
/// Adds 150 lines, about 6.6 KB, well past a block boundary.
inline const Change kLonger{"longer, past a block boundary", [](CTextFile& file) {
                                for (int i = 0; i < 150; ++i)
                                    file.AppendLine("1.25   // an appended line of the new text");
                            }};

/// The bytes a write-back of strOld after the change gives.
inline std::string Rewritten(const std::string& strOld, const Change& change) {
    TempDir dir;
    WriteWholeFile(dir / "f", strOld);
    {
        CTextFile file(dir.File("f").c_str(), kOpenFlags);
        change.apply(file);
    }
    return ReadWholeFile(dir / "f");
}

}  // namespace rewritetest
