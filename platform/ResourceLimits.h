// The launcher's own limits, set once at its start: what a sweep of many runs needs of the
// system, without changing what its solvers see.
#pragma once

/// Call once, before the first run starts (not in the roles a job step plays for the
/// launcher). On POSIX it raises the soft limit of open files to the hard one, since every
/// running solver holds a descriptor of the launcher's, and ignores SIGXFSZ, so that a write
/// past the file-size limit fails (EFBIG) and is reported instead of ending the launcher.
/// Every process started afterwards gets the original soft limit, and SIGXFSZ's default
/// action unless the launcher's own starter had it ignored. Nothing on Windows, where no
/// such limit stands in the way.
void PlatformRaiseLimits();
