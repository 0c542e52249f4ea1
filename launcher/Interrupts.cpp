// The platform's interrupts, for the scheduler.
#include "Interrupts.h"

#include "Interrupt.h"

int CPlatformInterrupts::Count(int* pnSignal) { return PlatformInterruptCount(pnSignal); }

void CPlatformInterrupts::Reset() { PlatformResetInterruptHandle(); }

CInterruptScope::CInterruptScope() { PlatformCatchInterrupts(); }

CInterruptScope::~CInterruptScope() { PlatformReleaseInterrupts(); }
