// Test support on Linux: a tmpfs of a few kilobytes, mounted for the object's lifetime where
// the test may mount one (as root), and filling a file system up to its last byte.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& dir, const char* pszSize) : m_dir(dir) {
        std::filesystem::create_directories(dir);
        const std::string options = std::string("size=") + pszSize;
        m_bMounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_bMounted) m_strWhy = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (m_bMounted) umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return m_bMounted; }
    /// Why mounting failed, for the line that says what was skipped.
    const std::string& Why() const { return m_strWhy; }

private:
    std::filesystem::path m_dir;
    bool m_bMounted = false;
    std::string m_strWhy;
};

/// Fills the file system that holds dir, with the file dir/"filler", until no byte more fits.
/// Returns false when the filler cannot be made.
inline bool FillUp(const std::filesystem::path& dir) {
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    for (std::size_t n = block.size(); n > 0; n /= 2)
        while (write(fd, block.data(), n) == static_cast<ssize_t>(n)) {
        }
    close(fd);
    return true;
}
