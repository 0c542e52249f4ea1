// The launcher inside a real Slurm allocation, with every run a job step of its own
// (--steps-per-run) as many at once as the allocation holds, with what a sweep on this
// machine shows; and what holds whichever way the runs go to the nodes. They need a Slurm
// that answers (scripts/slurm-local.sh starts one); without it they skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SlurmTestSupport.h"

namespace {

using namespace slurmtest;

class SlurmSteps : public SlurmCase {};

TEST_F(SlurmSteps, EveryRunIsAJobStepTwoAtATimeWithWhatALocalSweepShows) {
    // One run fails with an exit code and one dies by a signal, as they would here.
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.450000=exit:7;0.550000=signal:11");
    const RunResult local = RunLauncherWith("-j 2 --joblog local.log --output-dir local-out");
    const std::vector<SolverRun> localRuns = Runs();
    RemoveResults();
    // Memory given per node (--mem) must be shared out, or the steps would run one at a time.
    const RunResult slurm = InAllocation(
        "-n2 --mem=1000",
        "--steps-per-run --joblog slurm.log --output-dir slurm-out --results slurm.tsv");
    const std::vector<SolverRun> slurmRuns = Runs();

    EXPECT_EQ(local.exitCode, slurm.exitCode) << slurm.err;
    EXPECT_EQ(Sorted(Lines(local.out)), Sorted(Lines(slurm.out)));
    ASSERT_EQ(6u, slurmRuns.size()) << slurm.err;
    EXPECT_EQ(CommandLines(localRuns), CommandLines(slurmRuns));
    std::set<std::string> steps;
    for (const SolverRun& run : slurmRuns) {
        EXPECT_NE("", run.slurmStep) << run.cmdline;
        EXPECT_EQ("n0", run.slurmNode) << run.cmdline;
        EXPECT_GT(run.nice, 0) << "below normal priority on the node: " << run.cmdline;
        steps.insert(run.slurmStep);
    }
    EXPECT_EQ(6u, steps.size()) << "a step of its own for every run";
    EXPECT_EQ(2, MostAtOnce(slurmRuns));

    const auto localLog = Log("local.log");
    const auto slurmLog = Log("slurm.log");
    ASSERT_EQ(6u, slurmLog.size());
    for (const auto& [seq, columns] : slurmLog) {
        SCOPED_TRACE("Seq " + std::to_string(seq));
        ASSERT_EQ(1u, localLog.count(seq));
        const std::vector<std::string>& here = localLog.at(seq);
        EXPECT_EQ("n0", columns[1]);
        EXPECT_EQ(HostName(), here[1]);
        for (int column : {6, 7, 8}) EXPECT_EQ(here[column], columns[column]);
        const std::string out = "/" + std::to_string(seq) + ".out";
        EXPECT_EQ(Read(("local-out" + out).c_str()), Read(("slurm-out" + out).c_str()));
    }
    EXPECT_EQ("7", slurmLog.at(2)[6]);
    EXPECT_EQ("11", slurmLog.at(4)[7]);
    // A job step's memory and CPU time the launcher does not know: their cells are empty.
    for (const std::string& line : Lines(Read("slurm.tsv"))) {
        if (line.rfind("Seq\t", 0) == 0) continue;
        const std::vector<std::string> cells = LogColumns(line);
        ASSERT_GE(cells.size(), 8u) << line;
        EXPECT_EQ("", cells[6]) << line;
        EXPECT_EQ("", cells[7]) << line;
    }
}

TEST_F(SlurmSteps, AMissingSolverOrAStepSlurmRefusesIsARunThatCouldNotStart) {
    {
        // The solver is looked for where the launcher runs, before any step is made.
        const ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
        const RunResult local = RunLauncher();
        const RunResult slurm = InAllocation("-n2", "");
        EXPECT_NE(0, local.exitCode);
        EXPECT_EQ(local.exitCode, slurm.exitCode) << slurm.err;
        EXPECT_EQ(Lines(local.out), Lines(slurm.out));
        EXPECT_EQ(6u, CountOf(slurm.out, "cannot start velmor_tarsin.exe")) << slurm.out;
    }
    // Three CPUs per solver in an allocation of two: srun fails at once for every run.
    const RunResult refused = InAllocation("-n2", "--steps-per-run", "env SLURM_CPUS_PER_TASK=3");
    EXPECT_NE(0, refused.exitCode);
    EXPECT_EQ(6u, CountOf(refused.out, ": Slurm did not create a job step for it")) << refused.out;
    EXPECT_TRUE(Runs().empty());
}

TEST_F(SlurmSteps, RunsStayOnThisMachineWhenAskedOrWhenTheAllocationCannotBeRead) {
    const struct {
        const char* name;
        std::string command;  // between salloc and the launcher
        std::string args;
        std::string errPattern;  // what standard error holds
    } cases[] = {
        {"RUNMULTIPROC_LOCAL=1", "env RUNMULTIPROC_LOCAL=1", "--joblog log", ""},
        {"--local", "", "--local --joblog log", ""},
        {"unreadable CPU count", "env 'SLURM_JOB_CPUS_PER_NODE=2(x'", "--joblog log",
         "runmultiproc: SLURM_JOB_CPUS_PER_NODE=\"2\\(x\" cannot be read: the solvers run on "
         "this machine\n"},
        // A step of the launcher's would wait for CPUs its own step holds: they run in its step.
        {"inside a job step", "srun -n1 -c2 --input=none", "--joblog log",
         "runmultiproc: inside Slurm job step [0-9]+\\.[0-9]+: the solvers run on this node, "
         "within the step's CPUs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveResults();
        fs::remove(caseDir_ / "log");
        const RunResult result = InAllocation("-n2", c.args, c.command);
        EXPECT_EQ(0, result.exitCode) << result.err;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.errPattern))) << result.err;
        const std::vector<SolverRun> runs = Runs();
        ASSERT_EQ(6u, runs.size());
        std::set<std::string> steps;
        for (const SolverRun& run : runs) steps.insert(run.slurmStep);
        // No step of their own: none at all, or the launcher's one step.
        EXPECT_EQ(1u, steps.size());
        for (const auto& [seq, columns] : Log("log")) EXPECT_EQ(HostName(), columns[1]) << seq;
    }
}

