// The agents' starter (internal to the POSIX layer): inside an allocation the launcher starts
// this program as an agent on each node, one job step per node (srun on this machine, its
// standard input and output the only connection between them), and every run becomes a
// message to the agent of the node its slot group stands for. Each node is a place of its
// own, whose starts follow their own pause.
//
// A node is lost, once and for good, when its agent's step ends, its connection closes, it
// sends what is not a message or a message out of turn, or it stays silent for longer than
// AgentSilenceLimitMs (it says it is alive every AGENT_BEAT_MS). The runs on it end as lost,
// srun is asked to end the step (which kills whatever the step still holds there), and
// nothing the node sends later is read.
#pragma once

#include <string>

#include "RunStarter-posix.h"
#include "SlurmAllocation.h"

/// How long an agent may stay silent before its node is lost: 30 s, or
/// RUNMULTIPROC_AGENT_SILENCE_MS where that holds a number (for tests).
long long AgentSilenceLimitMs();

/// The agents' starter for the allocation, afresh for a sweep: strSrun is srun's path, strSelf
/// this program's, which every node must reach under the same path. No agent is started before
/// the sweep's places are asked for (PlatformRunPlaces).
CRunStarter* SlurmAgentStarter(const SLURMALLOCATION& allocation, const std::string& strSrun,
                               const std::string& strSelf);
