// What a new process gets back of the launcher's raised limits (internal to the POSIX layer).
#pragma once

#include <sys/resource.h>

/// What PlatformRaiseLimits changed, for a child to undo between clone and exec with system
/// calls only, so that it starts as it would have without the launcher's changes.
struct CHILD_LIMITS {
    bool bOpenFiles = false;  // set openFiles as RLIMIT_NOFILE
    struct rlimit openFiles {};
    bool bFileSizeSignal = false;  // give SIGXFSZ its default action back
};

/// Read before each clone; all false until PlatformRaiseLimits has changed something.
CHILD_LIMITS ChildLimits();
