// Which processor group a run goes to (the rule is the same on every platform).
#include <gtest/gtest.h>

#include <vector>

#include "Processors.h"

namespace {

PROCESSORGROUP Group(unsigned int nProcessors, unsigned int nRunning) {
    PROCESSORGROUP group;
    group.nProcessors = nProcessors;
    group.nRunning = nRunning;
    return group;
}

TEST(Processors, RunGoesToTheGroupWithTheMostFreeProcessors) {
    struct Row {
        std::vector<PROCESSORGROUP> groups;
        int expected;
    };
    const Row rows[] = {
        {{}, -1},
        {{Group(64, 0)}, 0},
        {{Group(64, 0), Group(64, 0)}, 0},  // the first of equals
        {{Group(64, 1), Group(64, 0)}, 1},
        {{Group(64, 10), Group(32, 0)}, 0},  // free processors count, not the runs alone
        {{Group(64, 40), Group(32, 0)}, 1},
        {{Group(48, 48), Group(64, 64), Group(16, 15)}, 2},
        {{Group(4, 9), Group(4, 6)}, 1},  // more runs than processors everywhere
        {{Group(64, 70), Group(2, 1)}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.groups.size()) + " groups, expected " +
                     std::to_string(row.expected));
        EXPECT_EQ(row.expected, ChooseProcessorGroup(row.groups));
    }
}

TEST(Processors, PlacingRunsOneAfterAnotherFillsEveryGroupEvenly) {
    std::vector<PROCESSORGROUP> groups = {Group(64, 0), Group(64, 0), Group(8, 0)};
    std::vector<unsigned int> placed(groups.size(), 0);
    for (int i = 0; i < 136; ++i) {
        const int nIndex = ChooseProcessorGroup(groups);
        ASSERT_GE(nIndex, 0);
        ++groups[static_cast<size_t>(nIndex)].nRunning;
        ++placed[static_cast<size_t>(nIndex)];
    }
    EXPECT_EQ((std::vector<unsigned int>{64, 64, 8}), placed);
}

}  // namespace
