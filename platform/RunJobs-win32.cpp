// Windows: a job object per run, so that ending the run ends every process it started, and
// its place among the processor groups.
//
// A run is created straight into its job object (PROC_THREAD_ATTRIBUTE_JOB_LIST, Windows 10
// 1607 and Server 2016 on), so that it never waits on the launcher. Older systems refuse the
// attribute; there it is created suspended, put into its job and then resumed, and a launcher
// killed in between leaves it suspended.
#include <map>
#include <memory>
#include <new>
#include <string>

#include "RunJobs-win32.h"

#include "ProcessorGroups-win32.h"

namespace {

// The job object of each tracked run, by its process handle. The launcher has one thread,
// so nothing guards it. An entry lives from the run's start to UntrackRun, which comes
// before its process handle is closed, so no reused handle value can find a stale job.
std::map<HANDLE, HANDLE>& Jobs() {
    static std::map<HANDLE, HANDLE> s_mapJobs;
    return s_mapJobs;
}

HANDLE FindJob(HANDLE hProcess) {
    const auto it = Jobs().find(hProcess);
    return it == Jobs().end() ? nullptr : it->second;
}

// Whether this system creates a process into a job it is given; cleared for good the first
// time it turns out not to.
bool s_bJobListOffered = true;

// A job object for one run: without a name, so no other program can open it. Closing its last
// handle ends nothing (no JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE): a launcher that is killed leaves
// its solvers running.
HANDLE CreateRunJob() {
    HANDLE hJob = CreateJobObjectA(nullptr, nullptr);
    if (hJob == nullptr) return nullptr;
    // A solver that asks explicitly to leave the job may (its CreateProcess would fail
    // otherwise); every other process it starts stays in the job. Best effort: without the
    // limit the run is still tracked.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return hJob;
}

// The errors by which a system that lacks the job list refuses it (the attribute, or the
// creation that carries it), and by which a job that cannot be nested in the launcher's own
// (one with UI limits) refuses it: the run is then created the older way, whose own error, if
// any, is the run's.
bool RefusesJobList(DWORD dwError) {
    return dwError == ERROR_NOT_SUPPORTED || dwError == ERROR_INVALID_PARAMETER ||
           dwError == ERROR_ACCESS_DENIED;
}

// The attribute list of one creation, deleted with it.
struct ATTRIBUTELIST {
    std::unique_ptr<char[]> buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST pList = nullptr;

    ~ATTRIBUTELIST() {
        if (pList != nullptr) DeleteProcThreadAttributeList(pList);
    }
    bool Initialize(DWORD nCount) {
        SIZE_T nSize = 0;
        InitializeProcThreadAttributeList(nullptr, nCount, 0, &nSize);
        if (nSize == 0) return false;
        buffer.reset(new (std::nothrow) char[nSize]);
        if (!buffer) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        auto* pNew = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.get());
        if (!InitializeProcThreadAttributeList(pNew, nCount, 0, &nSize)) return false;
        pList = pNew;
        return true;
    }
};

enum class CREATED { kInJob, kFailed, kRefused };

