// Runs as job steps of the Slurm allocation the launcher runs in (internal to the POSIX
// layer): which node takes the next step, srun's command line for it, and the step's end.
#pragma once

#include <string>
#include <vector>

#include "Handle-posix.h"

/// The variable that names the descriptor into which the step prolog writes "<job>.<step>".
constexpr char kStepReportVariable[] = "RUNMULTIPROC_STEP_REPORT_FD";
/// The variable that makes this program the task of such a step, holding its solver; its
/// value is the solver's niceness increment.
constexpr char kStepGateVariable[] = "RUNMULTIPROC_STEP_GATE";

/// Whether runs start as job steps (PlatformChooseWhereRunsGo decided so).
bool SlurmStepsActive();

/// Picks the node with the most free room for one more solver and counts the step there
/// until SlurmReleaseNode; returns the node's index.
int SlurmReserveNode();
void SlurmReleaseNode(int nNode);
/// The node's name; empty for an index that names none.
std::string SlurmNodeName(int nNode);

/// srun's arguments (the first is srun's path) that run strProgram with args as one step on
/// node nNode, strProgram found there as execvp would find it (the node shares this file
/// system and gets this environment). The step's task is this program, which holds the
/// solver until the word to go comes through srun's standard input.
std::vector<std::string> SlurmStepCommand(int nNode, const std::string& strProgram,
                                          const std::vector<std::string>& args,
                                          const char* pszDirectory);

/// The variables srun needs beside the environment: the descriptor of the step report
/// (nReportFd, kept open across exec) and the niceness increment for the solver.
std::vector<std::string> SlurmStepVariables(int nReportFd, int nNiceIncrement);

/// Lets the step of srun's process go: waits until Slurm has created it (its prolog reports
/// the id), then sends the word through srun. 0 when it went; PLATFORM_ERROR_STEP_NOT_CREATED
/// when srun ended first; ECANCELED when an interrupt came first (the step may yet start: end
/// it). Does nothing for a step already let go.
unsigned long SlurmReleaseStep(ProcessHandle& process);

/// Sends nSignal to the task of step strStep ("<job>.<step>") through scancel; false when
/// that could not be done.
bool SlurmSignalStep(const std::string& strStep, int nSignal);
