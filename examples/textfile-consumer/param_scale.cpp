// param_scale FILE LINE FACTOR: multiplies the number at the start of a parameter file's line
// (counted from 0 over the non-blank lines) by FACTOR, keeps the rest of the line, and
// writes the file back. A small user of the parameter-file library.
#include <cstdio>
#include <cstdlib>

#include "TextFile.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: param_scale FILE LINE FACTOR\n");
        return 2;
    }
    char* end = nullptr;
    const long line = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || line < 0) {
        std::fprintf(stderr, "param_scale: '%s' is not a line number\n", argv[2]);
        return 2;
    }
    const double factor = std::strtod(argv[3], &end);
    if (*end != '\0') {
        std::fprintf(stderr, "param_scale: '%s' is not a number\n", argv[3]);
        return 2;
    }

    // The file is written back when `file` goes out of scope, and only if a value changed.
    CTextFile file(argv[1], CFile::modeReadWrite | CFile::shareExclusive | CFile::typeText);
    double value = 0.0;
    if (!file.GetValue(static_cast<int>(line), TF_REAL, &value)) {
        std::fprintf(stderr, "param_scale: line %ld of %s (of %d) holds no number\n", line, argv[1],
                     file.GetLineCount());
        return 1;
    }
    const double scaled = value * factor;
    if (!file.SetValue(static_cast<int>(line), TF_REAL, &scaled)) return 1;
    CString comment;
    file.GetComment(static_cast<int>(line), comment);
    std::printf("%g -> %g%s%s\n", value, scaled, comment.IsEmpty() ? "" : "  // ",
                comment.GetString());
    return 0;
}
