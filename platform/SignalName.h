// The name of the signal that ended a run, for the launcher's messages.
#pragma once

#include <string>

/// The usual name of a signal ("SIGSEGV"), or "signal <n>" for one without a known name.
std::string PlatformSignalName(int nSignal);
