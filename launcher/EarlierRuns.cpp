// The job log of an earlier sweep, read back.
#include "EarlierRuns.h"

#include <vector>

#include "Console.h"
#include "JobLog.h"

bool CEarlierRuns::Read(const std::string& strPath, bool bFailedOnly) {
    m_bFailedOnly = bFailedOnly;
    std::vector<JOBLOGLINE> aLines;
    std::vector<std::string> aProblems;
    std::string strError;
    if (!CJobLog::Read(strPath, &aLines, &aProblems, &strError)) {
        NoteOnStderr(strPath, strError);
        return false;
    }
    // A line that cannot be read never marks a run as done: the run runs again.
    for (const std::string& strProblem : aProblems)
        NoteOnStderr(strPath, strProblem + "; that try counts as not run");
    // A later line of a run decides over an earlier one.
    for (const JOBLOGLINE& line : aLines)
        m_runs[{line.nSeq, line.strCommand}] = line.nExitval == 0 && line.nSignal == 0;
    return true;
}

bool CEarlierRuns::IsDone(int nIndex, const char* pszCmdLine) const {
    const auto it = m_runs.find({static_cast<long long>(nIndex) + 1, pszCmdLine});
    if (it == m_runs.end()) return false;
    return !m_bFailedOnly || it->second;
}
