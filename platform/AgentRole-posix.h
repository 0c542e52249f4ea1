// The agent: this program on a node of an allocation, started by a launcher as the one task of a
// job step, where it starts the runs the launcher sends it, as the launcher would start them
// on its own machine, and reports their ends (internal to the POSIX layer).
#pragma once

/// The variable that makes this program the agent of a node; its value is the node's name.
constexpr char kAgentNodeVariable[] = "RUNMULTIPROC_AGENT_NODE";

/// How often an agent says it is alive while nothing else is to be said.
constexpr long long AGENT_BEAT_MS = 2000;

/// Acts as the agent when this process is a job step's task with kAgentNodeVariable set: reads
/// the launcher's messages on standard input, writes its own on standard output, until standard
/// input ends, or, once a signal says that its step ends (SIGTERM, SIGINT, SIGHUP), until the
/// runs it asked to end have ended: it starts none after that. Returns true with main's exit
/// code in *pnExitCode; false in every other case.
bool ActAsAgent(int* pnExitCode);
