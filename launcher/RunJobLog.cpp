// The job log as a sweep uses it: read back to resume, then opened for this sweep's tries.
#include <string>
#include <vector>

#include "Note.h"
#include "RunMultiProc.h"

bool CRunMultiProc::OpenJobLog(const RUNSETTINGS& settings) {
    const bool bResume = settings.bResume || settings.bResumeFailed;
    m_bResumeFailedOnly = settings.bResumeFailed;
    if (bResume) {
        std::vector<JOBLOGLINE> aLines;
        std::vector<std::string> aProblems;
        std::string strError;
        if (!CJobLog::Read(m_strJobLogPath, &aLines, &aProblems, &strError)) {
            NoteOnStderr(m_strJobLogPath, strError);
            return false;
        }
        // A line that cannot be read never marks a run as done: the run runs again.
        for (const std::string& strProblem : aProblems)
            NoteOnStderr(m_strJobLogPath, strProblem + "; that try counts as not run");
        // A later line of a run decides over an earlier one.
        for (const JOBLOGLINE& line : aLines)
            m_mapEarlierRuns[{line.nSeq, line.strCommand}] =
                line.nExitval == 0 && line.nSignal == 0;
    }
    if (settings.bDryRun) return true;
    std::string strError;
    if (!m_jobLog.Open(m_strJobLogPath, bResume, &strError)) {
        NoteOnStderr(m_strJobLogPath, strError);
        return false;
    }
    return true;
}

bool CRunMultiProc::AlreadyDone(int nIndex, const char* pszCmdLine) const {
    const auto it = m_mapEarlierRuns.find({static_cast<long long>(nIndex) + 1, pszCmdLine});
    if (it == m_mapEarlierRuns.end()) return false;
    return !m_bResumeFailedOnly || it->second;
}
