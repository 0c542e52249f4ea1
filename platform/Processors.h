// How many processors this machine gives the solvers.
#pragma once

/// How many solvers this machine runs at once by default. POSIX: the processors of the
/// launcher's affinity mask. Windows: every active logical processor of every processor group,
/// or the processors of the launcher's own affinity where one was set for it (start /affinity,
/// a job object). Never an allocation's count: see PlatformRunSlots.
unsigned int PlatformProcessorCount();
