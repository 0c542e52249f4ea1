// The launcher: runs the solver once per wavelength, as many at once as there are
// processors, and waits until every run has ended.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "JobList.h"
#include "JobLog.h"
#include "Kernel.h"
#include "Progress.h"
#include "RunSettings.h"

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
    unsigned int GetStartFailures() const { return m_nStartFailures; }
    /// Number of runs of the last Run that failed after their retries: not prepared, not
    /// started, ended with an exit code other than 0 or by a signal, or past the time limit.
    unsigned int GetFailedRuns() const { return m_nStartFailures + m_nRunFailures; }
    /// The program's exit code for the last Run: 128 + the signal number when an interrupt
    /// stopped it (130 for Ctrl-C), 2 when the job log or the output directory could not be
    /// used, 1 when the wavelength list was refused, any run failed, the solver input file
    /// could not be written for a run or a job log line could not be written, else 0.
    int GetExitCode() const;

protected:
    /// Moves every job from todo through work to done, starting at most m_nMaxProcs
    /// processes at once; returns when done holds nJobs jobs, or after an interrupt once no
    /// job runs (what never started stays on todo). phWaitSet has room for a handle per
    /// run that can go at once (m_nMaxProcs, or fewer when there are fewer jobs) and the
    /// interrupt's. Jobs on done have their handles closed.
    void Schedule(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, unsigned int nJobs,
                  HANDLE* phWaitSet);
    /// Starts the job's next try; on failure leaves GetLastError set and returns false. Where
    /// the platform holds runs, the try is made but waits for LetGo.
    bool StartJob(PROCJOB* pJob);
    /// For a held job (on pWork, just started): the pause before its start, then lets it go.
    /// A job that cannot go is ended: after an interrupt it goes back onto pTodo as not
    /// started and the result is false (start no more); otherwise its try ends as a start
    /// failure.
    bool LetGo(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, PROCJOB* pJob, unsigned int* pnJobs);
    /// The pause before a start; false when an interrupt came (during it or before).
    bool PauseBeforeStart(JOBLIST* pWork);
    /// Acts on interrupts not seen yet: the first asks every running job to end (and ends it
    /// after the grace period), a second ends them at once; no job starts any more.
    void TakeInterrupts(JOBLIST* pWork);
    /// Opens the job's standard handles for --output-dir: the null device and its two files
    /// (appended to for a retry). False (GetLastError set, nothing open) on failure.
    bool OpenRunStreams(const PROCJOB* pJob, HANDLE* ahStreams) const;
    /// A failure line on standard output, the status line cleared first.
    void Report(const std::string& strLine);
    /// Draws the status line for --progress (nothing without it).
    void ShowProgress(const JOBLIST* pTodo, const JOBLIST* pWork);
    /// Ends the job's try: reports a failure (dwStartError is the reason a try did not start,
    /// 0 when it ran), writes its job log line and closes its handles. A failed job with
    /// tries left goes back onto pTodo; any other onto pDone (or is released, one less in
    /// *pnJobs, when no node is to be had).
    void FinishJob(JOBLIST* pTodo, JOBLIST* pDone, PROCJOB* pJob, unsigned int* pnJobs,
                   DWORD dwStartError);
    /// Milliseconds until the earliest time-limit step of a running job or the next redraw of
    /// the status line; INFINITE for none.
    DWORD TimeToNextDeadline(const JOBLIST* pWork) const;
    /// Asks each running job whose time is up to end, and ends those that were asked and
    /// are still there.
    void EnforceDeadlines(JOBLIST* pWork);
    /// Reads the job log back for --resume*, then opens it for this sweep; false (reported)
    /// when it cannot be used.
    bool OpenJobLog(const RUNSETTINGS& settings);
    /// Whether the job log of an earlier sweep says the run need not run again.
    bool AlreadyDone(int nIndex, const char* pszCmdLine) const;

    unsigned int m_nMaxProcs;       // most solver processes that run at once
    int m_nLaunchDelay;             // milliseconds of pause before each process start
    unsigned int m_nStartFailures;  // jobs whose process could not be created
    unsigned int m_nRunFailures;    // runs that ended with an exit code other than 0 or a signal
    bool m_bListRefused;            // the wavelength list's count was more than memory holds
    unsigned int m_nUnwrittenRuns;  // runs for which the solver input file was not written
    unsigned int m_nRetries;        // further tries of a run that failed
    double m_fTimeout;              // seconds a try may run; 0: no limit
    bool m_bLogUnusable;            // the job log could not be read or opened: nothing ran
    bool m_bLogFailed;              // a job log line could not be written
    std::string m_strJobLogPath;    // the job log's path; empty: no log
    std::string m_strHost;          // the host name for the job log
    CJobLog m_jobLog;
    // Runs that an earlier sweep's log holds, by Seq and command line: whether the last try
    // succeeded.
    std::map<std::pair<long long, std::string>, bool> m_mapEarlierRuns;
    bool m_bResumeFailedOnly;     // only runs whose last try succeeded count as done
    std::string m_strOutputDir;   // where each run's output goes; empty: where the launcher's does
    bool m_bOutputDirUnusable;    // the output directory could not be made or written: nothing ran
    long long m_nGraceNs;         // how long an interrupted run may take to end after being asked
    int m_nInterruptSignal;       // the first interrupt's signal number; 0: not interrupted
    int m_nInterruptsSeen;        // interrupts acted on
    unsigned int m_nRunsStopped;  // runs that an interrupt ended
    unsigned int m_nRunsBegun;    // runs whose first try began
    // --progress: the status line, null without it; whether it is redrawn in place.
    std::unique_ptr<CProgress> m_pProgress;
    bool m_bProgressInPlace;
    long long m_nSweepStartNs;   // steady time the scheduler began
    long long m_nNextRedrawNs;   // steady time of the next redraw in place; 0: none
    unsigned int m_nRunsTotal;   // runs this sweep runs
    unsigned int m_nRunsDone;    // runs that ended for good
    long long m_nTriesEndedMs;   // run time of every try that ended
    unsigned int m_nTriesEnded;  // tries that ran and ended
};
