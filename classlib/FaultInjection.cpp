/*
 * Keeps one global countdown of allocation steps and makes the step that ends it fail.
 */
#include "FaultInjection.h"

#include <new>

namespace classlib {

namespace detail {

int g_nStepsToFailure = 0;

// Armed with 3, the count goes 2, 1, 0: the third step fails, and 0 also means disarmed.
bool CountArmedStep() { return --g_nStepsToFailure == 0; }

void CountStoringStep() {
    if (AllocationStepFails()) throw std::bad_alloc();
}

}  // namespace detail

void ArmAllocationFailure(int nNth) { detail::g_nStepsToFailure = nNth > 0 ? nNth : 0; }

bool DisarmAllocationFailure() {
    bool bWasArmed = detail::g_nStepsToFailure != 0;
    detail::g_nStepsToFailure = 0;
    return bWasArmed;
}

}  // namespace classlib
