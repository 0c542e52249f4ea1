// The solver input file through a preparation that is killed outright (SIGKILL, as a power cut
// ends it) at random moments: the file is whole every time, the old content or the final one,
// never a run's in between; what the killed write-backs leave beside it goes once it is an
// hour old.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

class SolverInputPosixTest : public LauncherCase {
protected:
    SolverInputPosixTest() : LauncherCase(0), quiet_("VELMOR_STANDIN_QUIET", std::string("1")) {}

    /// Starts the launcher in the case directory, its output thrown away.
    pid_t Start() {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open("/dev/null", O_RDWR);
            if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
            execl(RUNMULTIPROC_EXE, "runmultiproc", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    /// The names beside the solver input file that a killed write-back leaves.
    std::vector<fs::path> Leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(caseDir_))
            if (entry.path().filename().string().rfind(".solver.inp.new-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

private:
    ScopedEnv quiet_;
};

std::string WithWavelength(const std::string& strRest, double fWavelength) {
    char szValue[32];
    std::snprintf(szValue, sizeof szValue, "%f", fWavelength);
    return "// solver input\n'case'\n2\n0.040 0.055\n" + std::string(szValue) +
           "   // wavelength in micrometres\n" + strRest;
}

TEST_F(SolverInputPosixTest, AKilledPreparationLeavesTheOldOrTheFinalContentWhole) {
    // Many runs of a file of 16 KB: the preparation takes a while, even on a fast disk.
    constexpr int kRuns = 5000;
    std::string strRest;
    for (int i = 0; i < 400; ++i)
        strRest += std::to_string(i) + ".5    // filler line " + std::to_string(i) + "\n";
    std::string strList = std::to_string(kRuns) + "\n";
    for (int i = 0; i < kRuns; ++i) strList += std::to_string(0.4 + i * 1e-5) + "\n";
    const std::string strOld = WithWavelength(strRest, 0.532);
    const std::string strFinal = WithWavelength(strRest, 0.4 + (kRuns - 1) * 1e-5);
    Write("wavelengths.txt", strList);
    Write("velmor.ctr", "'solver.inp'\n");
    Write("solver.inp", strOld);

    // How long the preparation takes here: until the final content takes the name.
    const auto started = std::chrono::steady_clock::now();
    const pid_t first = Start();
    ASSERT_GT(first, 0);
    int status = 0;
    while (Read("solver.inp") == strOld) {
        ASSERT_EQ(0, waitpid(first, &status, WNOHANG)) << "the launcher ended unkilled";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto preparationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    EXPECT_EQ(strFinal, Read("solver.inp"));
    Write("solver.inp", strOld);

    // Most kills fall into the preparation, some after it.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delayMs(0, preparationMs * 5 / 4);
    int nOld = 0, nFinal = 0;
    for (int nKill = 0; nKill < 12; ++nKill) {
        const pid_t pid = Start();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ASSERT_EQ(0, kill(pid, SIGKILL));
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        const std::string strNow = Read("solver.inp");
        if (strNow == strOld) {
            ++nOld;
        } else if (strNow == strFinal) {
            ++nFinal;
            Write("solver.inp", strOld);  // the next preparation starts from the old one again
        } else {
            ADD_FAILURE() << "kill " << nKill << ": neither the old nor the final content ("
                          << strNow.size() << " bytes):\n"
                          << strNow.substr(0, 200);
        }
    }
    std::cout << "preparation " << preparationMs << " ms; killed with the old content " << nOld
              << " times, with the final " << nFinal << "\n";

    // What the killed write-backs left goes with the next one, once it is an hour old.
    const std::vector<fs::path> leftovers = Leftovers();
    for (const fs::path& leftover : leftovers)
        fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
    Write("wavelengths.txt", "2 0.5 0.6");
    const RunResult result = RunLauncher();
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(WithWavelength(strRest, 0.6), Read("solver.inp"));
    EXPECT_TRUE(Leftovers().empty()) << leftovers.size() << " were left before";
}

}  // namespace
