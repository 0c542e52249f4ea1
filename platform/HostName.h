// The name of this machine, as the job log records it.
#pragma once

#include <string>

/// The name of this machine as the job log records it; "localhost" when the system gives none.
std::string PlatformHostName();
