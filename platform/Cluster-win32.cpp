// Windows has no Slurm allocation to spread runs over: they run on this machine.
#include <climits>

#include "Cluster.h"

std::string PlatformChooseWhereRunsGo(bool) { return std::string(); }

unsigned int PlatformMostRunsAtOnce() { return UINT_MAX; }

std::string PlatformRunNode(void*) { return std::string(); }

bool PlatformActForJobStep(int, char**, int*) { return false; }
