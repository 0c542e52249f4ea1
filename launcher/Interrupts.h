// The launcher's interrupts as the scheduler reads them; the wait wakes on them through the
// runner.
#pragma once

class IInterrupts {
public:
    virtual ~IInterrupts() = default;
    /// Interrupts so far; *pnSignal gets the first one's signal number. One that leaves no time
    /// for a grace period counts as two.
    virtual int Count(int* pnSignal) = 0;
    /// Call before Count, so that an interrupt in between is not lost.
    virtual void Reset() = 0;
};

/// The platform's interrupts (Ctrl-C, SIGTERM, the console's close).
class CPlatformInterrupts : public IInterrupts {
public:
    int Count(int* pnSignal) override;
    void Reset() override;
};

/// Interrupts are caught while the object lives: the sweep then ends its runs itself.
class CInterruptScope {
public:
    CInterruptScope();
    ~CInterruptScope();
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;
};
