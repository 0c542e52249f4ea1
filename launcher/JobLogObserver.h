// The job log as an observer of the sweep: a line for every try that ends.
#pragma once

#include <string>

#include "JobLog.h"
#include "SweepObserver.h"

class CJobLogObserver : public ISweepObserver {
public:
    /// Writes into log, opened by the caller; strHost names this machine for tries that ran here.
    CJobLogObserver(CJobLog& log, std::string strPath, std::string strHost);

    void TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) override;

    /// Whether a line could not be written (said once on standard error).
    bool Failed() const { return m_bFailed; }

private:
    CJobLog& m_log;
    std::string m_strPath;
    std::string m_strHost;
    bool m_bFailed = false;
};
