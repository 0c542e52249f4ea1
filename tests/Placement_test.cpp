// Where the next run goes among processor groups or nodes: the rule is the same everywhere.
#include <gtest/gtest.h>

#include <vector>

#include "Placement.h"

namespace {

PLACE Group(unsigned int nProcessors, unsigned int nRunning) {
    PLACE place;
    place.nRoom = nProcessors;
    place.nRunning = nRunning;
    return place;
}

TEST(Placement, RunGoesToTheGroupWithTheMostFreeProcessors) {
    struct Row {
        std::vector<PLACE> groups;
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
        EXPECT_EQ(row.expected, ChoosePlace(row.groups));
    }
}

TEST(Placement, PlacingRunsOneAfterAnotherFillsEveryGroupEvenly) {
    std::vector<PLACE> groups = {Group(64, 0), Group(64, 0), Group(8, 0)};
    std::vector<unsigned int> placed(groups.size(), 0);
    for (int i = 0; i < 136; ++i) {
        const int nIndex = ChoosePlace(groups);
        ASSERT_GE(nIndex, 0);
        ++groups[static_cast<size_t>(nIndex)].nRunning;
        ++placed[static_cast<size_t>(nIndex)];
    }
    EXPECT_EQ((std::vector<unsigned int>{64, 64, 8}), placed);
}

}  // namespace
