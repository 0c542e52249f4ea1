// The parts this program plays for a job step of the launcher's, in processes that srun
// starts (internal to the POSIX layer), and the variables by which the launcher's srun tells
// them what they are.
#pragma once

/// The variable that names the descriptor into which the step prolog writes "<job>.<step>".
constexpr char kStepReportVariable[] = "RUNMULTIPROC_STEP_REPORT_FD";
/// The variable that makes this program the task of such a step, holding its solver; its
/// value is the solver's niceness increment.
constexpr char kStepGateVariable[] = "RUNMULTIPROC_STEP_GATE";

/// Whether slurmstepd started this process as a step's task.
bool IsSlurmStepTask();

/// Handles the cases that srun started this program for one of the launcher's job steps: as
/// the step's prolog (it reports the step's id) or as the step's task (it holds the solver
/// until the launcher lets it go, then becomes it). Returns true with the exit code for main
/// in *pnExitCode; false in every other case.
bool SlurmActInStepRole(int argc, char** argv, int* pnExitCode);
