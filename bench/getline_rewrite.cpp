// The plainest standard-library program that does textfile_rewrite's work: std::getline into
// a vector of strings, leading blanks and blank lines dropped, the fifth line's value changed,
// and the file replaced as safely as CTextFile replaces it (a new file flushed to the disk,
// renamed over the old one, the directory flushed). POSIX only.
//
//   getline_rewrite FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ParameterFileGenerator.h"

namespace {

bool Sync(const std::string& strPath, int nFlags) {
    const int fd = ::open(strPath.c_str(), nFlags);
    if (fd < 0) return false;
    const bool bOk = ::fsync(fd) == 0;
    ::close(fd);
    return bOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: getline_rewrite FILE\n");
        return 2;
    }
    const std::string strPath = argv[1];
    std::vector<std::string> lines;
    {
        std::ifstream in(strPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "getline_rewrite: cannot read %s\n", argv[1]);
            return 1;
        }
        std::string line;
        while (std::getline(in, line)) {
            line.erase(0, line.find_first_not_of(" \t"));
            if (!line.empty()) lines.push_back(line);
        }
    }
    if (lines.size() <= static_cast<std::size_t>(bench::kChangedLine)) {
        std::fprintf(stderr, "getline_rewrite: %s has no line %d\n", argv[1],
                     bench::kChangedLine + 1);
        return 1;
    }
    std::string& changed = lines[bench::kChangedLine];
    char value[64];
    std::snprintf(value, sizeof value, "%f", 1.5);
    changed.replace(0, changed.find_first_of(" \t"), value);

    const std::string strNew = strPath + ".new";
    {
        std::ofstream out(strNew, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) out << line << '\n';
        out.close();
        if (!out) {
            std::fprintf(stderr, "getline_rewrite: cannot write %s\n", strNew.c_str());
            return 1;
        }
    }
    const std::string::size_type nSlash = strPath.rfind('/');
    const std::string strDirectory =
        nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1);
    if (!Sync(strNew, O_RDONLY) || std::rename(strNew.c_str(), strPath.c_str()) != 0 ||
        !Sync(strDirectory, O_RDONLY | O_DIRECTORY)) {
        std::fprintf(stderr, "getline_rewrite: cannot replace %s\n", argv[1]);
        return 1;
    }
    return 0;
}
