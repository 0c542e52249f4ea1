// What an earlier sweep's job log says is done, for --resume and --resume-failed.
#pragma once

#include <map>
#include <string>
#include <utility>

class CEarlierRuns {
public:
    /// Reads the job log at strPath (a missing one holds nothing); with bFailedOnly only runs
    /// whose last try succeeded count as done. False (said on standard error) when it cannot be
    /// read or is no job log.
    bool Read(const std::string& strPath, bool bFailedOnly);
    /// Whether the run at nIndex (from 0) with this command line need not run again.
    bool IsDone(int nIndex, const char* pszCmdLine) const;

private:
    // By Seq and command line: whether the last try succeeded.
    std::map<std::pair<long long, std::string>, bool> m_runs;
    bool m_bFailedOnly = false;
};
