// The job log's line for a try that ended.
#include "JobLogObserver.h"

#include <utility>

#include "Console.h"
#include "Scheduler.h"

CJobLogObserver::CJobLogObserver(CJobLog& log, std::string strPath, std::string strHost)
    : m_log(log), m_strPath(std::move(strPath)), m_strHost(std::move(strHost)) {}

void CJobLogObserver::TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) {
    const PROCJOB& job = *outcome.pJob;
    JOBLOGLINE line;
    line.nSeq = job.nIndex + 1;
    line.strHost = outcome.result.strNode.empty() ? m_strHost : outcome.result.strNode;
    line.nStartMs = job.nStartUnixMs;
    line.strCommand = job.pszCmdLine;
    if (!outcome.bStarted) {
        line.nExitval = -1;
    } else {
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
    }
    std::string strError;
    if (m_log.IsOpen() && !m_log.Write(line, &strError) && !m_bFailed) {
        NoteOnStderr(m_strPath, "cannot write the job log: " + strError);
        m_bFailed = true;
    }
}
