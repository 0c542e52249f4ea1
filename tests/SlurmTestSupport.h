// What the tests inside a real Slurm allocation share: the configuration of
// scripts/slurm-local.sh, the launcher run in an allocation, and what the runs left behind.
// Without a Slurm that answers they skip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RunMultiProcTestSupport.h"

namespace slurmtest {

using namespace launchertest;

inline const char kLocalSlurmConf[] = "/run/runmultiproc-slurm/slurm.conf";

// The Slurm configuration to use: the one given, or that of scripts/slurm-local.sh.
inline std::optional<std::string> SlurmConf() {
    if (std::optional<std::string> conf = GetEnv("SLURM_CONF")) return conf;
    if (fs::exists(kLocalSlurmConf)) return std::string(kLocalSlurmConf);
    return std::nullopt;
}

inline bool Succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HasTwoNodePartition() { return Succeeds("sinfo -h -p two -o %P | grep -q two"); }

inline std::string HostName() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// The most runs that ran at the same moment.
inline int MostAtOnce(const std::vector<SolverRun>& runs) {
    int most = 0;
    for (const SolverRun& run : runs) {
        int during = 0;
        for (const SolverRun& other : runs)
            if (other.startNs <= run.startNs && run.startNs < other.endNs) ++during;
        most = std::max(most, during);
    }
    return most;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

/// A case in its own folder with the six-wavelength sweep, run in allocations of a real Slurm.
class SlurmCase : public LauncherCase {
protected:
    SlurmCase()
        : LauncherCase(300),
          conf_("SLURM_CONF", SlurmConf()),
          local_("RUNMULTIPROC_LOCAL", std::nullopt),
          plan_("VELMOR_STANDIN_PLAN", std::nullopt),
          mark_("VELMOR_STANDIN_MARK_START", std::nullopt),
          quiet_("VELMOR_STANDIN_QUIET", std::nullopt) {
        WriteSweep("6 0.40 0.45 0.50 0.55 0.60 0.65");
    }

    void SetUp() override {
        if (!GetEnv("SLURM_CONF") || !Succeeds("scontrol ping"))
            GTEST_SKIP() << "no Slurm answers here (bash scripts/slurm-local.sh start runs one)";
    }

    /// Runs the launcher with args in an allocation that salloc makes with allocation, and
    /// with command (e.g. "env X=1" or "srun -n1") between salloc and the launcher.
    RunResult InAllocation(const std::string& allocation, const std::string& args,
                           const std::string& command = std::string()) {
        return RunProgram(fs::path(RUNMULTIPROC_EXE), outputDir_,
                          "salloc -Q " + allocation + (command.empty() ? "" : " ") + command, args);
    }

    /// The job log's lines without the header, by Seq (the last line of each Seq).
    std::map<int, std::vector<std::string>> Log(const char* name) const {
        std::map<int, std::vector<std::string>> lines;
        for (const std::string& line : Lines(Read(name))) {
            if (line.rfind("Seq\t", 0) == 0) continue;
            std::vector<std::string> columns = LogColumns(line);
            lines[std::stoi(columns[0])] = columns;
        }
        return lines;
    }

    /// Every line of the job log without the header, in order.
    std::vector<std::vector<std::string>> LogLines(const char* name) const {
        std::vector<std::vector<std::string>> lines;
        for (const std::string& line : Lines(Read(name)))
            if (line.rfind("Seq\t", 0) != 0) lines.push_back(LogColumns(line));
        return lines;
    }

    ScopedEnv conf_, local_, plan_, mark_, quiet_;
};

}  // namespace slurmtest
