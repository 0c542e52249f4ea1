// Windows: a job object for each run, so that ending the run ends every process it started,
// and its place among the processor groups (internal to the Windows side of run control).
#pragma once

#include "Kernel.h"

/// Creates a run's process running (in pszDirectory, or the launcher's directory when null), in a
/// job object of its own and placed in its processor group: created straight into its job where the
/// system allows (Windows 10 1607 and Server 2016 on), else created suspended and then put there by
/// TrackSuspendedRun. False with GetLastError set when it could not be created or could not run;
/// *pInfo is then zeroed and nothing of it is left.
bool CreateRunInJob(char* pszCmdLine, BOOL bInheritHandles, DWORD dwFlags, const char* pszDirectory,
                    const STARTUPINFOA& startup, PROCESS_INFORMATION* pInfo);

/// Puts a run whose process was created suspended into a job object of its own (where the
/// system refuses one, the run goes on untracked and ending it ends its process alone),
/// places it in its group and resumes it. False (GetLastError set) when it cannot run: it has
/// then been ended and its handles closed.
bool TrackSuspendedRun(PROCESS_INFORMATION* pInfo);

/// The job object of a tracked run; null for a process never tracked.
HANDLE FindRunJob(HANDLE hProcess);

/// Closes the job of the run of hProcess (which ends nothing) and frees its place in its
/// group; call it before the process handle is closed. Nothing for a run never tracked.
void UntrackRun(HANDLE hProcess);
