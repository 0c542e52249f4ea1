// POSIX run control: where the runs go and how many at once, and a local run from its start to
// its result. Job steps are run for real in SlurmSteps_test.cpp.
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "ErrorText.h"
#include "Kernel.h"
#include "Processors.h"
#include "ProgramSearch-posix.h"
#include "RunControl.h"
#include "support/HiddenWindow.h"
#include "support/TempDir.h"

namespace {

std::string SleepExit(int ms, int code) {
    return "\"" + std::string(SLEEP_EXIT_PATH) + "\" " + std::to_string(ms) + " " +
           std::to_string(code);
}

// Sets (or unsets, for nullopt) a variable for the scope, and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* pszName, std::optional<std::string> value) : m_strName(pszName) {
        if (const char* pszOld = std::getenv(pszName)) m_old = pszOld;
        if (value)
            setenv(pszName, value->c_str(), 1);
        else
            unsetenv(pszName);
    }
    ~ScopedVariable() {
        if (m_old)
            setenv(m_strName.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

// A local run, ended and closed at the end whatever the test left.
struct LocalRun {
    PROCESS_INFORMATION info{};
    bool bStarted = false;
    bool bHeld = true;

    explicit LocalRun(const std::string& strCommand, const char* pszDirectory = nullptr) {
        EXPECT_EQ("", PlatformChooseWhereRunsGo(true));
        STARTUPINFOA startup = testsupport::HiddenWindowStartup();
        std::string buffer = strCommand;
        bStarted = PlatformStartRun(&buffer[0], false, BELOW_NORMAL_PRIORITY_CLASS, &startup, &info,
                                    &bHeld, pszDirectory);
    }
    ~LocalRun() {
        if (info.hProcess == nullptr) return;
        PlatformTerminateRun(&info, 1);
        WaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE);
        PlatformCloseRun(&info);
    }
};

TEST(RunControlPosix, ALocalRunRunsFromItsStartAndEndsWithItsExitCode) {
    LocalRun run(SleepExit(50, 7));
    ASSERT_TRUE(run.bStarted) << PlatformErrorText(GetLastError());
    EXPECT_FALSE(run.bHeld);
    EXPECT_EQ(nullptr, PlatformRunReadyHandle(&run.info));
    EXPECT_TRUE(PlatformReleaseRun(&run.info)) << "nothing to do for a run that is not held";
    // Its own process group, so that ending it reaches what it starts.
    EXPECT_EQ(static_cast<pid_t>(run.info.dwProcessId),
              getpgid(static_cast<pid_t>(run.info.dwProcessId)));

    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, &run.info.hProcess, FALSE, 60000));
    EXPECT_TRUE(PlatformRunHasEnded(&run.info));
    const RUNRESULT result = PlatformRunResult(&run.info);
    EXPECT_TRUE(result.bExitCode) << PlatformErrorText(result.dwError);
    EXPECT_EQ(7u, result.dwExitCode);
    EXPECT_EQ(0, result.nSignal);
    EXPECT_EQ("", result.strNode);
    EXPECT_GT(result.nPeakMemoryKb, 0) << "read from the ended run's zombie";
    EXPECT_GE(result.fCpuSeconds, 0.0);

    PlatformCloseRun(&run.info);
    EXPECT_EQ(nullptr, run.info.hProcess);
    EXPECT_EQ(nullptr, run.info.hThread);
}

