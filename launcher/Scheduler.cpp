// The process scheduler: todo -> work as processes start, work -> done as they end (or back
// to todo for another try), with time limits and the job log.
#include <chrono>
#include <cstdio>
#include <string>

#include "Note.h"
#include "RunMultiProc.h"

namespace {

constexpr DWORD kCreationFlags = CREATE_NEW_CONSOLE | BELOW_NORMAL_PRIORITY_CLASS;
// How long a run whose time is up may take to end by itself after being asked.
constexpr long long kEndGraceNs = 5'000'000'000;
// The exit code of a run ended for its time where the platform lets us choose one (Windows):
// ERROR_TIMEOUT, "This operation returned because the timeout period expired".
constexpr unsigned long kTimedOutExitCode = 1460;

long long SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Puts the job on the list. A job whose node cannot be allocated is released instead; *pnJobs
// then stops counting it.
void MoveTo(JOBLIST* pList, PROCJOB* pJob, unsigned int* pnJobs) {
    if (!JobListAdd(pList, pJob)) {
        DestroyJob(pJob);
        --*pnJobs;
    }
}

void Say(const std::string& strLine) {
    std::fputs((strLine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Seconds(double fSeconds) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%g", fSeconds);
    return szText;
}

// Counts a new try of the job and stamps its start for the job log; its run time and time
// limit start once its process exists.
void BeginTry(PROCJOB* pJob) {
    ++pJob->nTries;
    pJob->nEndStep = 0;
    pJob->nStartUnixMs = UnixMs();
    pJob->nDeadlineNs = 0;
}

JOBNODE* FindByProcess(const JOBLIST* pList, HANDLE hProcess) {
    for (JOBNODE* pNode = pList->pHead; pNode != nullptr; pNode = pNode->pNext)
        if (pNode->pJob->procInfo.hProcess == hProcess) return pNode;
    return nullptr;
}

}  // namespace

void CRunMultiProc::FinishJob(JOBLIST* pTodo, JOBLIST* pDone, PROCJOB* pJob, unsigned int* pnJobs,
                              DWORD dwStartError) {
    PROCESS_INFORMATION& pi = pJob->procInfo;
    const std::string strCmdLine = pJob->pszCmdLine;
    JOBLOGLINE line;
    line.nSeq = pJob->nIndex + 1;
    line.strHost = m_strHost;
    line.nStartMs = pJob->nStartUnixMs;
    line.strCommand = strCmdLine;

    // A run that did not end with 0 failed, whatever the solver wrote.
    bool bFailed = true;
    const bool bStarted = pi.hProcess != nullptr;
    if (!bStarted) {
        line.nExitval = -1;
        Say("cannot start " + strCmdLine + ": " +
            (dwStartError == ERROR_NOT_ENOUGH_MEMORY ? std::string("not enough memory")
                                                     : PlatformErrorText(dwStartError)));
    } else {
        line.nRuntimeMs = (SteadyNs() - pJob->nStartSteadyNs) / 1'000'000;
        DWORD dwExitCode = 0;
        line.nSignal = PlatformProcessEndSignal(pi.hProcess);
        const bool bExitCode = GetExitCodeProcess(pi.hProcess, &dwExitCode) != FALSE;
        line.nExitval = bExitCode ? static_cast<long long>(dwExitCode) : -1;
        if (pJob->nEndStep != 0) {
            Say(strCmdLine + ": timed out after " + Seconds(m_fTimeout) + " s");
        } else if (line.nSignal != 0) {
            Say(strCmdLine + ": ended by signal " + std::to_string(line.nSignal) + " (" +
                PlatformSignalName(line.nSignal) + ")");
        } else if (!bExitCode) {
            Say(strCmdLine + ": no exit code: " + PlatformErrorText(GetLastError()));
        } else if (dwExitCode != 0) {
            Say(strCmdLine + ": exit code " + std::to_string(dwExitCode));
        } else {
            bFailed = false;
        }
        PlatformUntrackRun(pi.hProcess);
    }
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    pi = PROCESS_INFORMATION{};

    std::string strError;
    if (m_jobLog.IsOpen() && !m_jobLog.Write(line, &strError) && !m_bLogFailed) {
        NoteOnStderr(m_strJobLogPath, "cannot write the job log: " + strError);
        m_bLogFailed = true;
    }

    if (bFailed && static_cast<unsigned int>(pJob->nTries) <= m_nRetries && JobListAdd(pTodo, pJob))
        return;
    if (bFailed) ++(bStarted ? m_nRunFailures : m_nStartFailures);
    MoveTo(pDone, pJob, pnJobs);
}

bool CRunMultiProc::StartJob(PROCJOB* pJob) {
    Sleep(static_cast<DWORD>(m_nLaunchDelay));
    BeginTry(pJob);
    if (!CreateProcessA(nullptr, pJob->pszCmdLine, nullptr, nullptr, FALSE,
                        kCreationFlags | PlatformRunCreationFlags(), nullptr, nullptr,
                        &pJob->startupInfo, &pJob->procInfo)) {
        const DWORD dwError = GetLastError();
        pJob->procInfo = PROCESS_INFORMATION{};
        SetLastError(dwError);
        return false;
    }
    if (!PlatformTrackRun(&pJob->procInfo)) {
        pJob->procInfo = PROCESS_INFORMATION{};
        return false;
    }
    // The time limit counts from the moment the process exists.
    pJob->nStartSteadyNs = SteadyNs();
    if (m_fTimeout > 0)
        pJob->nDeadlineNs = pJob->nStartSteadyNs + static_cast<long long>(m_fTimeout * 1e9);
    return true;
}

DWORD CRunMultiProc::TimeToNextDeadline(const JOBLIST* pWork) const {
    long long nNext = 0;
    for (const JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext) {
        const long long nDeadline = pNode->pJob->nDeadlineNs;
        if (nDeadline != 0 && (nNext == 0 || nDeadline < nNext)) nNext = nDeadline;
    }
    if (nNext == 0) return INFINITE;
    const long long nLeftNs = nNext - SteadyNs();
    if (nLeftNs <= 0) return 0;
    // Rounded up, so that the wait never ends before the deadline; below INFINITE.
    const long long nLeftMs = (nLeftNs + 999'999) / 1'000'000;
    return nLeftMs >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(nLeftMs);
}

void CRunMultiProc::EnforceDeadlines(JOBLIST* pWork) {
    const long long nNow = SteadyNs();
    for (JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext) {
        PROCJOB* pJob = pNode->pJob;
        if (pJob->nDeadlineNs == 0 || nNow < pJob->nDeadlineNs) continue;
        HANDLE hProcess = pJob->procInfo.hProcess;
        if (pJob->nEndStep == 0 && PlatformRequestRunEnd(hProcess)) {
            pJob->nEndStep = 1;
            pJob->nDeadlineNs = nNow + kEndGraceNs;
            continue;
        }
        pJob->nEndStep = 2;
        pJob->nDeadlineNs = 0;
        if (!PlatformTerminateRun(hProcess, kTimedOutExitCode))
            Say(std::string(pJob->pszCmdLine) +
                ": cannot end: " + PlatformErrorText(GetLastError()));
    }
}

void CRunMultiProc::Schedule(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, unsigned int nJobs,
                             HANDLE* phWaitSet) {
    while (pDone->nCount < nJobs) {
        while (pWork->nCount < m_nMaxProcs && pTodo->pHead != nullptr) {
            PROCJOB* pJob = JobListRemove(pTodo, pTodo->pHead);
            if (!JobListAdd(pWork, pJob)) {
                BeginTry(pJob);
                FinishJob(pTodo, pDone, pJob, &nJobs, ERROR_NOT_ENOUGH_MEMORY);
                continue;
            }
            // A job without a process has nothing to wait for: its try ends at once.
            if (!StartJob(pJob)) {
                const DWORD dwError = GetLastError();
                FinishJob(pTodo, pDone, JobListRemove(pWork, pWork->pHead), &nJobs,
                          dwError != 0 ? dwError : ERROR_INVALID_PARAMETER);
            }
        }
        if (pWork->nCount == 0) continue;

        DWORD nHandles = 0;
        for (JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext)
            phWaitSet[nHandles++] = pNode->pJob->procInfo.hProcess;

        // No tick: the wait ends when a run ends or the next time-limit step is due.
        const DWORD dwResult =
            WaitForMultipleObjects(nHandles, phWaitSet, FALSE, TimeToNextDeadline(pWork));
        if (dwResult == WAIT_TIMEOUT) {
            EnforceDeadlines(pWork);
            continue;
        }
        if (dwResult == WAIT_FAILED) {
            std::printf("last error : %d\n", static_cast<int>(GetLastError()));
            std::fflush(stdout);
            continue;
        }
        const DWORD nIndex = dwResult - WAIT_OBJECT_0;
        if (nIndex >= nHandles) continue;
        JOBNODE* pNode = FindByProcess(pWork, phWaitSet[nIndex]);
        if (pNode != nullptr) FinishJob(pTodo, pDone, JobListRemove(pWork, pNode), &nJobs, 0);
    }
}
