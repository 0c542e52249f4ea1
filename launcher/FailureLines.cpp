// What a failed try says on standard output.
#include "FailureLines.h"

#include <cstdio>
#include <string>

#include "Console.h"
#include "ErrorText.h"
#include "Kernel.h"
#include "SignalName.h"

namespace {

std::string Seconds(double fSeconds) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%g", fSeconds);
    return szText;
}

}  // namespace

void CFailureLines::TryEnded(const TRYOUTCOME& outcome, const CScheduler&) {
    const std::string strCmdLine = outcome.pJob->pszCmdLine;
    if (!outcome.bStarted) {
        const unsigned long dwError = outcome.pJob->dwStartError;
        // Its runner said why already ("cannot prepare ...").
        if (dwError == RUNNER_ERROR_NOT_PREPARED) return;
        if (dwError == RUNNER_ERROR_NO_PLACE_LEFT) {
            SayOnStdout("cannot start " + strCmdLine + ": every node was lost");
            return;
        }
        SayOnStdout("cannot start " + strCmdLine + ": " +
                    (dwError == ERROR_NOT_ENOUGH_MEMORY ? std::string("not enough memory")
                                                        : PlatformErrorText(dwError)));
        return;
    }
    const TRYRESULT& result = outcome.result;
    switch (outcome.eEnd) {
        case TRYEND_TIMED_OUT:
            SayOnStdout(strCmdLine + ": timed out after " + Seconds(m_fTimeout) + " s");
            return;
        case TRYEND_PLACE_LOST:
            SayOnStdout(strCmdLine + ": node " + result.strNode + " lost");
            return;
        case TRYEND_SIGNAL:
            SayOnStdout(strCmdLine + ": ended by signal " + std::to_string(result.nSignal) + " (" +
                        PlatformSignalName(result.nSignal) + ")");
            return;
        case TRYEND_EXITED:
            if (!result.bExitCode)
                SayOnStdout(strCmdLine + ": no exit code: " + PlatformErrorText(result.dwError));
            else if (result.dwExitCode != 0)
                SayOnStdout(strCmdLine + ": exit code " + std::to_string(result.dwExitCode));
            return;
        default:
            return;
    }
}

void CFailureLines::CannotEnd(const PROCJOB& job, unsigned long dwError) {
    SayOnStdout(std::string(job.pszCmdLine) + ": cannot end: " + PlatformErrorText(dwError));
}

void CFailureLines::WaitFailed(unsigned long dwError) {
    SayOnStdout("last error : " + std::to_string(static_cast<int>(dwError)));
}
