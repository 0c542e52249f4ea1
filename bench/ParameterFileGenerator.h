// The large parameter file that the text-file benchmarks load: values with comments, some
// indented, a few blank lines. Shared by textfile_bench and textfile_rewrite, so that both
// measure the same bytes.
#pragma once

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace bench {

/// Lines that loading stores: just under the load limit, so the write-back happens.
constexpr int kStoredLines = 655000;
/// The line that the benchmarks change (the launcher changes it too).
constexpr int kChangedLine = 4;

/// Writes nStoredLines stored lines (about 26 bytes each, 17 MB for kStoredLines) to pszPath.
/// False when the file cannot be written.
inline bool GenerateParameterFile(const std::string& strPath, int nStoredLines = kStoredLines) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    std::mt19937 random(42);
    char line[128];
    for (int i = 0; i < nStoredLines; ++i) {
        const char* indent = (i % 4 == 0) ? "   " : (i % 7 == 0 ? "\t" : "");
        switch (i % 3) {
            case 0:
                std::snprintf(line, sizeof line, "%s%u  // count %d\n", indent,
                              static_cast<unsigned>(random() % 100000), i);
                break;
            case 1:
                std::snprintf(line, sizeof line, "%s%.6f // value (um)\n", indent,
                              static_cast<double>(random() % 1000000) / 1000.0);
                break;
            default:
                std::snprintf(line, sizeof line, "%s'file_%06d.dat' // input\n", indent, i);
                break;
        }
        out << line;
        if (i % 1000 == 999) out << "\n  \n";  // blank lines: dropped by every reader
    }
    out.close();
    return static_cast<bool>(out);
}

}  // namespace bench
