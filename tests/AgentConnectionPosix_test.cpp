// The launcher's connection to the agents of an allocation, with a peer that the test plays:
// an allocation's variables are set, and an `srun` of the test's own comes first on PATH. It
// either starts this program's real agent (so the whole path runs without a Slurm, under the
// sanitizers too) or stands in for an agent that breaks the rules. Whatever the peer sends,
// the launcher must neither crash nor hang nor believe it: the node is dropped and named, and
// nothing runs or is reported as having run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace {

using namespace launchertest;

class AgentConnection : public LauncherCase {
protected:
    AgentConnection()
        : binDir_(MakeDir(temp_.path() / "bin")),
          srunPath_("PATH", binDir_.string() + ":" + GetEnv("PATH").value_or("")),
          jobId_("SLURM_JOB_ID", std::string("4242")),
          stepId_("SLURM_STEP_ID", std::nullopt),
          nodeList_("SLURM_JOB_NODELIST", std::string("n0")),
          nodeListOld_("SLURM_NODELIST", std::nullopt),
          cpus_("SLURM_JOB_CPUS_PER_NODE", std::string("2")),
          tasks_("SLURM_NTASKS", std::nullopt),
          cpusPerTask_("SLURM_CPUS_PER_TASK", std::nullopt),
          mem_("SLURM_MEM_PER_NODE", std::nullopt),
          local_("RUNMULTIPROC_LOCAL", std::nullopt),
          silence_("RUNMULTIPROC_AGENT_SILENCE_MS", std::nullopt) {
        WriteSweep("4 0.40 0.45 0.50 0.55");
    }

    /// An srun whose task is the shell text body (with "$@" srun's arguments).
    void FakeSrun(const std::string& body) {
        const fs::path srun = binDir_ / "srun";
        WriteFile(srun, "#!/bin/sh\n" + body + "\n");
        chmod(srun.c_str(), 0755);
    }

    fs::path binDir_;
    ScopedEnv srunPath_, jobId_, stepId_, nodeList_, nodeListOld_, cpus_, tasks_, cpusPerTask_,
        mem_, local_, silence_;
};

// srun's last argument is the program of its one task; the task sees its own pid in
// SLURM_TASK_PID, as slurmstepd sets it.
const char kRealAgent[] =
    "for last; do :; done\n"
    "SLURM_TASK_PID=$$ SLURMD_NODENAME=n0 exec \"$last\"";

TEST_F(AgentConnection, TheRealAgentRunsTheSweepAsTheLauncherWouldHere) {
    FakeSrun(kRealAgent);
    const RunResult local = RunLauncherWith("--local --joblog local.log");
    const std::vector<SolverRun> localRuns = Runs();
    RemoveResults();
    const RunResult agent = RunLauncherWith("--joblog agent.log --results results.tsv");
    const std::vector<SolverRun> agentRuns = Runs();

    EXPECT_EQ(0, agent.exitCode) << agent.err;
    EXPECT_EQ("", agent.err);
    // The solvers' own lines come back through the agent, in some order.
    std::vector<std::string> localOut = Lines(local.out), agentOut = Lines(agent.out);
    std::sort(localOut.begin(), localOut.end());
    std::sort(agentOut.begin(), agentOut.end());
    EXPECT_EQ(localOut, agentOut);
    EXPECT_EQ(CommandLines(localRuns), CommandLines(agentRuns));
    for (const SolverRun& run : agentRuns) EXPECT_GT(run.nice, 0) << run.cmdline;
    int nRows = 0;
    for (const std::string& line : Lines(Read("agent.log"))) {
        if (line.rfind("Seq\t", 0) == 0) continue;
        const std::vector<std::string> columns = LogColumns(line);
        EXPECT_EQ("n0", columns[1]) << line;
        EXPECT_EQ("0", columns[6]) << line;
        ++nRows;
    }
    EXPECT_EQ(4, nRows);
    // The agent reads each run's memory and CPU time where it ran.
    for (const std::string& line : Lines(Read("results.tsv"))) {
        if (line.rfind("Seq\t", 0) == 0) continue;
        const std::vector<std::string> cells = LogColumns(line);
        ASSERT_GE(cells.size(), 8u) << line;
        EXPECT_GT(std::stoll(cells[6]), 0) << line;
        EXPECT_GE(std::stod(cells[7]), 0.0) << line;
    }
}

