// A try's record, as the job log and the results table both write it.
#include "TryRecord.h"

#include "Scheduler.h"

JOBLOGLINE TryLogLine(const TRYOUTCOME& outcome, const CScheduler& scheduler,
                      const std::string& strHost) {
    const PROCJOB& job = *outcome.pJob;
    JOBLOGLINE line;
    line.nSeq = job.nIndex + 1;
    line.strHost = outcome.result.strNode.empty() ? strHost : outcome.result.strNode;
    line.nStartMs = job.nStartUnixMs;
    line.strCommand = JobLogCommand(job);
    if (!outcome.bStarted) {
        line.nExitval = -1;
        return line;
    }
    line.nRuntimeMs = outcome.nRuntimeMs;
    line.nSignal = outcome.result.nSignal;
    line.nExitval =
        outcome.result.bExitCode ? static_cast<long long>(outcome.result.dwExitCode) : -1;
    // A solver that tidied up and exited by itself once it was stopped, or after its time
    // was up, must not read as a success, or resuming would not run it again.
    if (outcome.eEnd == TRYEND_INTERRUPTED && line.nSignal == 0)
        line.nSignal = scheduler.InterruptSignal();
    if (outcome.eEnd == TRYEND_TIMED_OUT && line.nSignal == 0 && line.nExitval == 0)
        line.nExitval = -1;
    return line;
}
