// Windows: every run a process of this machine in a job object of its own (RunJobs-win32.h);
// none is ever held, and a console program has no request to end that it reliably answers.
#include "RunControl.h"

#include <psapi.h>

#include <algorithm>

#include "Processors.h"
#include "RunJobs-win32.h"

namespace {

double Seconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;  // in 100 ns units
}

// The CPU time (user and kernel) of every process the run's job has held: the solver's own and
// that of every process it started, ended or not. False where the job keeps no such account
// (Wine 8 refuses this class of the query).
bool JobCpuSeconds(HANDLE hJob, double* pfSeconds) {
    JOBOBJECT_BASIC_AND_IO_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(hJob, JobObjectBasicAndIoAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
        return false;
    *pfSeconds = static_cast<double>(accounting.BasicInfo.TotalUserTime.QuadPart +
                                     accounting.BasicInfo.TotalKernelTime.QuadPart) /
                 1e7;  // in 100 ns units
    return true;
}

// The most memory the run's processes held at once, together: PeakJobMemoryUsed, not
// PeakProcessMemoryUsed, which is the largest single process. A run that is a wrapper and the
// solver it starts (a script, mpiexec and its ranks) needs of the machine what they hold
// together, and that is what decides how many runs fit beside each other; for a run of one
// process the two are the same. It is memory committed, not resident: pages of the run that
// were paged out still count. False where the job keeps no such peak (Wine 8 answers with 0,
// which no run that ran can have held).
bool JobPeakMemoryKb(HANDLE hJob, long long* pnKb) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                   nullptr) ||
        limits.PeakJobMemoryUsed == 0)
        return false;
    *pnKb = static_cast<long long>(limits.PeakJobMemoryUsed / 1024);
    return true;
}

}  // namespace

std::string PlatformChooseWhereRunsGo(bool, bool) { return std::string(); }

unsigned int PlatformRunSlots(unsigned int nAsked) {
    return std::max(nAsked != 0 ? nAsked : PlatformProcessorCount(), 1u);
}

// Every run is a process of this machine: one place, never lost.
std::vector<unsigned int> PlatformRunPlaces(unsigned int nSlots) { return {nSlots}; }

bool PlatformRunPlaceLost(unsigned int) { return false; }

void PlatformFinishRuns() {}

bool PlatformStartsInTwoSteps() { return false; }

bool PlatformStartRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                      STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo, bool* pbHeld,
                      const char* pszDirectory, unsigned int) {
    *pbHeld = false;
    return CreateRunInJob(pszCmdLine, bInheritHandles ? TRUE : FALSE, dwFlags, pszDirectory,
                          *pStartupInfo, pInfo);
}

HANDLE PlatformRunReadyHandle(const PROCESS_INFORMATION*) { return nullptr; }

bool PlatformReleaseRun(PROCESS_INFORMATION*) { return true; }

bool PlatformRequestRunEnd(const PROCESS_INFORMATION*) {
    // Each solver has a console of its own, and a console program can be sent nothing from
    // outside it that it reliably answers (a console control event reaches only processes
    // that share the sender's console): the caller ends the run with PlatformTerminateRun.
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlatformTerminateRun(const PROCESS_INFORMATION* pInfo, unsigned long dwExitCode) {
    const HANDLE hJob = FindRunJob(pInfo->hProcess);
    if (hJob != nullptr) return TerminateJobObject(hJob, static_cast<UINT>(dwExitCode)) != FALSE;
    return TerminateProcess(pInfo->hProcess, static_cast<UINT>(dwExitCode)) != FALSE;
}

bool PlatformRunHasEnded(const PROCESS_INFORMATION* pInfo) {
    return WaitForSingleObject(pInfo->hProcess, 0) == WAIT_OBJECT_0;
}

RUNRESULT PlatformRunResult(const PROCESS_INFORMATION* pInfo) {
    RUNRESULT result;
    DWORD dwExitCode = 0;
    result.bExitCode = GetExitCodeProcess(pInfo->hProcess, &dwExitCode) != FALSE;
    if (!result.bExitCode) {
        result.dwError = GetLastError();
        return result;
    }
    result.dwExitCode = dwExitCode;
    // The run's job accounts for all its processes; the solver's own process counters stand in
    // where it has no job (the system refused one) or the job keeps no account.
    const HANDLE hJob = FindRunJob(pInfo->hProcess);
    if (hJob == nullptr || !JobPeakMemoryKb(hJob, &result.nPeakMemoryKb)) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(pInfo->hProcess, &counters, sizeof counters))
            result.nPeakMemoryKb = static_cast<long long>(counters.PeakWorkingSetSize / 1024);
    }
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(pInfo->hProcess, &created, &exited, &kernel, &user))
        result.fCpuSeconds = Seconds(kernel) + Seconds(user);
    // The job's account holds the solver's own time, so it is never the smaller where it is
    // really kept; the larger of the two also stands up to a job that answers with zeros.
    double fJobSeconds = 0.0;
    if (hJob != nullptr && JobCpuSeconds(hJob, &fJobSeconds))
        result.fCpuSeconds = std::max(result.fCpuSeconds, fJobSeconds);
    return result;
}

void PlatformCloseRun(PROCESS_INFORMATION* pInfo) {
    if (pInfo->hProcess != nullptr) UntrackRun(pInfo->hProcess);
    if (pInfo->hThread != nullptr) CloseHandle(pInfo->hThread);
    if (pInfo->hProcess != nullptr) CloseHandle(pInfo->hProcess);
    *pInfo = PROCESS_INFORMATION{};
}

bool PlatformActInHelperRole(int, char**, int*) { return false; }
