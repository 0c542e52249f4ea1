// The launcher: runs the solver once per wavelength, as many at once as there are
// processors, and waits until every run has ended.
#pragma once

#include "JobList.h"
#include "Kernel.h"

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

    /// Number of jobs of the last Run whose process could not be started, including
    /// jobs that could not be prepared for want of memory.
    unsigned int GetStartFailures() const { return m_nStartFailures; }
    /// Number of runs of the last Run that failed: not prepared, not started, ended with an
    /// exit code other than 0 or by a signal.
    unsigned int GetFailedRuns() const { return m_nStartFailures + m_nRunFailures; }
    /// The program's exit code for the last Run: 0 when every run ended with 0, 1 when the
    /// wavelength list was refused or any run failed.
    int GetExitCode() const { return (m_bListRefused || GetFailedRuns() != 0) ? 1 : 0; }

protected:
    /// Moves every job from todo through work to done, starting at most m_nMaxProcs
    /// processes at once; returns when done holds nJobs jobs. phWaitSet has room for
    /// m_nMaxProcs handles. Jobs on done have their handles closed.
    void Schedule(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, unsigned int nJobs,
                  HANDLE* phWaitSet);
    /// Starts the job's process after the launch delay; on failure reports it, counts it
    /// and returns false.
    bool StartJob(PROCJOB* pJob);
    /// Reports and counts a run that ended other than with exit code 0, closes its handles
    /// and puts the job on pDone (or releases it, one less in *pnJobs, when no node is to be had).
    void FinishJob(JOBLIST* pDone, PROCJOB* pJob, unsigned int* pnJobs);

    unsigned int m_nMaxProcs;       // most solver processes that run at once
    int m_nLaunchDelay;             // milliseconds of pause before each process start
    unsigned int m_nStartFailures;  // jobs whose process could not be created
    unsigned int m_nRunFailures;    // runs that ended with an exit code other than 0 or a signal
    bool m_bListRefused;            // the wavelength list's count was more than memory holds
};
