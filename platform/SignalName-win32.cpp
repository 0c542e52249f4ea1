// Windows: no signal ends a run there (a crash shows in the exit code), so none has a name.
#include "SignalName.h"

std::string PlatformSignalName(int nSignal) { return "signal " + std::to_string(nSignal); }
