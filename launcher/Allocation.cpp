// Heap allocation with the test seam.
#include "Allocation.h"

#include <cstdlib>
#include <cstring>

namespace launcher {
namespace {

int g_nAllocationsToFailure = 0;  // 0: disarmed

bool ArmedFailureHits() {
    if (g_nAllocationsToFailure == 0) return false;
    return --g_nAllocationsToFailure == 0;
}

}  // namespace

void* AllocateZeroed(std::size_t nCount, std::size_t nSize) {
    if (ArmedFailureHits()) return nullptr;
    return std::calloc(nCount, nSize);
}

char* DuplicateString(const char* psz) {
    if (ArmedFailureHits()) return nullptr;
    const std::size_t nSize = std::strlen(psz) + 1;
    char* pszCopy = static_cast<char*>(std::malloc(nSize));
    if (pszCopy != nullptr) std::memcpy(pszCopy, psz, nSize);
    return pszCopy;
}

void ArmAllocationFailure(int nNth) { g_nAllocationsToFailure = nNth > 0 ? nNth : 0; }

bool DisarmAllocationFailure() {
    const bool bWasArmed = g_nAllocationsToFailure != 0;
    g_nAllocationsToFailure = 0;
    return bWasArmed;
}

}  // namespace launcher
