// Windows: the processor count across the processor groups, within the launcher's affinity.
#include <gtest/gtest.h>

#include "Kernel.h"
#include "ProcessorGroups-win32.h"
#include "Processors.h"

namespace {

// The count covers every processor group, as the all-groups call gives it, unless the
// launcher was given an affinity of its own: then its runs stay within it.
TEST(ProcessorsWin32, ProcessorCountCoversEveryGroupWithinTheAffinity) {
    const DWORD nAll = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    ASSERT_GT(nAll, 0u);
    EXPECT_EQ(nAll, PlatformProcessorCount());
    unsigned int nInGroups = 0;
    for (const PROCESSORGROUP& group : PlatformProcessorGroups()) nInGroups += group.nProcessors;
    EXPECT_EQ(nAll, nInGroups);

    DWORD_PTR nProcess = 0, nSystem = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &nProcess, &nSystem));
    if (nAll < 2) GTEST_SKIP() << "one processor: no affinity narrower than the machine";
    const DWORD_PTR nFirst = nSystem & (~nSystem + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), nFirst));
    const unsigned int nRestricted = PlatformProcessorCount();
    const bool bNoGroups = PlatformProcessorGroups().empty();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), nProcess));
    EXPECT_EQ(1u, nRestricted);
    EXPECT_TRUE(bNoGroups);
}

}  // namespace
