// The two clocks the scheduler reads: the steady one for pauses, run times and deadlines, and
// the wall clock for the start times in the job log.
#pragma once

class IClock {
public:
    virtual ~IClock() = default;
    virtual long long SteadyNs() = 0;
    virtual long long UnixMs() = 0;
};

/// The system's clocks.
class CSystemClock : public IClock {
public:
    long long SteadyNs() override;
    long long UnixMs() override;
};
