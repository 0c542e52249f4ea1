// The launcher in a real Slurm that the test changes under it: a node's agent killed and the
// node stopped in the middle of a sweep, and a ceiling on a job's steps. They change the Slurm
// of scripts/slurm-local.sh, which every Slurm test shares, so ctest runs each alone
// (RUN_SERIAL), and they put it back as they found it, also when they fail. Any other Slurm is
// left untouched: there they skip, as they do where no Slurm answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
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

// Generous bounds for waits on a loaded machine; none of them is what a test measures.
constexpr auto kAllocationLimit = std::chrono::seconds(540);  // other jobs may come first
constexpr auto kRunStartLimit = std::chrono::seconds(120);    // once the allocation is there
constexpr auto kProcessEndLimit = std::chrono::seconds(60);

/// What a command printed on its standard output (standard error goes with it), and whether
/// it succeeded.
struct CommandOutput {
    bool ok = false;
    std::string text;
};

CommandOutput Capture(const std::string& command) {
    CommandOutput out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
    out.ok = pclose(pipe) == 0;
    return out;
}

/// Runs scripts/slurm-local.sh with these arguments.
CommandOutput LocalSlurm(const std::string& args) {
    return Capture("bash '" + std::string(SLURM_LOCAL_SH) + "' " + args);
}

/// Gives the local Slurm back what a test took from it (a node, the default step ceiling)
/// when the test ends, however it ends.
class ScopedLocalSlurm {
public:
    explicit ScopedLocalSlurm(std::string restore) : restore_(std::move(restore)) {}
    ~ScopedLocalSlurm() {
        const CommandOutput out = LocalSlurm(restore_);
        if (!out.ok) ADD_FAILURE() << "slurm-local.sh " << restore_ << " failed: " << out.text;
    }
    ScopedLocalSlurm(const ScopedLocalSlurm&) = delete;
    ScopedLocalSlurm& operator=(const ScopedLocalSlurm&) = delete;

private:
    std::string restore_;
};

