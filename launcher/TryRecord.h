// What a try that ended comes to in the sweep's records: its exit value, signal, host and run
// time, the same for the job log and the results table.
#pragma once

#include <string>

#include "JobLog.h"
#include "SweepObserver.h"

class CScheduler;

/// The job log's line for the try outcome tells of; strHost names this machine for a try that
/// ran here. A try that never started has Exitval -1, Signal 0 and no run time; one that was
/// interrupted has the interrupt's signal when nothing else ended it; one whose time was up
/// and that exited with 0 has Exitval -1, so that it never reads as a success.
JOBLOGLINE TryLogLine(const TRYOUTCOME& outcome, const CScheduler& scheduler,
                      const std::string& strHost);
