// Test support: a fresh temporary directory under the system's temporary directory,
// removed with everything in it when the object goes (also after a failed assertion,
// since a fixture member or local is destroyed either way); and whole-file helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

class TempDir {
public:
    TempDir() {
        // Random names, so that test processes running side by side never share one.
        std::random_device device;
        std::mt19937_64 random((static_cast<unsigned long long>(device()) << 32) ^
                               static_cast<unsigned long long>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("rmp-test-" + std::to_string(random() % 1000000000000ull));
            if (std::filesystem::create_directory(m_path)) break;  // false: name taken
        }
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    /// The path of name inside the directory, as narrow text for the C-style APIs.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

/// The file's bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

/// Replaces the file's contents with exactly these bytes.
inline void WriteWholeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
