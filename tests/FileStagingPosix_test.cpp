// Staging on POSIX: a link is a symbolic link to the original; a copy keeps the original's
// permission bits and its bytes also onto another file system; a copy that runs out of room
// or past the file size limit fails with the system's text and leaves nothing of itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ErrorText.h"
#include "FileStaging.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

/// A folder of its own on /dev/shm, a tmpfs that any user may write, for a file system other
/// than the temporary directory's; empty when there is none or it is the same.
class OtherFileSystem {
public:
    explicit OtherFileSystem(const fs::path& near) {
        struct stat here {
        }, there{};
        if (stat(near.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
            here.st_dev == there.st_dev)
            return;
        const fs::path dir = "/dev/shm/rmp-staging-" + std::to_string(getpid());
        std::error_code error;
        fs::remove_all(dir, error);
        if (fs::create_directory(dir, error)) m_dir = dir;
    }
    ~OtherFileSystem() {
        std::error_code error;
        if (!m_dir.empty()) fs::remove_all(m_dir, error);
    }
    OtherFileSystem(const OtherFileSystem&) = delete;
    OtherFileSystem& operator=(const OtherFileSystem&) = delete;
    const fs::path& path() const { return m_dir; }

private:
    fs::path m_dir;
};

/// PlatformStageCopy in a child process whose files may grow to at most nLimit bytes, with
/// SIGXFSZ ignored so that the limit shows as a failed write: "copied", or the error text.
std::string CopyUnderSizeLimit(const std::string& source, const std::string& path, rlim_t nLimit) {
    int fds[2];
    if (pipe(fds) != 0) return std::string("no pipe: ") + std::strerror(errno);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{nLimit, nLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
        std::string error;
        const std::string result = PlatformStageCopy(source, path, &error) ? "copied" : error;
        if (write(fds[1], result.data(), result.size()) != static_cast<ssize_t>(result.size()))
            _exit(92);
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return result;
}

/// The process's umask while the object lives, the old one back also after a failed assertion.
class UmaskForNow {
public:
    explicit UmaskForNow(mode_t nMask) : m_nOld(umask(nMask)) {}
    ~UmaskForNow() { umask(m_nOld); }
    UmaskForNow(const UmaskForNow&) = delete;
    UmaskForNow& operator=(const UmaskForNow&) = delete;

private:
    mode_t m_nOld;
};

class FileStagingPosixTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(FileStagingPosixTest, ALinkIsASymbolicLinkToTheOriginal) {
    const std::string original = m_dir.File("mesh.dat");
    WriteWholeFile(original, "mesh\n");
    const std::string link = m_dir.File("staged.dat");
    STAGED_AS how = STAGED_AS::Copy;
    std::string error;
    ASSERT_TRUE(PlatformStageLink(original, link, &how, &error)) << error;
    EXPECT_EQ(STAGED_AS::SymbolicLink, how);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::path(original), fs::read_symlink(link));
}

TEST_F(FileStagingPosixTest, FailuresSayWhyInTheSystemsWords) {
    const std::string mesh = m_dir.File("mesh.dat");
    WriteWholeFile(mesh, "mesh\n");
    const std::string fifo = m_dir.File("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600)) << std::strerror(errno);
    fs::create_directory(m_dir / "folder");
    WriteWholeFile(m_dir / "taken", "the run's own\n");
    ASSERT_EQ(0, symlink("nowhere", m_dir.File("dangling").c_str())) << std::strerror(errno);
    fs::create_directory(m_dir / "taken-by-folder");
    const std::string notRegular = "not a regular file (a FIFO, a socket or a device)";

    const struct {
        const char* what;
        std::string source;
        const char* path;  // in m_dir
        std::string error;
    } cases[] = {
        {"missing source", m_dir.File("missing"), "staged", PlatformErrorText(ENOENT)},
        {"source a folder", m_dir.File("folder"), "staged", PlatformErrorText(EISDIR)},
        // Neither waits for a writer at the FIFO's other end.
        {"source a FIFO", fifo, "staged", notRegular},
        {"source a device", "/dev/null", "staged", notRegular},
        {"file in the way", mesh, "taken", PlatformErrorText(EEXIST)},
        {"dangling link in the way", mesh, "dangling", PlatformErrorText(EEXIST)},
        {"folder in the way", mesh, "taken-by-folder", PlatformErrorText(EEXIST)},
        {"run folder missing", mesh, "no-run/staged", PlatformErrorText(ENOENT)},
    };
    const std::set<std::string> before = Names(m_dir.path());
    for (const auto& c : cases) {
        for (const bool bLink : {true, false}) {
            SCOPED_TRACE(std::string(bLink ? "link: " : "copy: ") + c.what);
            std::string error;
            const std::string path = m_dir.File(c.path);
            EXPECT_FALSE(bLink ? PlatformStageLink(c.source, path, nullptr, &error)
                               : PlatformStageCopy(c.source, path, &error));
            EXPECT_EQ(c.error, error);
            EXPECT_EQ(before, Names(m_dir.path()));
        }
    }
    EXPECT_EQ("the run's own\n", ReadWholeFile(m_dir / "taken"));
    EXPECT_EQ(fs::path("nowhere"), fs::read_symlink(m_dir / "dangling"));
    EXPECT_TRUE(fs::is_empty(m_dir / "taken-by-folder"));
}

TEST_F(FileStagingPosixTest, ACopyKeepsThePermissionBitsWhateverTheUmask) {
    // A umask that takes every bit but the owner's: only a copy that sets the bits keeps them.
    const UmaskForNow umask077(077);
    for (const mode_t nMode : {0755, 0750, 0700, 0644, 0555, 0444, 0777}) {
        SCOPED_TRACE("mode " + std::to_string(nMode));
        const std::string original = m_dir.File("run.sh");
        const std::string copy = m_dir.File("copy.sh");
        WriteWholeFile(original, "#!/bin/sh\necho solver\n");
        ASSERT_EQ(0, chmod(original.c_str(), nMode)) << std::strerror(errno);
        std::string error;
        ASSERT_TRUE(PlatformStageCopy(original, copy, &error)) << error;
        struct stat st {};
        ASSERT_EQ(0, stat(copy.c_str(), &st)) << std::strerror(errno);
        EXPECT_EQ(nMode, st.st_mode & 07777);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ("#!/bin/sh\necho solver\n", ReadWholeFile(copy));
        fs::remove(original);
        fs::remove(copy);
    }
}

TEST_F(FileStagingPosixTest, ACopyOntoAnotherFileSystemKeepsItsBytesAndBits) {
    const OtherFileSystem other(m_dir.path());
    if (other.path().empty()) GTEST_SKIP() << "no /dev/shm on a file system of its own";
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string original = m_dir.File("mesh.dat");
    WriteWholeFile(original, bytes);
    ASSERT_EQ(0, chmod(original.c_str(), 0751)) << std::strerror(errno);
    const std::string copy = (other.path() / "mesh.dat").string();
    std::string error;
    ASSERT_TRUE(PlatformStageCopy(original, copy, &error)) << error;
    EXPECT_TRUE(bytes == ReadWholeFile(copy)) << "the copy's bytes differ";
    struct stat st {};
    ASSERT_EQ(0, stat(copy.c_str(), &st)) << std::strerror(errno);
    EXPECT_EQ(0751u, st.st_mode & 07777);
}

TEST_F(FileStagingPosixTest, ACopyThatRunsOutOfRoomFailsAndLeavesNothingOfItself) {
    const OtherFileSystem other(m_dir.path());
    const fs::path small = m_dir / "small";
    // Mounted on a folder of its own, so that the rows that need no tmpfs run without one.
    SmallTmpfs tmpfs(small, "1m");
    const std::string big(3 * 1024 * 1024, 'm');
    const std::string half(640 * 1024, 'h');
    const struct {
        const char* what;
        std::string bytes;
        fs::path source;  // folder
        fs::path target;  // folder
        bool bSmallDisk;  // else the file size limit
    } cases[] = {
        // Between two file systems the bytes go through read/write, within one through the
        // kernel's copy: each must give up and clean up.
        {"full disk, from another file system", big, m_dir.path(), small, true},
        {"full disk, within one file system", half, small, small, true},
        {"file size limit, within one file system", big, m_dir.path(), m_dir / "run", false},
        {"file size limit, onto another file system", big, m_dir.path(), other.path(), false},
    };
    fs::create_directory(m_dir / "run");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bSmallDisk && !tmpfs.Mounted()) {
            std::cout << "[  SKIPPED ] cannot mount a tmpfs here (" << tmpfs.Why()
                      << "): " << c.what << '\n';
            continue;
        }
        if (c.target.empty()) {
            std::cout << "[  SKIPPED ] no /dev/shm on a file system of its own: " << c.what << '\n';
            continue;
        }
        const fs::path source = c.source / "source.dat";
        WriteWholeFile(source, c.bytes);
        ASSERT_EQ(c.bytes.size(), fs::file_size(source));
        const std::set<std::string> before = Names(c.target);
        const std::string copy = (c.target / "copy.dat").string();

        std::string error;
        if (c.bSmallDisk) {
            EXPECT_FALSE(PlatformStageCopy(source.string(), copy, &error));
        } else {
            error = CopyUnderSizeLimit(source.string(), copy, 1024 * 1024);
        }

        EXPECT_EQ(PlatformErrorText(c.bSmallDisk ? ENOSPC : EFBIG), error);
        EXPECT_EQ(before, Names(c.target)) << "an unfinished copy was left";
        EXPECT_TRUE(c.bytes == ReadWholeFile(source)) << "the original changed";
        fs::remove(source);
    }
}

}  // namespace
