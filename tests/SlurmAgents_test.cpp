// The launcher inside a real Slurm allocation with an agent per node (the default): the runs of
// a node all in its agent's one job step, with what a sweep on this machine shows; each node's
// own pause between starts; a node whose agent falls silent or whose job is cancelled; time
// limits and interrupts passed on as messages. They need a Slurm that answers
// (scripts/slurm-local.sh starts one); without it they skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SlurmTestSupport.h"

namespace {

using namespace slurmtest;
using Clock = std::chrono::steady_clock;

// What /proc tells of a process.
struct ProcessState {
    char state = '?';
    long long ppid = 0;
    long long startTicks = 0;  // since boot: with the pid, it names one process for good
};

std::optional<ProcessState> ReadProcess(long long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The name in field 2 may hold blanks and parentheses: count from its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> after;  // fields 3 onwards
    for (std::string field; fields >> field;) after.push_back(field);
    if (after.size() < 20) return std::nullopt;
    ProcessState process;
    process.state = after[0][0];
    process.ppid = std::stoll(after[1]);
    process.startTicks = std::stoll(after[19]);
    return process;
}

// Whether the process that had this start time is gone (its pid free or another's).
bool Gone(long long pid, long long startTicks) {
    const std::optional<ProcessState> now = ReadProcess(pid);
    return !now || now->startTicks != startTicks;
}

// The value of a variable in the environment a process was started with.
std::string EnvironmentOf(long long pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.substr(name.size() + 1);
    return std::string();
}

std::string ExecutableOf(long long pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The sockets among a process's descriptors ("socket:[<inode>]"), and how many pipes it has.
std::set<std::string> SocketsOf(long long pid, size_t* pipes = nullptr) {
    std::set<std::string> sockets;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        if (target.rfind("socket:", 0) == 0) sockets.insert(target);
        if (pipes != nullptr && target.rfind("pipe:", 0) == 0) ++*pipes;
    }
    return sockets;
}

// Waits until done() or the limit is over; whether done() held. The limits are generous: a
// loaded machine, or a partition that others use, may keep a job waiting.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto giveUp = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The command line of the run whose start mark is "started_<wavelength>_<index>.pid".
std::string CommandOfMark(const fs::path& mark) {
    const std::string stem = mark.stem().string();  // started_<wavelength>_<index>
    const size_t second = stem.find('_', 8);
    return "velmor_tarsin.exe " + stem.substr(8, second - 8) + " 0 " + stem.substr(second + 1);
}

// The start marks of dir by their runs' command lines, with their solvers' pids.
std::map<std::string, long long> StartMarks(const fs::path& dir) {
    std::map<std::string, long long> marks;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("started_", 0) != 0 || entry.path().extension() != ".pid") continue;
        const std::string pid = ReadWholeFile(entry.path());
        if (!pid.empty()) marks[CommandOfMark(entry.path())] = std::stoll(pid);
    }
    return marks;
}

std::string SortedBytes(std::string text) {
    std::sort(text.begin(), text.end());
    return text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return text;
}

// Whether Slurm lists the job no more as pending, running or ending.
bool JobIsOver(const std::string& job) {
    return Succeeds("out=$(squeue -h -j " + job + " -o %T 2>/dev/null) && [ -z \"$out\" ]");
}

// A job name of this test program's own, so that a job it leaves waiting can be cancelled.
std::string UniqueJobName() {
    static int s_count = 0;
    return "slurmagents-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_count);
}

