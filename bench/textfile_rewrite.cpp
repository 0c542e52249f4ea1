// One whole process of the parameter-file work that the launcher does before each run: load
// a file with CTextFile, change the value of its fifth line, write it back on destruction.
// bench/textfile-vs-tools.sh times it against sed, cp and a getline program.
//
//   textfile_rewrite FILE                    load, SetValue(4, TF_REAL, 1.5), write back
//   textfile_rewrite --times N FILE          the same N times over, each with another value,
//                                            and print the processor time per rewrite (POSIX)
//   textfile_rewrite --generate FILE [LINES] write the benchmark's parameter file
//
// Exit code 0 on success, 1 when the file held too few lines or could not be written
// (CTextFile itself reports its failures on standard output), 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
    int nTimes = 1;
    if (argc == 4 && std::strcmp(argv[1], "--times") == 0) {
        nTimes = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || nTimes < 1) {
        std::fprintf(stderr,
                     "usage: textfile_rewrite [--times N] FILE | --generate FILE [LINES]\n");
        return 2;
    }
    const std::clock_t start = std::clock();
    for (int i = 0; i < nTimes; ++i) {
        CTextFile file(argv[1], CFile::modeReadWrite | CFile::typeText);
        const double dValue = 1.5 + i * 1e-4;
        if (file.SetValue(bench::kChangedLine, TF_REAL, &dValue) != 1) {
            std::fprintf(stderr, "textfile_rewrite: %s has no line %d\n", argv[1],
                         bench::kChangedLine + 1);
            return 1;
        }
    }
    if (nTimes > 1)
        std::printf("%.3f ms of processor time per rewrite\n",
                    1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / nTimes);
    return 0;
}