TEST_F(SlurmSteps, TwoNodesTakeTheRunsByTurns) {
    if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
    const RunResult result = InAllocation("-p two -N2", "--joblog log");
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::vector<SolverRun> runs = Runs();
    ASSERT_EQ(6u, runs.size());
    std::map<std::string, std::string> nodeOf;
    for (const SolverRun& run : runs) nodeOf[run.cmdline] = run.slurmNode;
    std::set<std::string> hosts;
    for (const auto& [seq, columns] : Log("log")) {
        EXPECT_EQ(nodeOf[columns[8]], columns[1]) << "the log names the node the run ran on";
        hosts.insert(columns[1]);
    }
    EXPECT_EQ((std::set<std::string>{"n1", "n2"}), hosts);
    EXPECT_EQ(2, MostAtOnce(runs));
}

// Folders of their own on the shared file system: made here before each step, the step's
// solver working in its folder on its node, with its own input file and output files.
TEST_F(SlurmSteps, TwoNodesRunInFoldersOfTheirOwn) {
    if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
    const ScopedEnv fixedName("VELMOR_STANDIN_RESULT_NAME", std::string("result.txt"));
    const std::string inputBefore = Read("solver.inp");
    const RunResult result =
        InAllocation("-p two -N2", "--joblog log --run-dirs runs --results results.tsv --collect");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    // The results table: each run's node, its folder and its own last line, and the memory and
    // CPU time that the node's agent read of the run.
    std::map<std::string, std::vector<std::string>> results;
    for (const std::string& line : Lines(Read("results.tsv"))) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
        if (line.back() == '\t') cells.emplace_back();
        results[cells.at(0)] = cells;
    }
    ASSERT_EQ(7u, results.size());
    EXPECT_EQ("wavelength", results["Seq"].at(1));
    EXPECT_EQ("MaxRSS_KiB", results["Seq"].at(6));
    EXPECT_EQ("CPU_s", results["Seq"].at(7));
    std::set<std::string> hosts;
    const char* const values[] = {"0.400000", "0.450000", "0.500000",
                                  "0.550000", "0.600000", "0.650000"};
    for (const auto& [seq, columns] : Log("log")) {
        SCOPED_TRACE(seq);
        const fs::path folder = caseDir_ / "runs" / "000" / ("00000" + std::to_string(seq));
        const std::vector<std::string> lines = Lines(ReadWholeFile(folder / "result.txt"));
        EXPECT_EQ(std::string(values[seq - 1]),
                  Field(lines, "input_line5").value_or("").substr(0, 8));
        EXPECT_EQ(columns[1], Field(lines, "slurm_node").value_or(""));
        EXPECT_NE(ReadWholeFile(folder / "stdout.txt").find(values[seq - 1]), std::string::npos);
        hosts.insert(columns[1]);
        const std::vector<std::string>& row = results[std::to_string(seq)];
        ASSERT_GE(row.size(), 12u);
        EXPECT_EQ(columns[1], row[4]);                     // Host
        EXPECT_GT(std::stoll(row[6]), 0);                  // MaxRSS_KiB
        EXPECT_GE(std::stod(row[7]), 0.0);                 // CPU_s
        EXPECT_EQ(folder.string(), row[8]);                // Folder
        EXPECT_EQ(std::string(values[seq - 1]), row[11]);  // the stand-in's own line: its value
    }
    EXPECT_EQ(6u, Log("log").size());
    EXPECT_EQ((std::set<std::string>{"n1", "n2"}), hosts);
    EXPECT_EQ(inputBefore, Read("solver.inp"));
}

