// runmultiproc: runs the solver once per wavelength of "wavelengths.txt".
#include <cstdio>

#include "Options.h"
#include "ResourceLimits.h"
#include "RunControl.h"
#include "RunMultiProc.h"

int main(int argc, char** argv) {
    // Where the platform started this program on behalf of a launcher, it acts in that role.
    int nHelperExit = 0;
    if (PlatformActInHelperRole(argc, argv, &nHelperExit)) return nHelperExit;
    const OPTIONS_RESULT options = ParseOptions(argc, argv);
    switch (options.outcome) {
        case OPTIONS_OUTCOME::Help:
            std::fputs(UsageText(), stdout);
            return 0;
        case OPTIONS_OUTCOME::Version:
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        case OPTIONS_OUTCOME::UsageError:
            std::fprintf(stderr,
                         "runmultiproc: %s\nTry 'runmultiproc --help' for more information.\n",
                         options.strMessage.c_str());
            return 2;
        case OPTIONS_OUTCOME::Run:
            break;
    }
    // Only the launcher's own role: a helper role hands its solver the limits it was given.
    PlatformRaiseLimits();
    CRunMultiProc runner;
    runner.Run(options.settings);
    return runner.GetExitCode();
}
