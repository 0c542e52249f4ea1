// Test seam: makes a chosen allocation of the CStringArray layer fail, so that the
// "out of memory" paths of the code above it can be tested honestly.
//
// Every CStringArray operation that stores an element or grows the array (Add,
// SetAt, SetAtGrow, InsertAt, SetSize when it grows) counts as one storing step.
// Arming with nNth makes the nNth storing step from now on fail as a real allocation
// failure does: std::bad_alloc inside the step, seen by the caller as
// CMemoryException, the array left as it was. The seam then disarms itself. When
// disarmed, a storing step pays one comparison.
//
//     classlib::CAllocationFailure fail(1);   // the next storing step fails
//     EXPECT_EQ(0, file.AppendLine("x"));      // prints "Not enough memory!"
//
// Not thread-safe: the class library has one thread.
#pragma once

namespace classlib {

/// Arms the seam: the nNth storing step from now on fails (1 is the next one).
/// nNth <= 0 disarms.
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

namespace detail {
/// Storing steps left before the armed failure; 0 when disarmed.
extern int g_nStepsToFailure;
/// Counts one storing step; throws std::bad_alloc when it is the armed one.
void CountStoringStepSlow();
inline void CountStoringStep() {
    if (g_nStepsToFailure != 0) CountStoringStepSlow();
}
}  // namespace detail

}  // namespace classlib
