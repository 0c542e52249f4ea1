// Test helper: sleeps for argv[1] milliseconds, then exits with code argv[2].
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    int code = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return code;
}
