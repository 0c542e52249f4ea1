// The Slurm starters (internal to the POSIX layer): inside an allocation the runs go to an
// agent on each node (SlurmAgents-posix.h) or each run is a job step of its own, srun started
// on this machine, placed on the node with the most free room.
#pragma once

#include <string>

#include "RunStarter-posix.h"

/// Decides whether the runs of the sweep go to the allocation's nodes, as
/// PlatformChooseWhereRunsGo says; *ppStarter gets the agents' starter when they do (the job
/// steps' with bStepPerRun), null when they stay here. Returns what PlatformChooseWhereRunsGo
/// returns.
///
/// A run of the Slurm starter is held from its start: srun is started at once (its own
/// process group, standard input the gate pipe, the step's prolog reporting the step's id on
/// the report pipe) and the step's task waits for the word to go, so that Slurm creates the
/// step while the launcher pauses. Asking a held run to end signals srun (SIGTERM), ending it
/// kills srun's group; once let go, asking signals the step's task through scancel and ending
/// it signals srun (SIGTERM), which kills the step's processes.
std::string ChooseSlurmPlace(bool bLocalOnly, bool bStepPerRun, CRunStarter** ppStarter);