// The launcher with these arguments, started in the background by a shell that submit (e.g.
// "salloc -Q -n2") runs. The shell keeps the job's id, the launcher's pid and its exit code,
// and then lists the steps still in the job. A sweep the test leaves early is interrupted
// twice (or its job cancelled while it waits), so that nothing of it stays behind.
class BackgroundSweep {
public:
    BackgroundSweep(const fs::path& caseDir, const fs::path& outputDir, const std::string& submit,
                    const std::string& args)
        : caseDir_(caseDir), jobName_(UniqueJobName()) {
        const std::string script = "-c 'echo $SLURM_JOB_ID > job.id; \"$0\" " + args +
                                   " & echo $! > launcher.pid; wait $!; echo $? > launcher.rc; "
                                   "squeue -h -s -j $SLURM_JOB_ID -o %i > steps.txt' \"" +
                                   std::string(RUNMULTIPROC_EXE) + "\"";
        thread_ = std::thread([this, outputDir, submit, script] {
            result_ = RunProgram("sh", outputDir, submit + " -J " + jobName_, script);
        });
    }
    ~BackgroundSweep() {
        if (!thread_.joinable()) return;
        if (LauncherPid() == 0) Succeeds("scancel -n " + jobName_);
        for (int i = 0; i < 2 && !Ended(); ++i) {
            if (const long long pid = LauncherPid()) kill(static_cast<pid_t>(pid), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        thread_.join();
    }
    BackgroundSweep(const BackgroundSweep&) = delete;
    BackgroundSweep& operator=(const BackgroundSweep&) = delete;

    bool Ended() const { return fs::exists(caseDir_ / "launcher.rc"); }
    long long LauncherPid() const { return Number("launcher.pid"); }
    long long JobId() const { return Number("job.id"); }
    /// Waits for the shell's end: what the launcher wrote.
    const RunResult& Join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    long long Number(const char* name) const {
        const std::string text = ReadWholeFile(caseDir_ / name);
        return text.empty() || text.back() != '\n' ? 0 : std::stoll(text);
    }

    fs::path caseDir_;
    std::string jobName_;
    RunResult result_;
    std::thread thread_;
};

class SlurmAgents : public SlurmCase {
protected:
    /// Waits until the sweep has this many runs started (their marks written).
    bool WaitForStarts(const BackgroundSweep& sweep, size_t count) {
        return WaitFor(
            [&] {
                return (StartMarks(caseDir_).size() >= count && sweep.LauncherPid() != 0) ||
                       sweep.Ended();
            },
            std::chrono::seconds(300));
    }
    /// Waits, a while, until none of these solvers is left; the ones still there.
    std::vector<std::string> SolversLeft(const std::map<std::string, long long>& solvers,
                                         const std::map<std::string, long long>& startTicks) {
        std::vector<std::string> left;
        WaitFor(
            [&] {
                left.clear();
                for (const auto& [command, pid] : solvers)
                    if (!Gone(pid, startTicks.at(command))) left.push_back(command);
                return left.empty();
            },
            std::chrono::seconds(20));
        return left;
    }
    /// The start times of these solvers, read while they run (0 for one that has gone).
    static std::map<std::string, long long> StartTicks(
        const std::map<std::string, long long>& solvers) {
        std::map<std::string, long long> ticks;
        for (const auto& [command, pid] : solvers) {
            const std::optional<ProcessState> process = ReadProcess(pid);
            ticks[command] = process ? process->startTicks : 0;
        }
        return ticks;
    }
};

TEST_F(SlurmAgents, ASweepThroughAgentsShowsWhatALocalSweepShows) {
    // One run fails with an exit code and one dies by a signal; every run writes to both streams.
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.450000=exit:7;0.550000=signal:11");
    const ScopedEnv errLine("VELMOR_STANDIN_ERR_LINE", "1");
    const struct {
        const char* name;
        std::string args;  // where the output goes; "<dir>" stands for the sweep's own folder
    } outputs[] = {
        {"output files", "--output-dir <dir>"},
        // Without them, each agent relays what its runs write to the launcher.
        {"relayed output", ""},
    };
    const struct {
        std::string allocation;
        std::set<std::string> nodes;  // where the runs must go
    } places[] = {
        // A part of n0's memory (without --mem a job takes all of it), so that other jobs
        // can share the node meanwhile.
        {"-n2 --mem=1000", {"n0"}},
        {"-p two -N2", {"n1", "n2"}},
    };
    const bool twoNodes = HasTwoNodePartition();
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.name);
        const auto withDir = [&](const std::string& dir) {
            const size_t at = output.args.find("<dir>");
            return at == std::string::npos ? output.args
                                           : std::string(output.args).replace(at, 5, dir);
        };
        RemoveResults();
        fs::remove_all(caseDir_ / "local-out");
        const RunResult local = RunLauncherWith("-j 2 --joblog local.log " + withDir("local-out"));
        const std::vector<SolverRun> localRuns = Runs();
        const auto localLog = Log("local.log");
        ASSERT_EQ(6u, localLog.size()) << local.out << local.err;
        for (const auto& place : places) {
            if (place.nodes.size() == 2 && !twoNodes) continue;
            SCOPED_TRACE(place.allocation);
            RemoveResults();
            fs::remove_all(caseDir_ / "slurm-out");
            const RunResult slurm =
                InAllocation(place.allocation, "--joblog slurm.log " + withDir("slurm-out"));
            const std::vector<SolverRun> slurmRuns = Runs();

            EXPECT_EQ(local.exitCode, slurm.exitCode) << slurm.err;
            EXPECT_EQ(Joined(Sorted(Lines(local.out))), Joined(Sorted(Lines(slurm.out))));
            // The stand-in writes its line on standard error in pieces, and runs on two nodes
            // write at one moment: their pieces may interleave, as they would in one file.
            EXPECT_EQ(SortedBytes(local.err), SortedBytes(slurm.err)) << slurm.err;
            ASSERT_EQ(6u, slurmRuns.size()) << slurm.err;
            EXPECT_EQ(Sorted(CommandLines(localRuns)), Sorted(CommandLines(slurmRuns)));
            std::map<std::string, std::set<std::string>> stepsOfNode;
            std::map<std::string, std::string> nodeOf;
            std::set<std::string> steps;
            for (const SolverRun& run : slurmRuns) {
                EXPECT_GT(run.nice, 0) << "below normal priority on the node: " << run.cmdline;
                EXPECT_NE("", run.slurmStep) << run.cmdline;
                stepsOfNode[run.slurmNode].insert(run.slurmStep);
                nodeOf[run.cmdline] = run.slurmNode;
                steps.insert(run.slurmStep);
            }
            std::set<std::string> nodes;
            for (const auto& [node, itsSteps] : stepsOfNode) {
                nodes.insert(node);
                EXPECT_EQ(1u, itsSteps.size()) << "every run of " << node << " in one step";
            }
            EXPECT_EQ(place.nodes, nodes);
            EXPECT_EQ(nodes.size(), steps.size()) << "a step of its own for each node's agent";
            EXPECT_LE(MostAtOnce(slurmRuns), 2);

            const auto slurmLog = Log("slurm.log");
            ASSERT_EQ(6u, slurmLog.size());
            for (const auto& [seq, columns] : slurmLog) {
                SCOPED_TRACE("Seq " + std::to_string(seq));
                ASSERT_EQ(1u, localLog.count(seq));
                const std::vector<std::string>& here = localLog.at(seq);
                EXPECT_EQ(nodeOf[columns[8]], columns[1]) << "Host: the node it ran on";
                for (int column : {4, 5, 6, 7, 8}) EXPECT_EQ(here[column], columns[column]);
                if (output.args.empty()) continue;
                for (const char* stream : {".out", ".err"}) {
                    const std::string file = "/" + std::to_string(seq) + stream;
                    EXPECT_EQ(Read(("local-out" + file).c_str()),
                              Read(("slurm-out" + file).c_str()))
                        << file;
                }
            }
            EXPECT_EQ("7", slurmLog.at(2)[6]);
            EXPECT_EQ("11", slurmLog.at(4)[7]);
        }
    }
}

