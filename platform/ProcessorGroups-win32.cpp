// Windows: the processor groups, and the spreading of runs over them. Before Windows 11 a process
// starts in one group of at most 64 processors and its threads stay there; placing each run in the
// group with the most free processors keeps every group busy. Windows 11 and Server 2022 let a
// process span the groups, but they do not know how many single-threaded solvers each group holds:
// placing keeps them balanced there too, and a solver's threads together, near their memory.
#include <map>
#include <memory>
#include <new>

#include "Placement.h"
#include "ProcessorGroups-win32.h"

namespace {

// The runs' groups: filled on first use, the launcher's run count per group kept beside them.
struct PLACEMENT {
    bool bRead = false;
    std::vector<PROCESSORGROUP> groups;
    std::vector<PLACE> places;   // for each group: its processors and its runs
    std::map<HANDLE, int> runs;  // a placed run's process -> its index in groups
};

PLACEMENT& Placement() {
    static PLACEMENT s_placement;
    if (!s_placement.bRead) {
        s_placement.bRead = true;
        s_placement.groups = PlatformProcessorGroups();
        // One group holds every run anyway.
        if (s_placement.groups.size() < 2) s_placement.groups.clear();
        for (const PROCESSORGROUP& group : s_placement.groups) {
            PLACE place;
            place.nRoom = group.nProcessors;
            s_placement.places.push_back(place);
        }
    }
    return s_placement;
}

}  // namespace

unsigned int CountProcessors(std::uint64_t nMask) {
    unsigned int nCount = 0;
    for (; nMask != 0; nMask &= nMask - 1) ++nCount;
    return nCount;
}

std::uint64_t LauncherAffinity() {
    DWORD_PTR nProcess = 0, nSystem = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &nProcess, &nSystem)) return 0;
    if (nProcess == 0 || (nProcess & nSystem) == nSystem) return 0;
    return nProcess;
}

std::vector<PROCESSORGROUP> PlatformProcessorGroups() {
    std::vector<PROCESSORGROUP> groups;
    if (LauncherAffinity() != 0) return groups;
    DWORD nLength = 0;
    GetLogicalProcessorInformationEx(RelationGroup, nullptr, &nLength);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || nLength == 0) return groups;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[nLength]);
    if (!buffer) return groups;
    auto* pInfo = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get());
    if (!GetLogicalProcessorInformationEx(RelationGroup, pInfo, &nLength)) return groups;
    // One record for the relation: every group of the machine.
    const GROUP_RELATIONSHIP& relation = pInfo->Group;
    try {
        for (WORD wGroup = 0; wGroup < relation.ActiveGroupCount; ++wGroup) {
            const PROCESSOR_GROUP_INFO& info = relation.GroupInfo[wGroup];
            PROCESSORGROUP group;
            group.wGroup = wGroup;
            group.nMask = static_cast<std::uint64_t>(info.ActiveProcessorMask);
            group.nProcessors = CountProcessors(group.nMask);
            if (group.nProcessors != 0) groups.push_back(group);
        }
    } catch (const std::bad_alloc&) {
        groups.clear();
    }
    return groups;
}

int ChooseRunGroup(GROUP_AFFINITY* pAffinity) {
    PLACEMENT& placement = Placement();
    const int nIndex = ChoosePlace(placement.places);
    if (nIndex < 0) return -1;
    const PROCESSORGROUP& group = placement.groups[static_cast<std::size_t>(nIndex)];
    *pAffinity = GROUP_AFFINITY{};
    pAffinity->Mask = static_cast<KAFFINITY>(group.nMask);
    pAffinity->Group = group.wGroup;
    return nIndex;
}

void CountRunInGroup(HANDLE hProcess, int nIndex) {
    PLACEMENT& placement = Placement();
    try {
        placement.runs[hProcess] = nIndex;
        ++placement.places[static_cast<std::size_t>(nIndex)].nRunning;
    } catch (const std::bad_alloc&) {
        // Placed, but not counted: the next runs see one run fewer in its group.
    }
}

void PlaceRunInGroup(HANDLE hProcess, HANDLE hThread) {
    GROUP_AFFINITY affinity;
    const int nIndex = ChooseRunGroup(&affinity);
    if (nIndex < 0 || !SetThreadGroupAffinity(hThread, &affinity, nullptr)) return;
    CountRunInGroup(hProcess, nIndex);
}

void RemoveRunFromGroup(HANDLE hProcess) {
    PLACEMENT& placement = Placement();
    const auto it = placement.runs.find(hProcess);
    if (it == placement.runs.end()) return;
    --placement.places[static_cast<std::size_t>(it->second)].nRunning;
    placement.runs.erase(it);
}
