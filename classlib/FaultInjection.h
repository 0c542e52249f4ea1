// Test seam: makes a chosen allocation fail, so that the "out of memory" paths of the
// code above it can be tested honestly.
//
// Allocation steps are counted wherever code asks AllocationStepFails() before it
// allocates: every CStringArray operation that stores an element or grows the array
// (Add, SetAt, SetAtGrow, InsertAt, SetSize when it grows), and the launcher's plain
// records. Arming with nNth makes the nNth step from now on fail as a real allocation
// failure does there (CMemoryException from the array, the array left as it was; a
// null record). The seam then disarms itself. When disarmed, a step pays one comparison.
//
//     classlib::CAllocationFailure fail(1);   // the next step fails
//     EXPECT_EQ(0, file.AppendLine("x"));      // prints "Not enough memory!"
//
// Not thread-safe: the system has one thread.
#pragma once

namespace classlib {

/// Arms the seam: the nNth allocation step from now on fails (1 is the next one).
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
/// Allocation steps left before the armed failure; 0 when disarmed.
extern int g_nStepsToFailure;
bool CountArmedStep();
/// Counts one storing step of the array; throws std::bad_alloc when it is the armed one.
void CountStoringStep();
}  // namespace detail

/// Counts one allocation step; true when it is the armed one and the caller is to fail.
inline bool AllocationStepFails() {
    return detail::g_nStepsToFailure != 0 && detail::CountArmedStep();
}

}  // namespace classlib