TEST_F(SlurmAgents, EachNodePausesBetweenItsOwnStarts) {
    // Runs that take no time: only the pause keeps a node's starts apart.
    const ScopedEnv noTime("VELMOR_STANDIN_MS", "0");
    WriteSweep("12 0.40 0.41 0.42 0.43 0.44 0.45 0.46 0.47 0.48 0.49 0.50 0.51");
    const struct {
        std::string allocation;
        std::string args;
        std::set<std::string> nodes;
    } cases[] = {
        {"-n4 --mem=500", "-j 4", {"n0"}},  // four slots on one node
        {"-p two -N2", "", {"n1", "n2"}},   // a slot on each of two nodes
    };
    for (const auto& c : cases) {
        if (c.nodes.size() == 2 && !HasTwoNodePartition()) continue;
        SCOPED_TRACE(c.allocation);
        RemoveResults();
        const RunResult result = InAllocation(c.allocation, c.args);
        EXPECT_EQ(0, result.exitCode) << result.out << result.err;
        const std::vector<SolverRun> runs = Runs();
        ASSERT_EQ(12u, runs.size());
        std::map<std::string, std::vector<long long>> startsOnNode;  // in order, from Runs()
        for (const SolverRun& run : runs) startsOnNode[run.slurmNode].push_back(run.startNs);
        std::set<std::string> nodes;
        for (const auto& [node, starts] : startsOnNode) {
            nodes.insert(node);
            for (size_t i = 1; i < starts.size(); ++i)
                EXPECT_GE(starts[i] - starts[i - 1], kLaunchDelayNs - StartStampSlackNs())
                    << node << ", start " << i;
        }
        EXPECT_EQ(c.nodes, nodes);
    }
}