/// Fields of /proc/<pid>/stat from the third (state) on, or empty when the process is gone.
std::vector<std::string> StatFields(long long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return {};
    // The program name may hold blanks and parentheses: count from its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

/// A process as it was seen: its id and when it was created (the pid may be reused later).
struct SeenProcess {
    long long pid = 0;
    std::string startTicks;
};

std::optional<SeenProcess> See(long long pid) {
    const std::vector<std::string> fields = StatFields(pid);
    if (fields.size() < 20) return std::nullopt;
    return SeenProcess{pid, fields[19]};  // field 22: the start time
}

bool IsGone(const SeenProcess& process) {
    const std::vector<std::string> fields = StatFields(process.pid);
    return fields.size() < 20 || fields[0] == "Z" || fields[19] != process.startTicks;
}

/// Waits (bounded) until every one of these processes has ended; those still there then.
std::vector<long long> StillRunning(const std::vector<SeenProcess>& processes) {
    const auto giveUp = Clock::now() + kProcessEndLimit;
    for (;;) {
        std::vector<long long> running;
        for (const SeenProcess& process : processes)
            if (!IsGone(process)) running.push_back(process.pid);
        if (running.empty() || Clock::now() > giveUp) return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

long long ParentOf(long long pid) {
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() < 2 ? -1 : std::stoll(fields[1]);
}

/// The node a process runs on as Slurm told it (SLURMD_NODENAME), or empty.
std::string NodeOf(long long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string key = "SLURMD_NODENAME=";
    for (std::string variable; std::getline(in, variable, '\0');)
        if (variable.compare(0, key.size(), key) == 0) return variable.substr(key.size());
    return std::string();
}

/// "<count> <values>" for a sweep of count wavelengths from 0.400 in steps of 0.001.
std::string Wavelengths(int count) {
    std::ostringstream out;
    out << count << std::fixed << std::setprecision(3);
    for (int i = 0; i < count; ++i) out << ' ' << 0.4 + 0.001 * i;
    return out.str();
}

class SlurmSerial : public SlurmCase {
protected:
    void SetUp() override {
        SlurmCase::SetUp();
        if (IsSkipped()) return;
        if (!HasTwoNodePartition()) GTEST_SKIP() << "this Slurm has no two-node partition";
        // Only the Slurm the script runs may be changed: a real cluster's never.
        const CommandOutput conf = LocalSlurm("conf");
        std::string ours = conf.text;
        while (!ours.empty() && ours.back() == '\n') ours.pop_back();
        std::error_code ec;
        if (!conf.ok || !fs::equivalent(fs::path(ours), fs::path(*GetEnv("SLURM_CONF")), ec))
            GTEST_SKIP() << "SLURM_CONF=" << *GetEnv("SLURM_CONF")
                         << " is not the Slurm of scripts/slurm-local.sh (" << ours << ")";
    }
};

// The agent on n1 dies by SIGKILL while it runs a solver, and then n1's slurmd stops as well: the
// try there is lost, not failed, and runs again on n2 although no retry was asked for; every run
// succeeds once, and nothing of n1's is left running.
TEST_F(SlurmSerial, AKilledAgentAndAStoppedNodeLoseNoRun) {
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "1500");
    const ScopedEnv mark("VELMOR_STANDIN_MARK_START", "1");
    // The runs wait for the gate, so that n1's solver cannot end by itself before it is seen
    // to end with its agent.
    const fs::path gate = caseDir_ / "gate";
    const ScopedEnv held("VELMOR_STANDIN_GATE", gate.string());
    WriteSweep("10 0.40 0.41 0.42 0.43 0.44 0.45 0.46 0.47 0.48 0.49");
    const ScopedLocalSlurm wholeAgain("node-start n1");

    RunResult result;
    std::atomic<bool> done{false};
    std::thread sweep([&] {
        // The shell in the allocation says that it has come.
        result = InAllocation("-p two -N2", "--joblog log",
                              "sh -c 'echo $SLURM_JOB_ID > granted; exec \"$0\" \"$@\"'");
        done = true;
    });
    // A solver on n1 (its start mark gives its pid); its parent is n1's agent.
    std::vector<SeenProcess> n1Solvers;
    std::set<std::string> n1Marks;  // the start marks' file names of n1's solvers
    long long agent = -1;
    auto giveUp = Clock::now() + kAllocationLimit;
    bool granted = false;
    while (agent < 0 && !done && Clock::now() < giveUp) {
        if (!granted && fs::exists(caseDir_ / "granted")) {
            granted = true;
            giveUp = Clock::now() + kRunStartLimit;
        }
        for (const auto& entry : fs::directory_iterator(caseDir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("started_", 0) != 0 || entry.path().extension() != ".pid") continue;
            const std::string text = ReadWholeFile(entry.path());
            if (text.empty()) continue;
            const long long pid = std::stoll(text);
            const std::optional<SeenProcess> solver = See(pid);
            if (!solver || NodeOf(pid) != "n1") continue;
            const long long parent = ParentOf(pid);
            std::error_code ec;
            if (parent <= 1 || (agent > 0 && parent != agent) ||
                !fs::equivalent(fs::path("/proc/" + std::to_string(parent) + "/exe"),
                                fs::path(RUNMULTIPROC_EXE), ec))
                continue;
            agent = parent;
            n1Solvers.push_back(*solver);
            n1Marks.insert(name);
        }
        if (agent < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<long long> n1Left;
    if (agent > 0) {
        EXPECT_EQ(0, kill(static_cast<pid_t>(agent), SIGKILL)) << errno;
        const CommandOutput stopped = LocalSlurm("node-stop n1");
        EXPECT_TRUE(stopped.ok) << stopped.text;
        n1Left = StillRunning(n1Solvers);
    }
    // Open in every case, or the sweep would never end.
    WriteFile(gate, "");
    sweep.join();
    ASSERT_GT(agent, 0) << "no run was seen on n1\n" << result.out << result.err;

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_NE(std::string::npos, result.err.find("runmultiproc: node n1 lost: ")) << result.err;
    const std::vector<std::vector<std::string>> lines = LogLines("log");
    std::map<int, int> successes;
    int lostAt = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string>& columns = lines[i];
        ASSERT_EQ(9u, columns.size()) << i;
        const int seq = std::stoi(columns[0]);
        if (columns[6] == "0") {
            ++successes[seq];
            // n1 is lost for the rest of the sweep.
            if (lostAt >= 0) {
                EXPECT_EQ("n2", columns[1]) << "Seq " << seq;
            }
            continue;
        }
        // The one try that n1 was running is the one line that is not a success.
        EXPECT_EQ(-1, lostAt) << "Seq " << seq << " Exitval " << columns[6];
        EXPECT_EQ("-1", columns[6]) << "Seq " << seq;
        EXPECT_EQ("n1", columns[1]) << "Seq " << seq;
        lostAt = static_cast<int>(i);
    }
    for (int seq = 1; seq <= 10; ++seq) EXPECT_EQ(1, successes[seq]) << "Seq " << seq;
    ASSERT_GE(lostAt, 0) << Read("log");
    const std::vector<std::string>& lost = lines[static_cast<size_t>(lostAt)];
    // It is the try whose solver's agent was killed ("velmor_tarsin.exe <wavelength> 0 <index>"
    // beside "started_<wavelength>_<index>.pid").
    std::istringstream words(lost[8]);
    std::string program, wavelength, mode, index;
    words >> program >> wavelength >> mode >> index;
    EXPECT_EQ(1u, n1Marks.count("started_" + wavelength + "_" + index + ".pid")) << lost[8];
    EXPECT_NE(std::string::npos, result.out.find(lost[8] + ": node n1 lost\n")) << result.out;
    bool ranAgain = false;
    for (size_t i = static_cast<size_t>(lostAt) + 1; i < lines.size(); ++i)
        if (lines[i][0] == lost[0] && lines[i][6] == "0") {
            EXPECT_EQ("n2", lines[i][1]);
            ranAgain = true;
        }
    EXPECT_TRUE(ranAgain) << "Seq " << lost[0] << " did not succeed later\n" << Read("log");
    EXPECT_EQ(std::vector<long long>{}, n1Left) << "the killed agent's solvers die with it";
    // And every solver of the sweep has ended.
    std::vector<SeenProcess> all;
    for (long long pid : PidsIn(caseDir_, "started_"))
        if (const std::optional<SeenProcess> process = See(pid)) all.push_back(*process);
    EXPECT_EQ(std::vector<long long>{}, StillRunning(all));
}

// A job may make only so many steps (MaxStepCount). With an agent per node a sweep of 200 runs
// needs one step per node and succeeds; with a step per run Slurm refuses every step past the
// ceiling, and those runs cannot start.
TEST_F(SlurmSerial, StepCeilingIsGoneWithAgents) {
    const ScopedEnv runTime("VELMOR_STANDIN_MS", "0");
    const ScopedEnv quiet("VELMOR_STANDIN_QUIET", "1");
    WriteSweep(Wavelengths(200));
    const ScopedLocalSlurm ceilingGone("max-steps default");
    const CommandOutput ceiling = LocalSlurm("max-steps 20");
    ASSERT_TRUE(ceiling.ok) << ceiling.text;

    const RunResult agents = InAllocation("-p two -N2", "--joblog agents.log");
    EXPECT_EQ(0, agents.exitCode) << agents.out << agents.err;
    const auto agentsLog = LogLines("agents.log");
    EXPECT_EQ(200u, agentsLog.size());
    std::set<std::string> succeeded;
    for (const std::vector<std::string>& columns : agentsLog)
        if (columns.size() == 9 && columns[6] == "0") succeeded.insert(columns[0]);
    EXPECT_EQ(200u, succeeded.size());
    // Every run on its node went into that node's one step: the agent's.
    std::map<std::string, std::set<std::string>> stepsOf;
    for (const SolverRun& run : Runs()) stepsOf[run.slurmNode].insert(run.slurmStep);
    EXPECT_EQ(2u, stepsOf.size());
    for (const auto& [node, steps] : stepsOf) EXPECT_EQ(1u, steps.size()) << node;

    RemoveResults();
    const RunResult perRun = InAllocation("-p two -N2", "--steps-per-run --joblog steps.log");
    EXPECT_EQ(1, perRun.exitCode) << perRun.err;
    size_t successes = 0, refused = 0;
    for (const std::vector<std::string>& columns : LogLines("steps.log")) {
        ASSERT_EQ(9u, columns.size());
        if (columns[6] == "0") ++successes;
        if (columns[6] == "-1") ++refused;
    }
    EXPECT_LE(successes, 20u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(200u, successes + refused) << "a run either ran or was refused its step";
    EXPECT_EQ(refused, CountOf(perRun.out, ": Slurm did not create a job step for it"))
        << perRun.out;
    // srun says why (Slurm's own words).
    EXPECT_GT(CountOf(perRun.err, "Step limit reached for this job"), 0u) << perRun.err;
}

}  // namespace
