// The solver runs of a sweep: where they go, starting one (in one step or in two), asking it to
// end, ending it, and what became of it. On Windows every run is a process of this machine in a
// job object of its own; on POSIX a run is a local process or, inside a Slurm allocation, a
// process that an agent of this program starts on a node (or a job step of its own), chosen
// once per sweep by PlatformChooseWhereRunsGo.
#pragma once

#include <string>
#include <vector>

#include "Kernel.h"

/// What became of a run that has ended.
struct RUNRESULT {
    bool bExitCode = false;  // whether its exit code could be read
    unsigned long dwExitCode = 0;
    unsigned long dwError = 0;  // why there is no exit code (an error code for PlatformErrorText)
    int nSignal = 0;            // the signal that ended it; 0 when it exited (always 0 on Windows)
    std::string strNode;        // the node it ran on; empty for this machine
    long long nPeakMemoryKb = -1;  // its peak resident memory where the platform knows it; -1
    double fCpuSeconds = -1.0;     // its CPU time (user and system) where known; -1
    // (both with what it started and waited for on POSIX, an agent's run included; neither for
    // a job step, where srun's own would be read; on Windows both of every process in the
    // run's job, the memory as committed memory at the peak of their sum)
    long long nRuntimeMs = -1;  // how long it ran, where the place that ran it measured it; -1
    bool bPlaceLost = false;    // the place it ran in was lost with it: nothing else is known
};

/// Decides where the runs of this sweep go; call it once, before PlatformRunSlots and before the
/// first run. Inside a Slurm allocation (SLURM_JOB_ID set, srun on PATH) runs go to an agent
/// on each node of the allocation, or become job steps of their own with bStepPerRun, unless
/// bLocalOnly or RUNMULTIPROC_LOCAL is set. Returns a line for standard error (without the
/// program's name and without a line end) when the runs stay here although an allocation was
/// found: the launcher runs inside a job step of its own, or the allocation could not be read.
/// Empty otherwise, and always on Windows.
std::string PlatformChooseWhereRunsGo(bool bLocalOnly, bool bStepPerRun = false);

/// How many runs go at once: nAsked (0: as many as the chosen place has processors, this
/// machine's or the allocation's solver count), never more than an allocation holds; at least 1.
unsigned int PlatformRunSlots(unsigned int nAsked);

/// The places whose starts each follow a pause of their own, with how many of the nSlots runs
/// each holds at once: one place holding them all here (and for job steps); each node of the
/// allocation for agents, nSlots shared out by the nodes' room. Call it once the sweep is about
/// to start: the agents of the nodes that get slots start then, so that they are up by the
/// first start; PlatformFinishRuns ends them.
std::vector<unsigned int> PlatformRunPlaces(unsigned int nSlots);

/// Whether place nPlace of PlatformRunPlaces is lost for the rest of the sweep (a node whose
/// agent went): no run goes there any more. Always false for a single place.
bool PlatformRunPlaceLost(unsigned int nPlace);

/// Lets go of what the sweep's place holds once the last run has been closed: the agents end.
/// Nothing to do here and for job steps.
void PlatformFinishRuns();

/// Whether runs are made in two steps at the chosen place (job steps): PlatformStartRun then
/// holds them until PlatformReleaseRun, so that a run can be made before the pause that precedes
/// its start. False where a run starts at once.
bool PlatformStartsInTwoSteps();

/// Creates a run as CreateProcessA does with these arguments (no application name, no security
/// attributes, the launcher's environment; pszDirectory its current directory, null: the
/// launcher's). A relative program name is found as seen from the launcher's directory. dwFlags are
/// the caller's: the priority class, CREATE_NEW_CONSOLE or CREATE_NO_WINDOW; the platform adds what
/// it needs itself (a process group of its own, a job object). *pbHeld is set when the run waits
/// for PlatformReleaseRun (a job step that Slurm has still to create): its making then overlaps the
/// pause before its start. Otherwise the run runs. nPlace is the place of PlatformRunPlaces it
/// goes to. False with GetLastError set when it could not be made (PLATFORM_ERROR_PLACE_LOST:
/// its place is lost); nothing of it is left then.
bool PlatformStartRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                      STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo, bool* pbHeld,
                      const char* pszDirectory = nullptr, unsigned int nPlace = 0);

/// For a held run: a handle for PlatformWaitForAny that is signalled once PlatformReleaseRun can
/// let the run go without waiting, or can tell that it never will. Null for a run not held (or
/// one already let go).
HANDLE PlatformRunReadyHandle(const PROCESS_INFORMATION* pInfo);

/// Lets a held run go, once its ready handle is signalled; never waits. Nothing to do for a run
/// that is not held. False with GetLastError set when it cannot start after all
/// (PLATFORM_ERROR_STEP_NOT_CREATED); the caller then asks it to end and waits for its end.
/// Called while the run cannot go yet (its ready handle not signalled), it fails with EAGAIN
/// on POSIX and the run stays held.
bool PlatformReleaseRun(PROCESS_INFORMATION* pInfo);

/// Asks a run to end so that it can tidy up: SIGTERM on POSIX (for a job step, to its task
/// through Slurm; for a held one, to what is making it). False where a console program has no
/// such request (Windows) or the request could not be made: end it with PlatformTerminateRun.
bool PlatformRequestRunEnd(const PROCESS_INFORMATION* pInfo);

/// Ends a run for good, with every process it started: on Windows with dwExitCode as their exit
/// code; on POSIX by SIGKILL to its process group, so that the end shows the signal (a job step
/// let go: SIGTERM to srun, which kills the step's processes; one held: SIGKILL to srun's
/// group). False with GetLastError set.
bool PlatformTerminateRun(const PROCESS_INFORMATION* pInfo, unsigned long dwExitCode);

/// Whether the run has ended, without waiting.
bool PlatformRunHasEnded(const PROCESS_INFORMATION* pInfo);

/// What became of a run whose process handle the wait found signalled.
RUNRESULT PlatformRunResult(const PROCESS_INFORMATION* pInfo);

/// Releases everything the platform holds for the run and closes its handles; *pInfo is zeroed.
void PlatformCloseRun(PROCESS_INFORMATION* pInfo);

/// Acts for a helper role in which this program was started on behalf of a launcher (on POSIX:
/// srun's prolog or task of one of its job steps). Returns true with main's exit code in
/// *pnExitCode; false in every other case (always on Windows).
bool PlatformActInHelperRole(int argc, char** argv, int* pnExitCode);

/// GetLastError's code for a run whose job step Slurm did not create (srun failed at once).
constexpr unsigned long PLATFORM_ERROR_STEP_NOT_CREATED = 0x20000001ul;
/// GetLastError's code for a run that cannot start because its place was lost.
constexpr unsigned long PLATFORM_ERROR_PLACE_LOST = 0x20000003ul;  // beside RunOutput.h's own