// Stops a process for the test, and kills it in the end if it is still there: a stopped
// process must not outlive the test, whatever fails.
class StoppedProcess {
public:
    StoppedProcess(long long pid, long long startTicks) : pid_(pid), startTicks_(startTicks) {
        kill(static_cast<pid_t>(pid_), SIGSTOP);
    }
    ~StoppedProcess() {
        if (!Gone(pid_, startTicks_)) kill(static_cast<pid_t>(pid_), SIGKILL);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

private:
    long long pid_, startTicks_;
};

TEST_F(SlurmAgents, ANodeWhoseAgentFallsSilentIsLostAndItsRunGoesElsewhere) {
    if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
    WriteSweep("4 0.40 0.45 0.50 0.55");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "3000");
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    // Above the agents' beat (AGENT_BEAT_MS, 2 s), so that the agent that goes on is not lost.
    const ScopedEnv silence("RUNMULTIPROC_AGENT_SILENCE_MS", "5000");
    BackgroundSweep sweep(caseDir_, outputDir_, "salloc -Q -p two -N2", "--joblog log");

    // The agent on n1 is the parent of the solver it started there.
    std::string lostCommand;
    long long solverPid = 0, agentPid = 0;
    std::optional<ProcessState> agent, solver;
    WaitFor(
        [&] {
            for (const auto& [command, pid] : StartMarks(caseDir_)) {
                if (EnvironmentOf(pid, "SLURMD_NODENAME") != "n1") continue;
                solver = ReadProcess(pid);
                if (solver) agent = ReadProcess(solver->ppid);
                if (!agent) continue;
                lostCommand = command;
                solverPid = pid;
                agentPid = solver->ppid;
                return true;
            }
            return sweep.Ended();
        },
        std::chrono::seconds(300));
    ASSERT_NE(0, agentPid) << "no run was seen on n1";
    ASSERT_EQ(fs::canonical(RUNMULTIPROC_EXE).string(), ExecutableOf(agentPid));
    std::optional<StoppedProcess> stopped;
    stopped.emplace(agentPid, agent->startTicks);
    ASSERT_TRUE(WaitFor([&] { return sweep.Ended(); }, std::chrono::seconds(180)))
        << "the silent node was never given up";
    const RunResult& result = sweep.Join();

