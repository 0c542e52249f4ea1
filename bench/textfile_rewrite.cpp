// One whole process of the parameter-file work that the launcher does before each run: load
// a file with CTextFile, change the value of its fifth line, write it back on destruction.
// bench/textfile-vs-tools.sh times it against sed, cp and a getline program.
//
//   textfile_rewrite FILE                    load, SetValue(4, TF_REAL, 1.5), write back
//   textfile_rewrite --generate FILE [LINES] write the benchmark's parameter file
//
// Exit code 0 on success, 1 when the file held too few lines or could not be written
// (CTextFile itself reports its failures on standard output), 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ParameterFileGenerator.h"
#include "TextFile.h"

int main(int argc, char** argv) {
    if (argc >= 3 && argc <= 4 && std::strcmp(argv[1], "--generate") == 0) {
        const int nLines = argc == 4 ? std::atoi(argv[3]) : bench::kStoredLines;
        if (nLines <= bench::kChangedLine) {
            std::fprintf(stderr, "textfile_rewrite: LINES must be above %d\n", bench::kChangedLine);
            return 2;
        }
        if (!bench::GenerateParameterFile(argv[2], nLines)) {
            std::fprintf(stderr, "textfile_rewrite: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: textfile_rewrite FILE | --generate FILE [LINES]\n");
        return 2;
    }
    CTextFile file(argv[1], CFile::modeReadWrite | CFile::typeText);
    const double dValue = 1.5;
    if (file.SetValue(bench::kChangedLine, TF_REAL, &dValue) != 1) {
        std::fprintf(stderr, "textfile_rewrite: %s has no line %d\n", argv[1],
                     bench::kChangedLine + 1);
        return 1;
    }
    return 0;
}
