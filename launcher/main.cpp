// runmultiproc: runs the solver once per wavelength of "wavelengths.txt".
#include "RunMultiProc.h"

int main() {
    CRunMultiProc runner;
    runner.Run(false, false);
    return runner.GetExitCode();
}