// What a run used, as the results table shows it: the stand-in solver that holds memory or
// uses CPU time reports at least that much. The spinning run comes after the one that held
// 200 MiB and reports less: each run's figures are its own, not the largest of all so far.
TEST(RunControlPosix, ARunReportsThePeakMemoryAndTheCpuTimeItUsed) {
    const struct {
        const char* variable;  // set to value for the run, the other one unset
        const char* value;
        const char* other;
        long long nMinPeakKb;
        long long nMaxPeakKb;  // -1: no bound
        double fMinCpuSeconds;
    } cases[] = {
        {"VELMOR_STANDIN_ALLOC_MB", "200", "VELMOR_STANDIN_SPIN_MS", 200 * 1024, -1, 0.0},
        {"VELMOR_STANDIN_SPIN_MS", "1000", "VELMOR_STANDIN_ALLOC_MB", 1, 200 * 1024, 0.9},
    };
    const ScopedVariable ms("VELMOR_STANDIN_MS", "0"), quiet("VELMOR_STANDIN_QUIET", "1"),
        resultDir("VELMOR_STANDIN_RESULT_DIR", std::nullopt),
        plan("VELMOR_STANDIN_PLAN", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        const ScopedVariable used(c.variable, std::string(c.value)), unused(c.other, std::nullopt);
        TempDir dir;
        WriteWholeFile(dir / "velmor.ctr", "'solver.inp'\n");
        WriteWholeFile(dir / "solver.inp", "1\n2\n3\n4\n0.500000\n");
        const std::string strDirectory = dir.path().string();
        LocalRun run("\"" + std::string(SOLVER_PATH) + "\" 0.500000 0 1", strDirectory.c_str());
        ASSERT_TRUE(run.bStarted) << PlatformErrorText(GetLastError());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, &run.info.hProcess, FALSE, INFINITE));
        const RUNRESULT result = PlatformRunResult(&run.info);
        ASSERT_TRUE(result.bExitCode) << PlatformErrorText(result.dwError);
        EXPECT_EQ(0u, result.dwExitCode) << "the stand-in could not do what it was asked";
        EXPECT_FALSE(ReadWholeFile(dir / "result_0.500000_1.txt").empty()) << "no result file";
        EXPECT_GE(result.nPeakMemoryKb, c.nMinPeakKb);
        if (c.nMaxPeakKb >= 0) {
            EXPECT_LT(result.nPeakMemoryKb, c.nMaxPeakKb);
        }
        EXPECT_GE(result.fCpuSeconds, c.fMinCpuSeconds);
    }
}

TEST(RunControlPosix, AskingEndsARunBySigtermAndEndingItBySigkill) {
    const struct {
        const char* name;
        bool (*pfnEnd)(const PROCESS_INFORMATION*);
        int nSignal;
    } cases[] = {
        {"request", [](const PROCESS_INFORMATION* p) { return PlatformRequestRunEnd(p); }, SIGTERM},
        {"terminate", [](const PROCESS_INFORMATION* p) { return PlatformTerminateRun(p, 3); },
         SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalRun run(SleepExit(600000, 0));
        ASSERT_TRUE(run.bStarted) << PlatformErrorText(GetLastError());
        EXPECT_FALSE(PlatformRunHasEnded(&run.info));
        ASSERT_TRUE(c.pfnEnd(&run.info)) << PlatformErrorText(GetLastError());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, &run.info.hProcess, FALSE, 60000));
        const RUNRESULT result = PlatformRunResult(&run.info);
        EXPECT_EQ(c.nSignal, result.nSignal);
        EXPECT_EQ(128u + static_cast<unsigned long>(c.nSignal), result.dwExitCode);
    }
}

TEST(RunControlPosix, RunSlotsAreTheAskedCountOrThePlacesProcessorsAndAtLeastOne) {
    EXPECT_EQ("", PlatformChooseWhereRunsGo(true));
    EXPECT_EQ(PlatformProcessorCount(), PlatformRunSlots(0));
    EXPECT_EQ(5u, PlatformRunSlots(5));
    // --jobs may ask for more runs than this machine has processors.
    EXPECT_EQ(100000u, PlatformRunSlots(100000));

    // Inside an allocation of three solvers (read from the environment alone; srun is only
    // looked for, never started): no more than three at once, three by default, and this
    // machine's own count stays this machine's.
    std::string strSrun;
    if (ResolveProgram(ProgramCandidates("srun"), &strSrun) != 0)
        GTEST_SKIP() << "no srun on PATH: runs never become job steps here";
    const ScopedVariable job("SLURM_JOB_ID", "77"), step("SLURM_STEP_ID", std::nullopt),
        nodes("SLURM_JOB_NODELIST", "n[0-1]"), cpus("SLURM_JOB_CPUS_PER_NODE", "2,1"),
        tasks("SLURM_NTASKS", std::nullopt), local("RUNMULTIPROC_LOCAL", std::nullopt);
    const unsigned int nHere = PlatformProcessorCount();
    EXPECT_EQ("", PlatformChooseWhereRunsGo(false));
    EXPECT_EQ(3u, PlatformRunSlots(0));
    EXPECT_EQ(3u, PlatformRunSlots(8));
    EXPECT_EQ(2u, PlatformRunSlots(2));
    EXPECT_EQ(nHere, PlatformProcessorCount());
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(nHere, info.dwNumberOfProcessors);
    // Asked to stay here, the runs are this machine's again.
    EXPECT_EQ("", PlatformChooseWhereRunsGo(true));
    EXPECT_EQ(nHere, PlatformRunSlots(0));
}

}  // namespace
