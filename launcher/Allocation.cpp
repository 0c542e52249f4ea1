// Heap allocation with the test seam.
#include "Allocation.h"

#include <cstdlib>
#include <cstring>

#include "FaultInjection.h"

namespace launcher {

void* AllocateZeroed(std::size_t nCount, std::size_t nSize) {
    if (classlib::AllocationStepFails()) return nullptr;
    return std::calloc(nCount, nSize);
}

char* DuplicateString(const char* psz) {
    if (classlib::AllocationStepFails()) return nullptr;
    const std::size_t nSize = std::strlen(psz) + 1;
    char* pszCopy = static_cast<char*>(std::malloc(nSize));
    if (pszCopy != nullptr) std::memcpy(pszCopy, psz, nSize);
    return pszCopy;
}

}  // namespace launcher
