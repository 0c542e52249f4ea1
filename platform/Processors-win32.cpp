// Windows: the processor count across every processor group, or within the launcher's own
// affinity.
#include "Processors.h"

#include "Kernel.h"
#include "ProcessorGroups-win32.h"

unsigned int PlatformProcessorCount() {
    const std::uint64_t nAffinity = LauncherAffinity();
    if (nAffinity != 0) return CountProcessors(nAffinity);
    const DWORD nCount = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return nCount != 0 ? nCount : 1;
}
