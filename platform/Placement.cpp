// The choice of a place for the next run: portable, the same for processor groups and nodes.
#include "Placement.h"

int ChoosePlace(const std::vector<PLACE>& places) {
    int nBest = -1;
    long long nBestFree = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const long long nFree =
            static_cast<long long>(places[i].nRoom) - static_cast<long long>(places[i].nRunning);
        if (nBest < 0 || nFree > nBestFree) {
            nBest = static_cast<int>(i);
            nBestFree = nFree;
        }
    }
    return nBest;
}
