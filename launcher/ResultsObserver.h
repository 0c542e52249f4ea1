// The results table as an observer of the sweep: a row for every run once its last try has
// ended, with its parameters, how it ended, what it used, and the values it reported itself.
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ResultsTable.h"
#include "SweepObserver.h"
#include "SweepRuns.h"

/// How the values a run reports itself are collected.
struct RESULTSCOLLECT {
    enum MODE { NONE, LAST_LINE, REGEX };
    MODE eMode = NONE;
    std::regex regex;  // REGEX: its capturing groups are the values (CompileCollectRegex)
    /// The file a run's values are read from; an empty function, or an empty path for a run:
    /// nothing is read.
    std::function<std::string(const PROCJOB&)> pathOf;
};

class CResultsObserver : public ISweepObserver {
public:
    /// The fixed columns of a sweep of runs, in their order: Seq, each parameter, Exitval,
    /// Signal, Host, JobRuntime, MaxRSS_KiB, CPU_s, Folder. The table is opened with them.
    static std::vector<std::string> FixedColumns(const ISweepRuns& runs);

    /// Writes into table, opened by the caller with FixedColumns(runs) and closed here when the
    /// sweep ends; strPath names it in notes; strHost names this machine for tries that ran
    /// here. runs and table must outlive the observer.
    CResultsObserver(CResultsTable& table, std::string strPath, const ISweepRuns& runs,
                     std::string strHost, RESULTSCOLLECT collect);

    /// A row for a run's last try. A try that never ran has empty JobRuntime, MaxRSS_KiB,
    /// CPU_s and collected cells; one that ran and whose values cannot be read, or do not fit
    /// the collected columns, is said on standard error.
    void TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) override;
    /// Closes the table: rows still held for want of the collected count are written.
    void SweepEnded(const CScheduler& scheduler) override;

    /// Whether a row could not be written (said once on standard error).
    bool Failed() const { return m_bFailed; }

private:
    bool CollectValues(const PROCJOB& job, std::vector<std::string>* pValues) const;
    void NoteFailure(const std::string& strError);

    CResultsTable& m_table;
    std::string m_strPath;
    const ISweepRuns& m_runs;
    std::string m_strHost;
    RESULTSCOLLECT m_collect;
    bool m_bFailed = false;
};
