// The launcher's limits on POSIX: more open files for many runs at once, and a file-size
// limit that fails a write instead of killing the launcher.
#include "ResourceLimits.h"

#include <signal.h>
#include <sys/resource.h>

#include "ResourceLimits-posix.h"

namespace {

// Set once at the start, before there is any other thread; read at every start of a run.
CHILD_LIMITS g_childLimits;

}  // namespace

void PlatformRaiseLimits() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // An unlimited hard limit cannot be the soft one (the kernel's nr_open caps it): then
        // the soft limit stays as it is.
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            g_childLimits.openFiles = limit;
            g_childLimits.bOpenFiles = true;
        }
    }
    // An exec keeps an ignored signal ignored: the solvers get the default back only when it
    // was the launcher that ignored it.
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGXFSZ, &ignore, nullptr) == 0) g_childLimits.bFileSizeSignal = true;
    }
}

CHILD_LIMITS ChildLimits() { return g_childLimits; }
