// The launcher: runs the solver once per wavelength, as many at once as there are
// processors, and waits until every run has ended.
#pragma once

#include "CString.h"
#include "EarlierRuns.h"
#include "JobList.h"
#include "JobLog.h"
#include "ResultsTable.h"
#include "RunSettings.h"
#include "Scheduler.h"

class CRunFolders;
class CSweepPlan;
class IRunner;

class CRunMultiProc {
public:
    CRunMultiProc();
    ~CRunMultiProc();

    /// Reads "wavelengths.txt" and "velmor.ctr" in the current directory, writes each
    /// wavelength into the solver input file, and runs velmor_tarsin.exe (or
    /// velmor_dubrak.exe with bSecondSolver) once per wavelength, windows hidden with
    /// bHideWindows. Returns true once every job has finished; false only when the
    /// launcher's own memory ran out before any job could run.
    bool Run(bool bSecondSolver, bool bHideWindows);
    /// The same, as the command line asks: the process limit, the job log and resuming from
    /// it, retries, the time limit, output files, the status line, or only printing the
    /// command lines. Also false when the job log or the output directory cannot be used;
    /// nothing has then been changed or started.
    bool Run(const RUNSETTINGS& settings);

    /// Number of jobs of the last Run whose process could not be started, including jobs that
    /// could not be prepared for want of memory (after their retries).
    unsigned int GetStartFailures() const { return m_nPrepareFailures + m_result.nStartFailures; }
    /// Number of runs of the last Run that failed after their retries: not prepared, not
    /// started, ended with an exit code other than 0 or by a signal, or past the time limit.
    unsigned int GetFailedRuns() const { return GetStartFailures() + m_result.nRunFailures; }
    /// The program's exit code for the last Run: 128 + the signal number when an interrupt
    /// stopped it (130 for Ctrl-C), 2 when the job log or the output directory could not be
    /// used, 1 when the wavelength list was refused, any run failed, the solver input file
    /// could not be written for a run or a job log line could not be written, else 0.
    int GetExitCode() const;

protected:
    /// Makes the output directory, reads back and opens the job log and opens the results
    /// table, as settings ask; false (said on standard error) when one cannot be used.
    bool OpenSweepFiles(const RUNSETTINGS& settings, const CSweepPlan& plan);
    /// Writes each wavelength into the solver input file that strControlFile names (with
    /// bUseControlFile, and unless each run has a folder of its own, pFolders) and puts a job
    /// for each run that is still to run onto *pTodo; returns how many runs an earlier sweep
    /// had done already.
    unsigned int PrepareJobs(const RUNSETTINGS& settings, const CString& strProgram,
                             const CString& strControlFile, bool bUseControlFile,
                             const CSweepPlan& plan, const CRunFolders* pFolders, JOBLIST* pTodo);
    /// Runs the jobs of *pTodo: printing their command lines for a dry run, else starting them.
    void Schedule(const RUNSETTINGS& settings, const CSweepPlan& sweep, unsigned int nRuns,
                  JOBLIST* pTodo, IRunner* pRunner);

    unsigned int m_nMaxProcs;         // most solver processes that run at once
    int m_nLaunchDelay;               // milliseconds of pause before each process start
    SWEEPRESULT m_result;             // what the scheduler came to
    unsigned int m_nPrepareFailures;  // runs that could not be prepared for want of memory
    unsigned int m_nUnwrittenRuns;    // runs for which the solver input file was not written
    bool m_bListRefused;              // the list's, table's or grid's runs were more than memory
                                      // holds
    bool m_bFilesUnusable;            // the job log or the output directory: nothing ran
    bool m_bLogFailed;                // a job log line or results row could not be written
    CJobLog m_jobLog;
    CResultsTable m_results;
    CEarlierRuns m_earlierRuns;  // what an earlier sweep did, when resuming
};
