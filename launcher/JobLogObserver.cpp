// The job log's line for a try that ended.
#include "JobLogObserver.h"

#include <utility>

#include "Console.h"
#include "TryRecord.h"

CJobLogObserver::CJobLogObserver(CJobLog& log, std::string strPath, std::string strHost)
    : m_log(log), m_strPath(std::move(strPath)), m_strHost(std::move(strHost)) {}

void CJobLogObserver::TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) {
    const JOBLOGLINE line = TryLogLine(outcome, scheduler, m_strHost);
    std::string strError;
    // m_bFailed is tested last, so Write is still attempted for later tries after a failure; the
    // flag only keeps the message from being repeated.
    if (m_log.IsOpen() && !m_log.Write(line, &strError) && !m_bFailed) {
        NoteOnStderr(m_strPath, "cannot write the job log: " + strError);
        m_bFailed = true;
    }
}
