// Choosing the processor group for a run: the same rule on every platform that has groups.
#include "Processors.h"

int ChooseProcessorGroup(const std::vector<PROCESSORGROUP>& groups) {
    int nBest = -1;
    long long nBestFree = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // More runs than processors (--jobs above the count) gives a negative room.
        const long long nFree = static_cast<long long>(groups[i].nProcessors) -
                                static_cast<long long>(groups[i].nRunning);
        if (nBest < 0 || nFree > nBestFree) {
            nBest = static_cast<int>(i);
            nBestFree = nFree;
        }
    }
    return nBest;
}
