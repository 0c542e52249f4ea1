// Where the next run goes among places that each hold a number of runs: the processor groups
// of a Windows machine, the nodes of a Slurm allocation. One rule for all.
#pragma once

#include <vector>

/// A place as the choice sees it.
struct PLACE {
    unsigned int nRoom = 0;     // runs it holds at once (its processors, its solver slots)
    unsigned int nRunning = 0;  // runs placed in it that have not ended
};

/// The index into places of the one with the most free room (its room less its runs, which
/// may be negative where more runs were asked for than there is room), the first of equals, so
/// that a single place and a full set behave alike; -1 when places is empty.
int ChoosePlace(const std::vector<PLACE>& places);
