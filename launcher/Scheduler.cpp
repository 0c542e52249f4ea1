// The process scheduler: todo -> work as processes start, work -> done as they end.
#include <cstdio>
#include <string>

#include "RunMultiProc.h"

namespace {

constexpr DWORD kWaitTimeoutMs = 1000;
constexpr DWORD kCreationFlags = CREATE_NEW_CONSOLE | BELOW_NORMAL_PRIORITY_CLASS;

// Puts the job on done. A job whose node cannot be allocated is released instead; *pnJobs
// then stops counting it.
void MoveToDone(JOBLIST* pDone, PROCJOB* pJob, unsigned int* pnJobs) {
    if (!JobListAdd(pDone, pJob)) {
        DestroyJob(pJob);
        --*pnJobs;
    }
}

void Say(const std::string& strLine) {
    std::fputs((strLine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

JOBNODE* FindByProcess(const JOBLIST* pList, HANDLE hProcess) {
    for (JOBNODE* pNode = pList->pHead; pNode != nullptr; pNode = pNode->pNext)
        if (pNode->pJob->procInfo.hProcess == hProcess) return pNode;
    return nullptr;
}

}  // namespace

void CRunMultiProc::FinishJob(JOBLIST* pDone, PROCJOB* pJob, unsigned int* pnJobs) {
    PROCESS_INFORMATION& pi = pJob->procInfo;
    if (pi.hProcess != nullptr) {
        // A run that did not end with 0 failed, whatever the solver wrote.
        DWORD dwExitCode = 0;
        const int nSignal = PlatformProcessEndSignal(pi.hProcess);
        if (nSignal != 0) {
            Say(std::string(pJob->pszCmdLine) + ": ended by signal " + std::to_string(nSignal) +
                " (" + PlatformSignalName(nSignal) + ")");
            ++m_nRunFailures;
        } else if (!GetExitCodeProcess(pi.hProcess, &dwExitCode)) {
            Say(std::string(pJob->pszCmdLine) +
                ": no exit code: " + PlatformErrorText(GetLastError()));
            ++m_nRunFailures;
        } else if (dwExitCode != 0) {
            Say(std::string(pJob->pszCmdLine) + ": exit code " + std::to_string(dwExitCode));
            ++m_nRunFailures;
        }
    }
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    pi.hThread = nullptr;
    pi.hProcess = nullptr;
    MoveToDone(pDone, pJob, pnJobs);
}

bool CRunMultiProc::StartJob(PROCJOB* pJob) {
    Sleep(static_cast<DWORD>(m_nLaunchDelay));
    if (CreateProcessA(nullptr, pJob->pszCmdLine, nullptr, nullptr, FALSE, kCreationFlags, nullptr,
                       nullptr, &pJob->startupInfo, &pJob->procInfo))
        return true;

    const std::string strMessage = std::string("cannot start ") + pJob->pszCmdLine + ": " +
                                   PlatformErrorText(GetLastError()) + "\n";
    std::fputs(strMessage.c_str(), stdout);
    std::fflush(stdout);
    pJob->procInfo = PROCESS_INFORMATION{};
    ++m_nStartFailures;
    return false;
}

void CRunMultiProc::Schedule(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, unsigned int nJobs,
                             HANDLE* phWaitSet) {
    while (pDone->nCount < nJobs) {
        while (pWork->nCount < m_nMaxProcs && pTodo->pHead != nullptr) {
            PROCJOB* pJob = JobListRemove(pTodo, pTodo->pHead);
            if (!JobListAdd(pWork, pJob)) {
                std::printf("cannot start %s: not enough memory\n", pJob->pszCmdLine);
                std::fflush(stdout);
                ++m_nStartFailures;
                DestroyJob(pJob);
                --nJobs;
                continue;
            }
            // A job without a process has nothing to wait for: it is finished at once.
            if (!StartJob(pJob)) FinishJob(pDone, JobListRemove(pWork, pWork->pHead), &nJobs);
        }
        if (pWork->nCount == 0) continue;

        DWORD nHandles = 0;
        for (JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext)
            phWaitSet[nHandles++] = pNode->pJob->procInfo.hProcess;

        DWORD dwResult;
        do {
            dwResult = WaitForMultipleObjects(nHandles, phWaitSet, FALSE, kWaitTimeoutMs);
        } while (dwResult == WAIT_TIMEOUT);

        if (dwResult == WAIT_FAILED) {
            std::printf("last error : %d\n", static_cast<int>(GetLastError()));
            std::fflush(stdout);
            continue;
        }
        const DWORD nIndex = dwResult - WAIT_OBJECT_0;
        if (nIndex >= nHandles) continue;
        JOBNODE* pNode = FindByProcess(pWork, phWaitSet[nIndex]);
        if (pNode != nullptr) FinishJob(pDone, JobListRemove(pWork, pNode), &nJobs);
    }
}
