// The results table's row for each run that has ended.
#include "ResultsObserver.h"

#include <cmath>
#include <utility>

#include "CollectedValues.h"
#include "Console.h"
#include "RecordFile.h"
#include "TryRecord.h"

namespace {

std::string Counted(std::size_t n, const char* pszThing) {
    return std::to_string(n) + ' ' + pszThing + (n == 1 ? "" : "s");
}

}  // namespace

std::vector<std::string> CResultsObserver::FixedColumns(const ISweepRuns& runs) {
    std::vector<std::string> columns{"Seq"};
    columns.insert(columns.end(), runs.GetNames().begin(), runs.GetNames().end());
    for (const char* pszName :
         {"Exitval", "Signal", "Host", "JobRuntime", "MaxRSS_KiB", "CPU_s", "Folder"})
        columns.push_back(pszName);
    return columns;
}

CResultsObserver::CResultsObserver(CResultsTable& table, std::string strPath,
                                   const ISweepRuns& runs, std::string strHost,
                                   RESULTSCOLLECT collect)
    : m_table(table),
      m_strPath(std::move(strPath)),
      m_runs(runs),
      m_strHost(std::move(strHost)),
      m_collect(std::move(collect)) {}

bool CResultsObserver::CollectValues(const PROCJOB& job, std::vector<std::string>* pValues) const {
    if (m_collect.eMode == RESULTSCOLLECT::NONE || !m_collect.pathOf) return false;
    const std::string strFile = m_collect.pathOf(job);
    if (strFile.empty()) return false;
    std::string strWhy;
    const bool bRead = m_collect.eMode == RESULTSCOLLECT::REGEX
                           ? ReadRegexValues(strFile, m_collect.regex, pValues, &strWhy)
                           : ReadLastLineValues(strFile, pValues, &strWhy);
    if (!bRead)
        NoteOnStderr(m_strPath, "run " + std::to_string(job.nIndex + 1) + ": no values: " + strWhy);
    return bRead;
}

void CResultsObserver::TryEnded(const TRYOUTCOME& outcome, const CScheduler& scheduler) {
    if (outcome.bTriedAgain || !m_table.IsOpen()) return;  // a run's row tells its last try
    const PROCJOB& job = *outcome.pJob;
    const JOBLOGLINE line = TryLogLine(outcome, scheduler, m_strHost);
    const TRYRESULT& result = outcome.result;

    std::vector<std::string> cells{std::to_string(line.nSeq)};
    const std::size_t nRun = static_cast<std::size_t>(job.nIndex);
    for (std::size_t nParam = 0; nParam < m_runs.GetNames().size(); ++nParam)
        cells.push_back(m_runs.GetValue(nRun, nParam));
    cells.push_back(std::to_string(line.nExitval));
    cells.push_back(std::to_string(line.nSignal));
    cells.push_back(line.strHost);
    cells.push_back(outcome.bStarted ? SecondsText(line.nRuntimeMs) : std::string());
    cells.push_back(outcome.bStarted && result.nPeakMemoryKb >= 0
                        ? std::to_string(result.nPeakMemoryKb)
                        : std::string());
    cells.push_back(outcome.bStarted && result.fCpuSeconds >= 0.0
                        ? SecondsText(std::llround(result.fCpuSeconds * 1000.0))
                        : std::string());
    cells.push_back(job.pszDirectory != nullptr ? job.pszDirectory : "");

    // A run that never started has no output; why it did not start is said already.
    std::vector<std::string> values;
    const bool bValues = outcome.bStarted && CollectValues(job, &values);
    std::string strError;
    if (!m_table.Write(cells, bValues ? &values : nullptr, &strError)) {
        NoteFailure(strError);
        return;
    }
    const std::size_t nColumns = m_table.CollectedCount();
    if (bValues && m_table.CollectedCountKnown() && values.size() != nColumns) {
        const bool bMore = values.size() > nColumns;
        NoteOnStderr(
            m_strPath,
            "run " + std::to_string(line.nSeq) + ": " + Counted(values.size(), "value") + " for " +
                Counted(nColumns, "column") + "; " +
                (bMore ? "the last " + std::to_string(values.size() - nColumns) + " left out"
                       : std::string("the other cells left empty")));
    }
}

void CResultsObserver::SweepEnded(const CScheduler&) {
    std::string strError;
    if (!m_table.Close(&strError)) NoteFailure(strError);
}

void CResultsObserver::NoteFailure(const std::string& strError) {
    if (m_bFailed) return;
    NoteOnStderr(m_strPath, "cannot write the results table: " + strError);
    m_bFailed = true;
}
