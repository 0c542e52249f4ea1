// Heap allocation of the launcher's plain records (jobs, nodes, strings, the wavelength
// array), released with std::free. Each allocation is one step of the class library's
// allocation-failure seam (FaultInjection.h), so tests can make any of them fail.
#pragma once

#include <cstddef>

namespace launcher {

/// Zero-filled block of nCount * nSize bytes, or null when memory runs out (or the
/// product does not fit).
void* AllocateZeroed(std::size_t nCount, std::size_t nSize);
/// Heap copy of psz, or null when memory runs out.
char* DuplicateString(const char* psz);

}  // namespace launcher
