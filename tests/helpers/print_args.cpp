// Test helper: writes its argv, argv[0] included, into the file that the environment variable
// PRINT_ARGS_FILE names, each argument followed by a NUL byte (an argument may hold a line
// end, never a NUL). Exits with 2 when the variable is missing or the file cannot be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* path = std::getenv("PRINT_ARGS_FILE");
    if (path == nullptr) return 2;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 2;
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    return std::fclose(file) == 0 ? 0 : 2;
}