TEST_F(SlurmSteps, AnInterruptEndsTheRunningStepsGracefullyAndLeavesNoneBehind) {
    const ScopedEnv longRuns("VELMOR_STANDIN_MS", "120000");
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    // The first run ignores SIGTERM: only the end of the grace period ends it.
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.650000=noterm:1");
    const ScopedEnv grace("RUNMULTIPROC_TEST_GRACE_MS", "2000");
    // The shell in the allocation keeps the launcher's pid and exit code, and then lists the
    // steps still in the job.
    const std::string script =
        "-c '\"$0\" --steps-per-run --joblog log & echo $! > launcher.pid; wait $!; "
        "echo $? > launcher.rc; squeue -h -s -j $SLURM_JOB_ID -o %i > steps.txt' \"" +
        std::string(RUNMULTIPROC_EXE) + "\"";
    RunResult result;
    std::thread sweep(
        [&] { result = RunProgram(fs::path("sh"), outputDir_, "salloc -Q -n2", script); });
    // Both steps run before the interrupt comes (a generous bound for a loaded machine).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((PidsIn(caseDir_, "started_").size() < 2 || Read("launcher.pid").empty()) &&
           !fs::exists(caseDir_ / "launcher.rc") && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<long long> started = PidsIn(caseDir_, "started_");
    const std::string pid = Read("launcher.pid");
    if (started.size() == 2 && !pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    sweep.join();
    ASSERT_EQ(2u, started.size()) << result.err;

    EXPECT_EQ("143\n", Read("launcher.rc")) << result.err;
    EXPECT_EQ("", Read("steps.txt")) << "no step outlives the launcher";
    EXPECT_NE(std::string::npos, result.out.find("interrupted: 2 runs stopped, 4 not started"))
        << result.out;
    const auto log = Log("log");
    ASSERT_EQ(2u, log.size());
    // Asked through Slurm, the second solver ended by the SIGTERM it got. The first ran on
    // through the grace period before it was killed: srun, signalled itself, would have
    // killed both at once.
    EXPECT_EQ("15", log.at(5)[7]);
    EXPECT_EQ("9", log.at(6)[7]);
    EXPECT_GE(std::stod(log.at(6)[3]), 2.0) << "JobRuntime of the run that ignored SIGTERM";
}

TEST_F(SlurmSteps, AnInterruptBeforeAStepIsCreatedLeavesItsRunNotStarted) {
    // A step of the shell's own holds every CPU: the launcher's first step cannot be created.
    const std::string script =
        "-c 'srun --exclusive -n1 -c2 -J blocker sleep 300 & sleep 1; "
        "\"$0\" --steps-per-run --joblog log & echo $! > launcher.pid; wait $!; "
        "echo $? > launcher.rc; squeue -h -s -j $SLURM_JOB_ID -o %j > steps.txt; "
        "scancel -s KILL $SLURM_JOB_ID.0' \"" +
        std::string(RUNMULTIPROC_EXE) + "\"";
    RunResult result;
    std::thread sweep(
        [&] { result = RunProgram(fs::path("sh"), outputDir_, "salloc -Q -n2", script); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Read("launcher.pid").empty() && !fs::exists(caseDir_ / "launcher.rc") &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Time for its srun to ask for the step.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string pid = Read("launcher.pid");
    if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    sweep.join();
    ASSERT_FALSE(pid.empty()) << result.err;

    EXPECT_EQ("143\n", Read("launcher.rc")) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("interrupted: 0 runs stopped, 6 not started"))
        << result.out;
    EXPECT_EQ("blocker\n", Read("steps.txt")) << "no step of the launcher's is left";
    EXPECT_TRUE(Log("log").empty()) << "nothing ran, so resuming runs everything";
    EXPECT_TRUE(Runs().empty());
}

}  // namespace
