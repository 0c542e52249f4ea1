// Runs as job steps of the Slurm allocation the launcher runs in (internal to the POSIX
// layer): which node takes the next step, srun's command line for it, and the step's end.
#pragma once

#include <string>
#include <vector>

/// The variable that names the descriptor into which the step prolog writes "<job>.<step>".
constexpr char kStepReportVariable[] = "RUNMULTIPROC_STEP_REPORT_FD";

/// Whether runs start as job steps (PlatformChooseWhereRunsGo decided so).
bool SlurmStepsActive();

/// Solvers the allocation holds at once; meaningful while SlurmStepsActive().
unsigned int SlurmStepSlots();

/// Picks the node with the most free room for one more solver and counts the step there
/// until SlurmReleaseNode; returns the node's index.
int SlurmReserveNode();
void SlurmReleaseNode(int nNode);
/// The node's name; empty for an index that names none.
std::string SlurmNodeName(int nNode);

/// srun's arguments (the first is srun's path) that run strProgram with args as one step on
/// node nNode, strProgram found there as execvp would find it (the node shares this file
/// system and gets this environment); its niceness there is raised by nNiceIncrement.
std::vector<std::string> SlurmStepCommand(int nNode, const std::string& strProgram,
                                          const std::vector<std::string>& args,
                                          const char* pszDirectory, int nNiceIncrement);

/// Sends nSignal to the task of step strStep ("<job>.<step>") through scancel; false when
/// that could not be done.
bool SlurmSignalStep(const std::string& strStep, int nSignal);