TEST_F(AgentConnection, APeerThatBreaksTheRulesIsDroppedAndNamedAndNothingRuns) {
    const std::string longLine = "printf 'hello n0 1\\n'; head -c 1100000 /dev/zero | tr '\\0' a";
    const struct {
        const char* name;
        std::string body;     // the fake srun's task
        std::string why;      // what standard error says after "node n0 lost: "
        const char* silence;  // RUNMULTIPROC_AGENT_SILENCE_MS, or null
    } cases[] = {
        {"nonsense", "printf 'bogus\\n'; sleep 30", "its agent sent what is not a message",
         nullptr},
        {"another node's agent", "printf 'hello n9 1\\n'; sleep 30",
         "its agent answered for node n9", nullptr},
        {"a launcher's message", "printf 'hello n0 1\\nkill 1\\n'; sleep 30",
         "its agent sent a message out of turn", nullptr},
        {"a line without end", longLine + "; sleep 30",
         "its agent sent what is not a message (a line too long)", nullptr},
        // An end for a run it was never given is not believed.
        {"an end nobody asked for",
         "printf 'hello n0 1\\nended 7 1 0 0 0 0 0 -1 -1.000000\\n'; sleep 30",
         "its agent was silent for", "1500"},
        {"silence", "printf 'hello n0 1\\n'; sleep 30", "its agent was silent for", "1500"},
        {"a step that ends", "printf 'hello n0 1\\n'", "its agent", nullptr},
        {"srun that fails at once", "echo 'srun: error: no such partition' >&2; exit 1",
         "its agent", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveResults();
        fs::remove(caseDir_ / "log");
        FakeSrun(c.body);
        const ScopedEnv silence("RUNMULTIPROC_AGENT_SILENCE_MS",
                                c.silence ? std::optional<std::string>(c.silence) : std::nullopt);
        const RunResult result = RunLauncherWith("--joblog log");
        EXPECT_EQ(1, result.exitCode) << result.err;
        EXPECT_NE(std::string::npos, result.err.find("runmultiproc: node n0 lost: " + c.why))
            << result.err;
        EXPECT_EQ(4u, CountOf(result.out, ": every node was lost")) << result.out;
        EXPECT_TRUE(Runs().empty()) << "no solver ran";
        for (const std::string& line : Lines(Read("log"))) {
            if (line.rfind("Seq\t", 0) == 0) continue;
            EXPECT_EQ("-1", LogColumns(line).at(6)) << "nothing is logged as a success: " << line;
        }
    }
}

// A node lost while its runs run: they end as lost, with a line each and a log line, and run
// again where there is room; here there is none, so they fail, each once.
TEST_F(AgentConnection, RunsOfANodeLostWhileTheyRunEndAsLost) {
    const ScopedEnv longRuns("VELMOR_STANDIN_MS", std::string("60000"));
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", std::string("1"));
    const ScopedEnv silence("RUNMULTIPROC_AGENT_SILENCE_MS", std::string("1500"));
    // The agent starts two runs, then stops and falls silent. Ending the step kills what it
    // holds, as slurmstepd does.
    // (An asynchronous command's input is /dev/null unless given from a descriptor kept.)
    FakeSrun(std::string("for last; do :; done\nexec 3<&0\n") +
             "sh -c 'SLURM_TASK_PID=$$ SLURMD_NODENAME=n0 exec \"$0\"' \"$last\" 0<&3 3<&- &\n"
             "pid=$!\n"
             "trap 'kill -KILL $pid; exit 143' TERM\n"
             "sleep 1; kill -STOP $pid; wait $pid");
    const RunResult result = RunLauncherWith("--joblog log");
    EXPECT_EQ(1, result.exitCode) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("node n0 lost: its agent was silent for"))
        << result.err;
    EXPECT_EQ(2u, CountOf(result.out, ": node n0 lost")) << result.out;
    EXPECT_EQ(4u, CountOf(result.out, ": every node was lost")) << result.out;
    int nLost = 0, nLines = 0;
    for (const std::string& line : Lines(Read("log"))) {
        if (line.rfind("Seq\t", 0) == 0) continue;
        const std::vector<std::string> columns = LogColumns(line);
        EXPECT_EQ("-1", columns.at(6)) << line;
        if (columns.at(1) == "n0") ++nLost;
        ++nLines;
    }
    // Two tries lost on n0, then a line for each run that never ran anywhere.
    EXPECT_EQ(2, nLost);
    EXPECT_EQ(6, nLines);
    // The solvers of a lost node go with its step: nothing of theirs is left (they die with
    // their agent; a bounded wait for the kernel to take them).
    const std::vector<long long> started = PidsIn(caseDir_, "started_");
    EXPECT_EQ(2u, started.size());
    for (long long pid : started) {
        for (int i = 0; i < 200 && kill(static_cast<pid_t>(pid), 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_NE(0, kill(static_cast<pid_t>(pid), 0)) << "solver " << pid << " is left";
    }
}

}  // namespace
