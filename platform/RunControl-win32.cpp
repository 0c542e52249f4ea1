// Windows: ending a run with every process it started (one job object per run), its place
// among the processor groups, and the machine's name for the job log.
#include <map>
#include <new>
#include <string>

#include "Kernel.h"
#include "ProcessorGroups-win32.h"

namespace {

// The job object of each tracked run, by its process handle. The launcher has one thread,
// so nothing guards it. An entry lives from PlatformTrackRun to PlatformUntrackRun, which
// the caller makes before it closes the process handle, so no reused handle value can find
// a stale job.
std::map<HANDLE, HANDLE>& Jobs() {
    static std::map<HANDLE, HANDLE> s_mapJobs;
    return s_mapJobs;
}

HANDLE FindJob(HANDLE hProcess) {
    const auto it = Jobs().find(hProcess);
    return it == Jobs().end() ? nullptr : it->second;
}

// Ends a process that never got to run and closes its handles; the caller's error stays.
void AbandonRun(PROCESS_INFORMATION* pInfo, HANDLE hJob) {
    const DWORD dwError = GetLastError();
    TerminateProcess(pInfo->hProcess, ERROR_PROCESS_ABORTED);
    if (hJob != nullptr) CloseHandle(hJob);
    CloseHandle(pInfo->hThread);
    CloseHandle(pInfo->hProcess);
    pInfo->hThread = nullptr;
    pInfo->hProcess = nullptr;
    SetLastError(dwError);
}

}  // namespace

std::string PlatformHostName() {
    char szName[256];
    DWORD nSize = sizeof szName;
    if (GetComputerNameExA(ComputerNameDnsHostname, szName, &nSize) && nSize > 0)
        return std::string(szName, nSize);
    // Without TCP/IP there is no DNS name; the NetBIOS name still names the machine.
    nSize = sizeof szName;
    if (GetComputerNameA(szName, &nSize) && nSize > 0) return std::string(szName, nSize);
    return "localhost";
}

unsigned long PlatformRunCreationFlags() { return CREATE_SUSPENDED; }

bool PlatformTrackRun(void* pProcessInformation) {
    auto* pInfo = static_cast<PROCESS_INFORMATION*>(pProcessInformation);

    // Without a name, so no other program can open the job. Closing its last handle ends
    // nothing (no JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE): a launcher that is killed leaves its
    // solvers running, as it always did.
    HANDLE hJob = CreateJobObjectA(nullptr, nullptr);
    if (hJob == nullptr) {
        AbandonRun(pInfo, nullptr);
        return false;
    }
    // A solver that asks explicitly to leave the job may (its CreateProcess would fail
    // otherwise); every other process it starts stays in the job. Best effort: without the
    // limit the run is still tracked.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    if (!AssignProcessToJobObject(hJob, pInfo->hProcess)) {
        // Before Windows 8 a process can be in one job only, so where the launcher itself
        // runs in a job (a service host, a build agent) that does not allow breaking away,
        // its solvers cannot get jobs of their own. Refusing every run there would take away
        // the launcher; the run goes on untracked instead, and ending it ends its process
        // alone, as it did before jobs.
        CloseHandle(hJob);
        hJob = nullptr;
    } else {
        try {
            Jobs()[pInfo->hProcess] = hJob;
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            AbandonRun(pInfo, hJob);
            return false;
        }
    }

    PlaceRunInGroup(pInfo->hProcess, pInfo->hThread);
    if (ResumeThread(pInfo->hThread) == static_cast<DWORD>(-1)) {
        // A process that never runs would hold its slot for ever: end it.
        RemoveRunFromGroup(pInfo->hProcess);
        if (hJob != nullptr) Jobs().erase(pInfo->hProcess);
        AbandonRun(pInfo, hJob);
        return false;
    }
    return true;
}

void PlatformUntrackRun(void* hProcess) {
    RemoveRunFromGroup(static_cast<HANDLE>(hProcess));
    const auto it = Jobs().find(static_cast<HANDLE>(hProcess));
    if (it == Jobs().end()) return;
    CloseHandle(it->second);
    Jobs().erase(it);
}

bool PlatformRequestRunEnd(void*) {
    // Each solver has a console of its own, and a console program can be sent nothing from
    // outside it that it reliably answers (a console control event reaches only processes
    // that share the sender's console): the caller ends the run with PlatformTerminateRun.
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool PlatformTerminateRun(void* hProcess, unsigned long nExitCode) {
    const HANDLE hJob = FindJob(static_cast<HANDLE>(hProcess));
    if (hJob != nullptr) return TerminateJobObject(hJob, static_cast<UINT>(nExitCode)) != FALSE;
    return TerminateProcess(static_cast<HANDLE>(hProcess), static_cast<UINT>(nExitCode)) != FALSE;
}

// A run here starts once PlatformTrackRun has resumed it.
bool PlatformHoldsRuns() { return false; }

bool PlatformReleaseRun(void*) { return true; }
