// runmultiproc: runs the solver once per wavelength of "wavelengths.txt".
#include <cstdio>

#include "Cluster.h"
#include "Options.h"
#include "ResourceLimits.h"
#include "RunMultiProc.h"

int main(int argc, char** argv) {
    // srun runs this program as the prolog and the task of the launcher's job steps.
    int nStepExit = 0;
    if (PlatformActForJobStep(argc, argv, &nStepExit)) return nStepExit;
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
    // Only the launcher's role: a job step's task becomes the solver with what srun gave it.
    PlatformRaiseLimits();
    CRunMultiProc runner;
    runner.Run(options.settings);
    return runner.GetExitCode();
}
