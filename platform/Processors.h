// The processors the solvers run on: how many there are, and on Windows which processor group
// each run is placed in.
#pragma once

#include <cstdint>
#include <vector>

/// How many solvers the machine runs at once by default. POSIX: the processors of the
/// launcher's affinity mask (inside a Slurm allocation, the allocation's solver count).
/// Windows: every active logical processor of every processor group, or the processors of
/// the launcher's own affinity where one was set for it (start /affinity, a job object).
unsigned int PlatformProcessorCount();

/// A processor group as the placement of runs sees it.
struct PROCESSORGROUP {
    unsigned short wGroup = 0;
    std::uint64_t nMask = 0;       // its active processors
    unsigned int nProcessors = 0;  // how many nMask holds
    unsigned int nRunning = 0;     // runs placed in it that have not ended
};

/// The index into groups of the group with the most free processors (its processors less its
/// runs), the first of equals; -1 when groups is empty.
int ChooseProcessorGroup(const std::vector<PROCESSORGROUP>& groups);
