// The launcher's own files on POSIX when a FIFO, a socket or a device has their name: each is
// refused without waiting for its other end, with a note or a run that cannot start, and the
// launcher goes on or ends at once. Before, a FIFO held the launcher in its open for good,
// deaf to SIGINT and SIGTERM.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "FaultTableSupport.h"

namespace {

using namespace launchertest;

// Leaves a socket file of that name behind (its descriptor is closed at once): nobody listens.
void MakeSocketFile(const char* name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_LE(0, fd) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
    const int nBound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int nErrno = errno;
    close(fd);
    ASSERT_EQ(0, nBound) << std::strerror(nErrno);
}

TEST_F(FaultTableTest, AWavelengthListThatIsNoRegularFileIsRefusedAtOnce) {
    const auto replaced = [](auto make) {
        return [make] {
            fs::remove("wavelengths.txt");
            make();
        };
    };
    const FaultRow rows[] = {
        {"wavelengths.txt a FIFO with nobody at the other end",
         replaced([] { ASSERT_EQ(0, mkfifo("wavelengths.txt", 0600)) << std::strerror(errno); }),
         {},
         {"runmultiproc: wavelengths.txt: is a FIFO, not a regular file; nothing runs"},
         1,
         0},
        {"wavelengths.txt a socket",
         replaced([] { MakeSocketFile("wavelengths.txt"); }),
         {},
         {"runmultiproc: wavelengths.txt: is a socket, not a regular file; nothing runs"},
         1,
         0},
        {"wavelengths.txt a link to /dev/zero, which never ends",
         replaced([] { fs::create_symlink("/dev/zero", "wavelengths.txt"); }),
         {},
         {"runmultiproc: wavelengths.txt: is a device, not a regular file; nothing runs"},
         1,
         0},
    };
    for (const FaultRow& row : rows) Check(row);
}

// --joblog and --output-dir name files that the launcher opens itself.
class OwnFilesPosixTest : public LauncherCase {
protected:
    OwnFilesPosixTest() : quiet_("VELMOR_STANDIN_QUIET", std::string("1")) {
        WriteSweep("2 0.5 0.6");
    }
    ScopedEnv quiet_;
};

TEST_F(OwnFilesPosixTest, AFifoInPlaceOfAJobLogOrARunsOutputIsRefusedWithoutWaiting) {
    const std::string kNotRegular =
        ": its output file is not a regular file (a FIFO, a socket or a device)";
    const std::string kFirst = "velmor_tarsin.exe 0.500000 0 -2";
    const struct {
        const char* name;
        const char* fifo;  // made in the case directory
        std::string args;
        std::vector<std::string> out;  // the launcher's lines, in any order
        std::vector<std::string> err;
        int exitCode;
        size_t runs;
    } cases[] = {
        {"a new job log",
         "log",
         "--joblog log",
         {},
         {"runmultiproc: log: is a FIFO, not a regular file"},
         2,
         0},
        {"a job log to resume",
         "log",
         "--joblog log --resume-failed",
         {},
         {"runmultiproc: log: is a FIFO, not a regular file"},
         2,
         0},
        {"the output of run 1",
         "out/1.out",
         "--output-dir out",
         {"cannot start " + kFirst + kNotRegular, "1 of 2 runs failed"},
         {},
         1,
         1},
        // The retry appends to what its first try left, after a line of its own.
        {"the error output of run 1, tried twice",
         "out/1.err",
         "--output-dir out --retries 1",
         {"cannot start " + kFirst + kNotRegular, "cannot start " + kFirst + kNotRegular,
          "1 of 2 runs failed"},
         {},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveResults();
        std::error_code error;
        fs::remove_all("out", error);
        fs::remove("log", error);
        fs::create_directory("out");
        ASSERT_EQ(0, mkfifo(c.fifo, 0600)) << std::strerror(errno);

        const RunResult result = RunLauncherWith(c.args);

        EXPECT_EQ(c.exitCode, result.exitCode) << result.out << result.err;
        std::vector<std::string> out = LauncherLines(result.out);
        std::sort(out.begin(), out.end());
        std::vector<std::string> expected = c.out;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, out);
        EXPECT_EQ(c.err, Lines(result.err));
        EXPECT_EQ(c.runs, Runs().size());
        struct stat st {};
        ASSERT_EQ(0, stat(c.fifo, &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    }
}

}  // namespace
