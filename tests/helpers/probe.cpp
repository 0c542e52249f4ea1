// Test helper: reports how it was started into the file argv[1]:
//   "arg: <text>"        for every argument after the file name
//   "nice: <n>"          its niceness
//   "fd: <n> <target>"   for every descriptor open when it started
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Listed before anything else is opened; the listing's own descriptor is left out.
    std::vector<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 3;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(dir)) continue;
        char target[4096];
        ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
        fds.push_back(name + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    }
    closedir(dir);

    std::ofstream out(argv[1]);
    for (int i = 2; i < argc; ++i) out << "arg: " << argv[i] << "\n";
    out << "nice: " << getpriority(PRIO_PROCESS, 0) << "\n";
    for (const std::string& fd : fds) out << "fd: " << fd << "\n";
    return out ? 0 : 4;
}
