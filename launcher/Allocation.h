// Heap allocation of the launcher's plain records (jobs, nodes, strings, the wavelength
// array), released with std::free.
//
// Test seam: arming with nNth makes the nNth allocation from now on fail as a real one
// does (null), so that the out-of-memory paths can be tested honestly. The seam then
// disarms itself. Not thread-safe: the launcher has one thread.
#pragma once

#include <cstddef>

namespace launcher {

/// Zero-filled block of nCount * nSize bytes, or null when memory runs out (or the
/// product does not fit).
void* AllocateZeroed(std::size_t nCount, std::size_t nSize);
/// Heap copy of psz, or null when memory runs out.
char* DuplicateString(const char* psz);

/// Arms the seam: the nNth allocation from now on fails (1 is the next one); nNth <= 0 disarms.
void ArmAllocationFailure(int nNth);
/// Disarms the seam; returns whether it was still armed (the failure never happened).
bool DisarmAllocationFailure();

/// Arms the seam for its lifetime: disarms on destruction, also when a test fails early.
class CAllocationFailure {
public:
    explicit CAllocationFailure(int nNth) { ArmAllocationFailure(nNth); }
    ~CAllocationFailure() { DisarmAllocationFailure(); }
    CAllocationFailure(const CAllocationFailure&) = delete;
    CAllocationFailure& operator=(const CAllocationFailure&) = delete;
};

}  // namespace launcher