// Creates the run's process already in a job object of its own, running, and placed in its
// processor group by the same attribute list; kRefused (nothing created) where the system
// does not do so.
CREATED CreateIntoJob(char* pszCmdLine, BOOL bInheritHandles, DWORD dwFlags,
                      const char* pszDirectory, const STARTUPINFOA& startup,
                      PROCESS_INFORMATION* pInfo) {
    HANDLE hJob = CreateRunJob();
    if (hJob == nullptr) return CREATED::kFailed;
    GROUP_AFFINITY affinity;
    const int nGroup = ChooseRunGroup(&affinity);

    ATTRIBUTELIST attributes;
    if (!attributes.Initialize(nGroup >= 0 ? 2 : 1)) {
        const DWORD dwError = GetLastError();
        CloseHandle(hJob);
        SetLastError(dwError);
        return dwError == ERROR_NOT_ENOUGH_MEMORY ? CREATED::kFailed : CREATED::kRefused;
    }
    if (!UpdateProcThreadAttribute(attributes.pList, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &hJob,
                                   sizeof hJob, nullptr, nullptr)) {
        CloseHandle(hJob);
        return CREATED::kRefused;
    }
    // Best effort, as the placement of a suspended run: without it the run stays in the
    // launcher's group.
    const bool bPlaced =
        nGroup >= 0 &&
        UpdateProcThreadAttribute(attributes.pList, 0, PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY,
                                  &affinity, sizeof affinity, nullptr, nullptr) != FALSE;

    STARTUPINFOEXA startupEx{};
    startupEx.StartupInfo = startup;
    startupEx.StartupInfo.cb = sizeof startupEx;
    startupEx.lpAttributeList = attributes.pList;
    const DWORD dwRunningFlags =
        (dwFlags & ~static_cast<DWORD>(CREATE_SUSPENDED)) | EXTENDED_STARTUPINFO_PRESENT;
    if (!CreateProcessA(nullptr, pszCmdLine, nullptr, nullptr, bInheritHandles, dwRunningFlags,
                        nullptr, pszDirectory, &startupEx.StartupInfo, pInfo)) {
        const DWORD dwError = GetLastError();
        CloseHandle(hJob);
        *pInfo = PROCESS_INFORMATION{};
        SetLastError(dwError);
        return RefusesJobList(dwError) ? CREATED::kRefused : CREATED::kFailed;
    }
    try {
        Jobs()[pInfo->hProcess] = hJob;
    } catch (const std::bad_alloc&) {
        // Already running, perhaps with processes of its own: the whole job ends.
        TerminateJobObject(hJob, ERROR_PROCESS_ABORTED);
        CloseHandle(hJob);
        CloseHandle(pInfo->hThread);
        CloseHandle(pInfo->hProcess);
        *pInfo = PROCESS_INFORMATION{};
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return CREATED::kFailed;
    }
    if (bPlaced) CountRunInGroup(pInfo->hProcess, nGroup);
    return CREATED::kInJob;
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

bool CreateRunInJob(char* pszCmdLine, BOOL bInheritHandles, DWORD dwFlags, const char* pszDirectory,
                    const STARTUPINFOA& startup, PROCESS_INFORMATION* pInfo) {
    const bool bTryJobList = s_bJobListOffered;
    if (bTryJobList) {
        switch (CreateIntoJob(pszCmdLine, bInheritHandles, dwFlags, pszDirectory, startup, pInfo)) {
            case CREATED::kInJob:
                return true;
            case CREATED::kFailed:
                return false;
            case CREATED::kRefused:
                break;
        }
    }
    // Suspended until it is in its job.
    STARTUPINFOA startupCopy = startup;
    if (!CreateProcessA(nullptr, pszCmdLine, nullptr, nullptr, bInheritHandles,
                        dwFlags | CREATE_SUSPENDED, nullptr, pszDirectory, &startupCopy, pInfo)) {
        *pInfo = PROCESS_INFORMATION{};
        return false;
    }
    // The same run started this way: it was the job list that was refused, not the run.
    if (bTryJobList) s_bJobListOffered = false;
    if (!TrackSuspendedRun(pInfo)) {
        *pInfo = PROCESS_INFORMATION{};
        return false;
    }
    return true;
}

bool TrackSuspendedRun(PROCESS_INFORMATION* pInfo) {
    HANDLE hJob = CreateRunJob();
    if (hJob == nullptr) {
        AbandonRun(pInfo, nullptr);
        return false;
    }
    if (!AssignProcessToJobObject(hJob, pInfo->hProcess)) {
        // Before Windows 8 a process can be in one job only, so where the launcher itself
        // runs in a job (a service host, a build agent) that does not allow breaking away,
        // its solvers cannot get jobs of their own. Refusing every run there would take away
        // the launcher; the run goes on untracked instead, and ending it ends its process
        // alone.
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

HANDLE FindRunJob(HANDLE hProcess) { return FindJob(hProcess); }

void UntrackRun(HANDLE hProcess) {
    RemoveRunFromGroup(hProcess);
    const auto it = Jobs().find(hProcess);
    if (it == Jobs().end()) return;
    CloseHandle(it->second);
    Jobs().erase(it);
}