    EXPECT_EQ("0\n", Read("launcher.rc")) << result.out << result.err;
    EXPECT_NE(std::string::npos, result.out.find(lostCommand + ": node n1 lost\n")) << result.out;
    EXPECT_NE(std::string::npos,
              result.err.find("runmultiproc: node n1 lost: its agent was silent for "))
        << result.err;
    std::map<int, int> successes;
    int linesOfN1 = 0;
    for (const std::vector<std::string>& columns : LogLines("log")) {
        if (columns[6] == "0") {
            ++successes[std::stoi(columns[0])];
            EXPECT_EQ("n2", columns[1]) << "every run went to n2 once n1 was lost: " << columns[8];
        }
        if (columns[1] == "n1") {
            ++linesOfN1;
            EXPECT_EQ("-1", columns[6]) << "the lost try";
            EXPECT_EQ(lostCommand, columns[8]);
        }
    }
    EXPECT_EQ((std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}), successes)
        << "each run succeeded once";
    EXPECT_EQ(1, linesOfN1);
    // The launcher ended the silent agent's step, and with it the stopped agent and its solver.
    EXPECT_TRUE(
        WaitFor([&] { return Gone(agentPid, agent->startTicks); }, std::chrono::seconds(20)))
        << "the stopped agent " << agentPid << " is still there";
    EXPECT_TRUE(Gone(solverPid, solver->startTicks)) << "its solver " << solverPid;
    EXPECT_EQ("", Read("steps.txt")) << "no step outlives the launcher";
}

TEST_F(SlurmAgents, CancellingTheJobUnderSallocEndsTheRunsAndStartsNoMore) {
    if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
    // Runs that would end well within Slurm's wait before it kills what a cancelled job left.
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "20000");
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    BackgroundSweep sweep(caseDir_, outputDir_, "salloc -Q -p two -N2", "--joblog log");
    ASSERT_TRUE(WaitForStarts(sweep, 2)) << "the sweep did not start";
    const std::map<std::string, long long> running = StartMarks(caseDir_);
    ASSERT_EQ(2u, running.size()) << "a run on each node";
    const std::map<std::string, long long> ticks = StartTicks(running);
    // salloc's command gets no signal from this; the job's steps do.
    ASSERT_TRUE(Succeeds("scancel " + std::to_string(sweep.JobId())));
    const RunResult& result = sweep.Join();

    EXPECT_EQ("1\n", Read("launcher.rc")) << result.out << result.err;
    for (const char* node : {"n1", "n2"})
        EXPECT_NE(std::string::npos,
                  result.err.find(std::string("runmultiproc: node ") + node + " lost: "))
            << result.err;
    EXPECT_EQ(running, StartMarks(caseDir_)) << "nothing started in the cancelled job";
    // The two that ran were asked to end by the step's end (or went with their node);
    // every other fails for want of a node.
    const auto log = Log("log");
    EXPECT_EQ(6u, log.size());
    for (const auto& [seq, columns] : log) {
        SCOPED_TRACE(columns[8]);
        EXPECT_NE("0", columns[6]) << "no run succeeded";
        if (running.count(columns[8]) != 0) {
            EXPECT_TRUE(columns[7] == "15" || columns[6] == "-1")
                << columns[6] << ' ' << columns[7];
            EXPECT_TRUE(result.out.find(columns[8] + ": ended by signal 15 (SIGTERM)\n") !=
                            std::string::npos ||
                        result.out.find(columns[8] + ": node ") != std::string::npos)
                << result.out;
        } else {
            EXPECT_EQ("-1", columns[6]);
            EXPECT_NE(std::string::npos,
                      result.out.find("cannot start " + columns[8] + ": every node was lost\n"))
                << result.out;
        }
    }
    EXPECT_EQ(std::vector<std::string>(), SolversLeft(running, ticks));
}

