// Opening the launcher's own files on POSIX: a FIFO, a socket or a device is refused at once,
// whoever is (or is not) at a FIFO's other end, and nothing is read from or written into it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "RegularFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A listening socket bound to path while the object lives.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 1) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

TEST(RegularFilePosixTest, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAlone) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600)) << std::strerror(errno);
    // A FIFO with a reader at its other end: a writer's open would succeed there.
    const std::string readFifo = dir.File("read-fifo");
    ASSERT_EQ(0, mkfifo(readFifo.c_str(), 0600)) << std::strerror(errno);
    const int nReader = open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, nReader) << std::strerror(errno);
    // A FIFO with a writer: a reader's open would succeed there, and its read wait for data.
    const std::string writtenFifo = dir.File("written-fifo");
    ASSERT_EQ(0, mkfifo(writtenFifo.c_str(), 0600)) << std::strerror(errno);
    const int nWriterSide = open(writtenFifo.c_str(), O_RDWR);
    ASSERT_LE(0, nWriterSide) << std::strerror(errno);
    const std::string socketPath = dir.File("socket");
    const BoundSocket boundSocket(socketPath);
    ASSERT_TRUE(boundSocket.Bound()) << std::strerror(errno);
    const std::string zeroLink = dir.File("zero");
    ASSERT_EQ(0, symlink("/dev/zero", zeroLink.c_str())) << std::strerror(errno);

    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {fifo, "a FIFO"},         {readFifo, "a FIFO"},   {writtenFifo, "a FIFO"},
        {socketPath, "a socket"}, {zeroLink, "a device"},
    };
    for (const auto& c : cases) {
        for (const REGULAR_OPEN how :
             {REGULAR_OPEN::Read, REGULAR_OPEN::Append, REGULAR_OPEN::Write}) {
            SCOPED_TRACE(c.path + " opened as " + std::to_string(static_cast<int>(how)));
            REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
            std::string what;
            std::FILE* pFile = PlatformOpenRegularFile(c.path, how, &refusal, &what);
            EXPECT_EQ(nullptr, pFile);
            if (pFile != nullptr) std::fclose(pFile);
            EXPECT_EQ(REGULAR_REFUSAL::NotRegular, refusal);
            EXPECT_EQ(c.kind, what);
        }
    }
    // Nothing went into the FIFO that has a reader: its end of file, or no byte yet.
    char ch = 0;
    EXPECT_GE(0, read(nReader, &ch, 1));
    close(nReader);
    close(nWriterSide);
    struct stat st {};
    ASSERT_EQ(0, stat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(RegularFilePosixTest, ALinkToARegularFileOpensTheFileAndStaysALink) {
    TempDir dir;
    WriteWholeFile(dir / "log", "old\n");
    const std::string link = dir.File("link");
    ASSERT_EQ(0, symlink("log", link.c_str())) << std::strerror(errno);
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string what;
    std::FILE* pFile = PlatformOpenRegularFile(link, REGULAR_OPEN::Write, &refusal, &what);
    ASSERT_NE(nullptr, pFile) << what;
    std::fputs("new\n", pFile);
    EXPECT_EQ(0, std::fclose(pFile));
    EXPECT_EQ("new\n", ReadWholeFile(dir / "log"));
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
