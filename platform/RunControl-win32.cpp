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

}  // namespace

std::string PlatformChooseWhereRunsGo(bool) { return std::string(); }

unsigned int PlatformRunSlots(unsigned int nAsked) {
    return std::max(nAsked != 0 ? nAsked : PlatformProcessorCount(), 1u);
}

bool PlatformStartsInTwoSteps() { return false; }

bool PlatformStartRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                      STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo, bool* pbHeld,
                      const char* pszDirectory) {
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
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(pInfo->hProcess, &counters, sizeof counters))
        result.nPeakMemoryKb = static_cast<long long>(counters.PeakWorkingSetSize / 1024);
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(pInfo->hProcess, &created, &exited, &kernel, &user))
        result.fCpuSeconds = Seconds(kernel) + Seconds(user);
    return result;
}

void PlatformCloseRun(PROCESS_INFORMATION* pInfo) {
    if (pInfo->hProcess != nullptr) UntrackRun(pInfo->hProcess);
    if (pInfo->hThread != nullptr) CloseHandle(pInfo->hThread);
    if (pInfo->hProcess != nullptr) CloseHandle(pInfo->hProcess);
    *pInfo = PROCESS_INFORMATION{};
}

bool PlatformActInHelperRole(int, char**, int*) { return false; }
