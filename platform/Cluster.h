// Where the runs go: this machine, or job steps of the Slurm allocation the launcher runs in.
// On Windows always this machine.
#pragma once

#include <string>

/// Decides where the runs go; call it before the processor count is asked for and before the
/// first run starts. Inside a Slurm allocation (SLURM_JOB_ID set, srun on PATH) runs become
/// job steps, and the processor count becomes the allocation's, unless bLocalOnly or
/// RUNMULTIPROC_LOCAL is set. Returns a line for standard error (without the program's name
/// and without a line end) when the runs stay here although an allocation was found: the
/// launcher runs inside a job step of its own, or the allocation could not be read. Empty
/// otherwise.
std::string PlatformChooseWhereRunsGo(bool bLocalOnly);

/// Most runs the chosen place holds at once: the allocation's solver count, or no limit
/// (UINT_MAX) on this machine, where --jobs may ask for more runs than processors.
unsigned int PlatformMostRunsAtOnce();

/// The node that a run's process ran on as a job step; empty for a process of this machine.
std::string PlatformRunNode(void* hProcess);

/// Handles the cases that srun started this program for one of the launcher's job steps: as
/// the step's prolog (it reports the step's id) or as the step's task (it holds the solver
/// until the launcher lets it go, then becomes it). Returns true with the exit code for main
/// in *pnExitCode; false in every other case (always on Windows).
bool PlatformActForJobStep(int argc, char** argv, int* pnExitCode);

/// GetLastError's code for a run whose job step Slurm did not create (srun failed at once).
constexpr unsigned long PLATFORM_ERROR_STEP_NOT_CREATED = 0x20000001ul;
