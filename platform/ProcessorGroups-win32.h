// Windows: the processor groups, and a run's place in one of them.
#pragma once

#include <cstdint>
#include <vector>

#include "Kernel.h"

/// A processor group that runs are spread over.
struct PROCESSORGROUP {
    unsigned short wGroup = 0;
    std::uint64_t nMask = 0;       // its active processors
    unsigned int nProcessors = 0;  // how many nMask holds
};

/// How many processors nMask holds.
unsigned int CountProcessors(std::uint64_t nMask);

/// The launcher's own affinity where one was set for it: fewer processors than its group has.
/// 0 when none was set, or when its threads span several groups (GetProcessAffinityMask then
/// reports none).
std::uint64_t LauncherAffinity();

/// The active processor groups that the runs are spread over: empty where the launcher has an
/// affinity of its own (its runs inherit it and stay within it) or the groups cannot be read.
std::vector<PROCESSORGROUP> PlatformProcessorGroups();

/// The group for the next run, the one with the most free processors: its index for
/// CountRunInGroup, and in *pAffinity the group affinity its first thread is to start with,
/// from which the threads it creates take theirs. -1 where there is a single group to use.
int ChooseRunGroup(GROUP_AFFINITY* pAffinity);

/// Counts the run of hProcess, created in group nIndex from ChooseRunGroup, until
/// RemoveRunFromGroup.
void CountRunInGroup(HANDLE hProcess, int nIndex);

/// Places a run whose process was created suspended in the group ChooseRunGroup gives, by the
/// group affinity of its first thread, and counts it there. Best effort: a run that cannot be
/// placed stays in the launcher's group.
void PlaceRunInGroup(HANDLE hProcess, HANDLE hThread);

/// Frees the place of a run that has ended; nothing for a run that was not placed.
void RemoveRunFromGroup(HANDLE hProcess);