TEST_F(SlurmAgents, CancellingABatchJobInterruptsTheLauncherAndEndsTheRuns) {
    if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "20000");
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    // The batch script's shell outlives the signal (a trapped one), waiting for the launcher's
    // own end and exit code.
    Write("job.sh",
          "#!/bin/sh\n"
          "trap : TERM\n"
          "echo $SLURM_JOB_ID > job.id\n\"" +
              std::string(RUNMULTIPROC_EXE) +
              "\" --joblog log & echo $! > launcher.pid\n"
              "while :; do wait $!; rc=$?; kill -0 $! 2>/dev/null || break; done\n"
              "echo $rc > launcher.rc\n");
    const RunResult submitted = RunProgram("sbatch", outputDir_, std::string(),
                                           "--parsable -p two -N2 -o batch.out job.sh");
    ASSERT_EQ(0, submitted.exitCode) << submitted.err;
    const std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
    // Whatever fails below, the job does not outlive the test.
    const struct CancelAtEnd {
        std::string job;
        ~CancelAtEnd() {
            if (!JobIsOver(job)) Succeeds("scancel -s KILL " + job);
        }
    } cancelAtEnd{job};
    std::map<std::string, long long> running;
    WaitFor(
        [&] {
            running = StartMarks(caseDir_);
            return running.size() >= 2 || JobIsOver(job);
        },
        std::chrono::seconds(300));
    ASSERT_EQ(2u, running.size()) << "a run on each node\n" << Read("batch.out");
    const std::map<std::string, long long> ticks = StartTicks(running);
    ASSERT_TRUE(Succeeds("scancel " + job));
    // Once the job is over, its batch script has written all it will.
    ASSERT_TRUE(WaitFor([&] { return JobIsOver(job); }, std::chrono::seconds(120)));

    EXPECT_EQ("143\n", Read("launcher.rc")) << "the launcher ended by the job's SIGTERM\n"
                                            << Read("batch.out");
    EXPECT_NE(std::string::npos,
              Read("batch.out").find("interrupted: 2 runs stopped, 4 not started"))
        << Read("batch.out");
    const auto log = Log("log");
    EXPECT_EQ(2u, log.size()) << "the runs that did not start stay out of the log";
    for (const auto& [seq, columns] : log) {
        EXPECT_EQ(1u, running.count(columns[8])) << columns[8];
        EXPECT_TRUE(columns[7] == "15" || columns[7] == "9") << columns[8] << ": " << columns[7];
    }
    EXPECT_EQ(running, StartMarks(caseDir_)) << "nothing started after the cancel";
    EXPECT_EQ(std::vector<std::string>(), SolversLeft(running, ticks));
}

TEST_F(SlurmAgents, ATimedOutRunIsAskedToEndThenKilledThroughItsAgent) {
    WriteSweep("2 0.40 0.45");
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "60000");
    // The second run ignores SIGTERM: only the kill after the 5 s grace ends it.
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.450000=noterm:1");
    const RunResult result = InAllocation("-n2 --mem=500", "--timeout 1 --joblog log");
    EXPECT_EQ(1, result.exitCode) << result.err;
    EXPECT_EQ(
        Sorted({"velmor_tarsin.exe 0.400000 0 -2: timed out after 1 s",
                "velmor_tarsin.exe 0.450000 0 -1: timed out after 1 s", "2 of 2 runs failed"}),
        Sorted(Lines(result.out)));
    const auto log = Log("log");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("n0", log.at(1)[1]);
    EXPECT_EQ("15", log.at(1)[7]) << "it ended when asked to";
    EXPECT_EQ("9", log.at(2)[7]) << "killed after the grace";
    // Its time on the node began a little after the launcher's clock for its limit did, but it
    // ran on through the whole grace after it was asked to end.
    EXPECT_GE(std::stod(log.at(2)[3]), 5.0) << "JobRuntime";
}

