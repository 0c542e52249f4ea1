// Windows: a process may hold handles far beyond any sweep's runs, and no file-size limit
// sends it a signal; nothing to raise.
#include "ResourceLimits.h"

void PlatformRaiseLimits() {}
