// The parts the program plays for srun, chosen from the environment alone: no variable that a
// batch script's environment already holds may make the prolog act as the step's task, or the
// launcher as either. No Slurm is needed: the program is started with what srun would give it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ROLECASE {
    const char* name;
    std::vector<std::string> environment;  // beside PATH and the report descriptor
    bool bTaskPidIsOwn;                    // SLURM_TASK_PID set to the started process's own pid
    std::vector<std::string> args;
    const char* gateInput;    // written into standard input, then closed
    int expectedExit;         // -1: killed by a signal
    std::string expectedOut;  // standard output and the report, joined
};

std::ostream& operator<<(std::ostream& out, const ROLECASE& c) { return out << c.name; }

// What a batch script passes on: its own task's variables, which srun hands to its prolog.
const std::vector<std::string> kBatchVariables = {
    "SLURM_JOB_ID=77", "SLURM_TASK_PID=1", "SLURM_PROCID=0", "SLURM_LOCALID=0", "SLURM_NODEID=0"};

std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Starts the program with exactly the given environment (and the report descriptor 3 when
// asked), feeds its standard input, and returns its exit code (-1 for a signal) and what it
// wrote on standard output and into the report.
int RunRole(const ROLECASE& c, std::string* pOut) {
    int aIn[2], aOut[2], aReport[2];
    if (pipe(aIn) != 0 || pipe(aOut) != 0 || pipe(aReport) != 0) return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(aIn[0], 0);
        dup2(aOut[1], 1);
        dup2(aReport[1], 3);
        for (int fd = 4; fd < 64; ++fd) close(fd);
        std::vector<std::string> environment = c.environment;
        environment.push_back("PATH=/usr/bin:/bin");
        if (c.bTaskPidIsOwn) environment.push_back("SLURM_TASK_PID=" + std::to_string(getpid()));
        std::vector<char*> envp, argv;
        for (std::string& variable : environment) envp.push_back(&variable[0]);
        envp.push_back(nullptr);
        std::string program = RUNMULTIPROC_EXE;
        argv.push_back(&program[0]);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(126);
    }
    close(aIn[0]);
    close(aOut[1]);
    close(aReport[1]);
    const std::string input = c.gateInput;
    if (!input.empty() && write(aIn[1], input.data(), input.size()) < 0) return -2;
    close(aIn[1]);
    std::string out;
    char buffer[256];
    for (int fd : {aOut[0], aReport[0]}) {
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        close(fd);
    }
    *pOut = out;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SlurmStepRoles : public ::testing::TestWithParam<ROLECASE> {};

TEST_P(SlurmStepRoles, EachProcessTakesOnlyItsOwnPart) {
    const ROLECASE& c = GetParam();
    std::string out;
    EXPECT_EQ(RunRole(c, &out), c.expectedExit);
    EXPECT_EQ(out, c.expectedOut);
}

const std::vector<std::string> kStep = {"SLURM_STEP_ID=5", "RUNMULTIPROC_STEP_REPORT_FD=3",
                                        "RUNMULTIPROC_STEP_GATE=0"};
const std::vector<std::string> kSolver = {"/bin/echo", "solver ran"};

INSTANTIATE_TEST_SUITE_P(
    Environments, SlurmStepRoles,
    ::testing::Values(
        // srun's prolog in an salloc shell, and in a batch script whose SLURM_TASK_PID is the
        // batch task's: it reports the step and never waits for the word meant for the task.
        ROLECASE{"Prolog",
                 With(With({"SLURM_JOB_ID=77", "SLURM_SCRIPT_CONTEXT=prolog_srun"}, kStep), {}),
                 false, With({RUNMULTIPROC_EXE}, kSolver), "", 0, "77.5\n"},
        ROLECASE{"PrologInABatchScript",
                 With(With(kBatchVariables, kStep), {"SLURM_SCRIPT_CONTEXT=prolog_srun"}), false,
                 With({RUNMULTIPROC_EXE}, kSolver), "go\n", 0, "77.5\n"},
        // The step's task inherits the prolog's context from srun; its own pid tells it apart.
        ROLECASE{"TaskInABatchScript",
                 With(With({"SLURM_JOB_ID=77", "SLURM_SCRIPT_CONTEXT=prolog_srun"}, kStep), {}),
                 true, kSolver, "go\n", 0, "solver ran\n"},
        ROLECASE{"TaskWithoutTheWord", With({"SLURM_JOB_ID=77"}, kStep), true, kSolver, "", 1, ""},
        // The launcher in a batch script is the launcher, whatever the batch task's variables.
        ROLECASE{"LauncherInABatchScript",
                 With(kBatchVariables, {"SLURM_SCRIPT_CONTEXT=prolog_srun"}),
                 false,
                 {"--version"},
                 "",
                 0,
                 "runmultiproc " RUNMULTIPROC_VERSION "\n"}),
    [](const ::testing::TestParamInfo<ROLECASE>& info) { return std::string(info.param.name); });

}  // namespace