TEST_F(SlurmAgents, AnInterruptReachesTheRunsThroughTheirAgents) {
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    const struct {
        const char* name;
        int interrupts;
        std::string plan;
        std::string graceMs;
        const char* runTimeMs;
        std::string signalOf5, signalOf6;       // what ended the runs of Seq 5 and 6
        std::optional<double> leastRuntimeOf6;  // JobRuntime, when it says something
    } cases[] = {
        // The first run ignores SIGTERM: only the end of the grace period ends it.
        {"one interrupt", 1, "0.650000=noterm:1", "2000", "120000", "15", "9", 2.0},
        // Both ignore it, and the grace outlasts the runs: only the second interrupt kills them.
        {"a second interrupt", 2, "0.650000=noterm:1;0.600000=noterm:1", "600000", "30000", "9",
         "9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveResults();
        for (const auto& entry : fs::directory_iterator(caseDir_))
            if (entry.path().filename().string().rfind("started_", 0) == 0)
                fs::remove(entry.path());
        for (const char* name : {"log", "launcher.rc", "launcher.pid", "job.id", "steps.txt"})
            fs::remove(caseDir_ / name);
        const ScopedEnv runTime("VELMOR_STANDIN_MS", std::string(c.runTimeMs));
        const ScopedEnv plan("VELMOR_STANDIN_PLAN", c.plan);
        const ScopedEnv grace("RUNMULTIPROC_TEST_GRACE_MS", c.graceMs);
        BackgroundSweep sweep(caseDir_, outputDir_, "salloc -Q -n2 --mem=500", "--joblog log");
        ASSERT_TRUE(WaitForStarts(sweep, 2));
        ASSERT_EQ(2u, StartMarks(caseDir_).size()) << "both runs started";
        for (int i = 0; i < c.interrupts; ++i) {
            kill(static_cast<pid_t>(sweep.LauncherPid()), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const RunResult& result = sweep.Join();

        EXPECT_EQ("143\n", Read("launcher.rc")) << result.err;
        EXPECT_EQ("", Read("steps.txt")) << "no step outlives the launcher";
        EXPECT_NE(std::string::npos, result.out.find("interrupted: 2 runs stopped, 4 not started"))
            << result.out;
        const auto log = Log("log");
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(c.signalOf5, log.at(5)[7]);
        EXPECT_EQ(c.signalOf6, log.at(6)[7]);
        if (c.leastRuntimeOf6) {
            EXPECT_GE(std::stod(log.at(6)[3]), *c.leastRuntimeOf6) << "JobRuntime";
        }
    }
}

TEST_F(SlurmAgents, TheLauncherOpensNoNetworkSocket) {
    if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "1000");
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    BackgroundSweep sweep(caseDir_, outputDir_, "salloc -Q -p two -N2", "--joblog log");
    ASSERT_TRUE(WaitForStarts(sweep, 1));
    // Its descriptors, looked at again and again while runs go on; srun, its child, talks to
    // Slurm for it. Those it was given, the shell in the allocation holds too (salloc passes a
    // socket of its own on to its command).
    const long long pid = sweep.LauncherPid();
    const std::optional<ProcessState> launcher = ReadProcess(pid);
    ASSERT_TRUE(launcher);
    const std::set<std::string> given = SocketsOf(launcher->ppid);
    int looks = 0;
    size_t mostPipes = 0;
    std::set<std::string> sockets;
    while (!sweep.Ended()) {
        size_t pipes = 0;
        const std::set<std::string> now = SocketsOf(pid, &pipes);
        if (sweep.Ended()) break;
        ++looks;
        mostPipes = std::max(mostPipes, pipes);
        for (const std::string& socket : now)
            if (given.count(socket) == 0) sockets.insert(socket);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const RunResult& result = sweep.Join();
    EXPECT_EQ("0\n", Read("launcher.rc")) << result.err;
    EXPECT_GT(looks, 0);
    EXPECT_GE(mostPipes, 4u) << "the pipes to and from both agents' srun";
    EXPECT_EQ(std::set<std::string>(), sockets);
}

}  // namespace
