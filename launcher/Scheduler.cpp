// The process scheduler: todo -> work as processes start, work -> done as they end (or back
// to todo for another try), with time limits, interrupts and the job log.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Cluster.h"
#include "Interrupt.h"
#include "Note.h"
#include "RunMultiProc.h"
#include "RunOutput.h"
#include "WaitAny.h"

namespace {

constexpr DWORD kCreationFlags = CREATE_NEW_CONSOLE | BELOW_NORMAL_PRIORITY_CLASS;
// How long a run whose time is up may take to end by itself after being asked.
constexpr long long kEndGraceNs = 5'000'000'000;
// The exit code of a run ended for its time where the platform lets us choose one (Windows):
// ERROR_TIMEOUT, "This operation returned because the timeout period expired".
constexpr unsigned long kTimedOutExitCode = 1460;
// The exit code of a run ended by an interrupt where the platform lets us choose one: the
// status of a Windows console program ended by Ctrl-C (STATUS_CONTROL_C_EXIT).
constexpr unsigned long kInterruptedExitCode = 0xC000013Aul;
// How often a status line drawn in place is redrawn while nothing else changes it.
constexpr long long kRedrawNs = 1'000'000'000;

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

// Whether the run's process has ended already (its end not yet taken from the wait).
bool HasEnded(HANDLE hProcess) {
    return WaitForMultipleObjects(1, &hProcess, FALSE, 0) == WAIT_OBJECT_0;
}

// Closes a run's standard handles in the launcher; the last error stays.
void CloseStreams(HANDLE* ahStreams) {
    const DWORD dwError = GetLastError();
    for (int i = 0; i < 3; ++i)
        if (ahStreams[i] != nullptr) CloseHandle(ahStreams[i]);
    SetLastError(dwError);
}

// Stamps the moment a try's process began to run, from which its time limit counts.
void StampStart(PROCJOB* pJob, double fTimeout) {
    pJob->nStartSteadyNs = SteadyNs();
    pJob->nDeadlineNs = 0;
    if (fTimeout > 0)
        pJob->nDeadlineNs = pJob->nStartSteadyNs + static_cast<long long>(fTimeout * 1e9);
}

JOBNODE* FindByJob(const JOBLIST* pList, const PROCJOB* pJob) {
    for (JOBNODE* pNode = pList->pHead; pNode != nullptr; pNode = pNode->pNext)
        if (pNode->pJob == pJob) return pNode;
    return nullptr;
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
    // A job step ran on a node of the allocation.
    line.strHost = PlatformRunNode(pi.hProcess);
    if (line.strHost.empty()) line.strHost = m_strHost;
    line.nStartMs = pJob->nStartUnixMs;
    line.strCommand = strCmdLine;

    // A run that did not end with 0 failed, whatever the solver wrote.
    bool bFailed = true;
    const bool bStarted = pi.hProcess != nullptr;
    if (bStarted && (pJob->bStopped || pJob->nEndStep != 0)) {
        // A run that was asked to end is ended with every process it started: what outlived
        // the solver would otherwise run on with nobody waiting for it.
        PlatformTerminateRun(pi.hProcess,
                             pJob->bStopped ? kInterruptedExitCode : kTimedOutExitCode);
    }
    if (!bStarted) {
        line.nExitval = -1;
        Report("cannot start " + strCmdLine + ": " +
               (dwStartError == ERROR_NOT_ENOUGH_MEMORY ? std::string("not enough memory")
                                                        : PlatformErrorText(dwStartError)));
    } else {
        line.nRuntimeMs = (SteadyNs() - pJob->nStartSteadyNs) / 1'000'000;
        m_nTriesEndedMs += line.nRuntimeMs;
        ++m_nTriesEnded;
        DWORD dwExitCode = 0;
        line.nSignal = PlatformProcessEndSignal(pi.hProcess);
        const bool bExitCode = GetExitCodeProcess(pi.hProcess, &dwExitCode) != FALSE;
        line.nExitval = bExitCode ? static_cast<long long>(dwExitCode) : -1;
        if (pJob->bStopped) {
            // Reported all together at the end. A solver that tidied up and exited by itself
            // must not read as a success in the log, or resuming would not run it again.
            if (line.nSignal == 0) line.nSignal = m_nInterruptSignal;
        } else if (pJob->nEndStep != 0) {
            // The same for a try that ended with 0 after its time was up.
            if (line.nSignal == 0 && line.nExitval == 0) line.nExitval = -1;
            Report(strCmdLine + ": timed out after " + Seconds(m_fTimeout) + " s");
        } else if (line.nSignal != 0) {
            Report(strCmdLine + ": ended by signal " + std::to_string(line.nSignal) + " (" +
                   PlatformSignalName(line.nSignal) + ")");
        } else if (!bExitCode) {
            Report(strCmdLine + ": no exit code: " + PlatformErrorText(GetLastError()));
        } else if (dwExitCode != 0) {
            Report(strCmdLine + ": exit code " + std::to_string(dwExitCode));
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
        if (m_pProgress) m_pProgress->Clear();
        NoteOnStderr(m_strJobLogPath, "cannot write the job log: " + strError);
        m_bLogFailed = true;
    }

    if (pJob->bStopped) bFailed = false;  // counted as stopped instead
    if (bFailed && m_nInterruptSignal == 0 &&
        static_cast<unsigned int>(pJob->nTries) <= m_nRetries && JobListAdd(pTodo, pJob))
        return;
    if (bFailed) ++(bStarted ? m_nRunFailures : m_nStartFailures);
    ++m_nRunsDone;
    MoveTo(pDone, pJob, pnJobs);
}

bool CRunMultiProc::OpenRunStreams(const PROCJOB* pJob, HANDLE* ahStreams) const {
    ahStreams[0] = ahStreams[1] = ahStreams[2] = nullptr;
    const std::string strBase =
        m_strOutputDir + PLATFORM_PATH_SEPARATOR + std::to_string(pJob->nIndex + 1);
    const bool bRetry = pJob->nTries > 1;
    const char* const apszSuffix[] = {".out", ".err"};
    for (int i = 0; i < 2; ++i) {
        // A retry's output follows the earlier tries', after a line that tells them apart.
        ahStreams[i + 1] = PlatformOpenRunOutput(
            strBase + apszSuffix[i], bRetry,
            bRetry ? "runmultiproc: try " + std::to_string(pJob->nTries) + " follows" : "");
        if (ahStreams[i + 1] == nullptr) break;
    }
    if (ahStreams[1] != nullptr && ahStreams[2] != nullptr) ahStreams[0] = PlatformOpenNullInput();
    if (ahStreams[0] == nullptr) {
        CloseStreams(ahStreams);
        return false;
    }
    return true;
}

bool CRunMultiProc::StartJob(PROCJOB* pJob) {
    BeginTry(pJob);
    DWORD dwFlags = kCreationFlags | PlatformRunCreationFlags();
    HANDLE ahStreams[3] = {};
    STARTUPINFOA& startup = pJob->startupInfo;
    if (!m_strOutputDir.empty()) {
        if (!OpenRunStreams(pJob, ahStreams)) return false;
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = ahStreams[0];
        startup.hStdOutput = ahStreams[1];
        startup.hStdError = ahStreams[2];
        // Its output goes to the files: no console window of its own.
        dwFlags = (dwFlags & ~static_cast<DWORD>(CREATE_NEW_CONSOLE)) | PlatformNoWindowFlags();
    }
    // Only this run's handles are inheritable while it is created (one thread creates every
    // run), and the launcher closes its copies at once, so no later run inherits them.
    const bool bCreated = PlatformCreateRun(pJob->pszCmdLine, ahStreams[0] != nullptr, dwFlags,
                                            &startup, &pJob->procInfo);
    CloseStreams(ahStreams);
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    if (!bCreated) {
        const DWORD dwError = GetLastError();
        pJob->procInfo = PROCESS_INFORMATION{};
        SetLastError(dwError);
        return false;
    }
    if (!PlatformTrackRun(&pJob->procInfo)) {
        pJob->procInfo = PROCESS_INFORMATION{};
        return false;
    }
    StampStart(pJob, m_fTimeout);
    return true;
}

bool CRunMultiProc::LetGo(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, PROCJOB* pJob,
                          unsigned int* pnJobs) {
    if (PauseBeforeStart(pWork) && PlatformReleaseRun(&pJob->procInfo)) {
        pJob->nStartUnixMs = UnixMs();
        StampStart(pJob, m_fTimeout);
        return true;
    }
    const DWORD dwError = GetLastError();
    // Not started after all: whatever the platform made for it goes.
    PROCESS_INFORMATION& pi = pJob->procInfo;
    // Asked first, so that the platform can tidy up what it made; one that does not end in
    // time (srun ignores requests while it runs its prolog) is ended outright.
    PlatformTerminateRun(pi.hProcess, kInterruptedExitCode);
    if (WaitForMultipleObjects(1, &pi.hProcess, FALSE,
                               static_cast<DWORD>(kEndGraceNs / 1'000'000)) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, kInterruptedExitCode);
        WaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE);
    }
    PlatformUntrackRun(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    pi = PROCESS_INFORMATION{};
    JobListRemove(pWork, FindByJob(pWork, pJob));
    TakeInterrupts(pWork);
    if (m_nInterruptSignal == 0) {
        FinishJob(pTodo, pDone, pJob, pnJobs, dwError != 0 ? dwError : ERROR_INVALID_PARAMETER);
        return true;
    }
    // An interrupt came before the solver could start: the run was not begun.
    if (pJob->bStopped) {
        pJob->bStopped = false;
        --m_nRunsStopped;
    }
    if (--pJob->nTries == 0) --m_nRunsBegun;
    MoveTo(pTodo, pJob, pnJobs);
    return false;
}

bool CRunMultiProc::PauseBeforeStart(JOBLIST* pWork) {
    HANDLE hInterrupt = PlatformInterruptHandle();
    if (hInterrupt == nullptr) {
        Sleep(static_cast<DWORD>(m_nLaunchDelay));
        return true;
    }
    // The pause is a wait on the interrupt alone, so that an interrupt ends it at once.
    const long long nEndNs = SteadyNs() + static_cast<long long>(m_nLaunchDelay) * 1'000'000;
    while (m_nInterruptSignal == 0) {
        const long long nLeftNs = nEndNs - SteadyNs();
        if (nLeftNs <= 0) return true;
        const DWORD dwResult = WaitForMultipleObjects(
            1, &hInterrupt, FALSE, static_cast<DWORD>((nLeftNs + 999'999) / 1'000'000));
        if (dwResult == WAIT_OBJECT_0) {
            TakeInterrupts(pWork);
        } else if (dwResult != WAIT_TIMEOUT) {
            Sleep(static_cast<DWORD>((nLeftNs + 999'999) / 1'000'000));
            return true;
        }
    }
    return false;
}

void CRunMultiProc::TakeInterrupts(JOBLIST* pWork) {
    PlatformResetInterruptHandle();
    int nSignal = 0;
    const int nCount = PlatformInterruptCount(&nSignal);
    if (nCount <= m_nInterruptsSeen) return;
    const bool bFirst = m_nInterruptsSeen == 0;
    m_nInterruptsSeen = nCount;
    // A second interrupt (or one that leaves no time) skips the grace period.
    const bool bAtOnce = nCount >= 2;
    if (bFirst) m_nInterruptSignal = nSignal;
    const long long nGraceEndNs = SteadyNs() + m_nGraceNs;
    for (JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext) {
        PROCJOB* pJob = pNode->pJob;
        HANDLE hProcess = pJob->procInfo.hProcess;
        if (bFirst) {
            // A run that has just ended by itself was not stopped: its own result stands.
            if (HasEnded(hProcess)) continue;
            pJob->bStopped = true;
            ++m_nRunsStopped;
            if (!bAtOnce && PlatformRequestRunEnd(hProcess)) {
                if (pJob->nDeadlineNs == 0 || nGraceEndNs < pJob->nDeadlineNs)
                    pJob->nDeadlineNs = nGraceEndNs;
                continue;
            }
        } else if (!pJob->bStopped) {
            continue;
        }
        pJob->nDeadlineNs = 0;
        if (!PlatformTerminateRun(hProcess, kInterruptedExitCode))
            Report(std::string(pJob->pszCmdLine) +
                   ": cannot end: " + PlatformErrorText(GetLastError()));
    }
}

void CRunMultiProc::Report(const std::string& strLine) {
    if (m_pProgress) m_pProgress->Clear();
    Say(strLine);
}

void CRunMultiProc::ShowProgress(const JOBLIST* pTodo, const JOBLIST* pWork) {
    if (!m_pProgress) return;
    const long long nNow = SteadyNs();
    PROGRESSSTATE state;
    state.nTotal = m_nRunsTotal;
    state.nDone = m_nRunsDone;
    state.nRunning = pWork->nCount;
    state.nFailed = GetFailedRuns();
    state.nElapsedMs = (nNow - m_nSweepStartNs) / 1'000'000;
    // After an interrupt nothing more starts: the time left is the grace period's business.
    if (m_nInterruptSignal == 0) {
        std::vector<long long> runningElapsedMs;
        for (const JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext)
            runningElapsedMs.push_back((nNow - pNode->pJob->nStartSteadyNs) / 1'000'000);
        const long long nMeanMs =
            m_nTriesEnded != 0 ? m_nTriesEndedMs / static_cast<long long>(m_nTriesEnded) : -1;
        state.nLeftMs = EstimateLeftMs(nMeanMs, pTodo->nCount, runningElapsedMs, m_nMaxProcs);
    }
    m_pProgress->Show(state);
    m_nNextRedrawNs = m_bProgressInPlace ? nNow + kRedrawNs : 0;
}

DWORD CRunMultiProc::TimeToNextDeadline(const JOBLIST* pWork) const {
    long long nNext = m_nNextRedrawNs;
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
        // A stopped run's deadline is the end of the interrupt's grace period.
        if (!pJob->bStopped && pJob->nEndStep == 0 && PlatformRequestRunEnd(hProcess)) {
            pJob->nEndStep = 1;
            pJob->nDeadlineNs = nNow + kEndGraceNs;
            continue;
        }
        if (!pJob->bStopped) pJob->nEndStep = 2;
        pJob->nDeadlineNs = 0;
        if (!PlatformTerminateRun(hProcess,
                                  pJob->bStopped ? kInterruptedExitCode : kTimedOutExitCode))
            Report(std::string(pJob->pszCmdLine) +
                   ": cannot end: " + PlatformErrorText(GetLastError()));
    }
}

void CRunMultiProc::Schedule(JOBLIST* pTodo, JOBLIST* pWork, JOBLIST* pDone, unsigned int nJobs,
                             HANDLE* phWaitSet) {
    const HANDLE hInterrupt = PlatformInterruptHandle();
    // Where runs are held until let go (job steps), a run is made before the pause that
    // precedes its start, so that the platform's start-up cost overlaps the pause.
    const bool bHeld = PlatformHoldsRuns();
    m_nSweepStartNs = SteadyNs();
    m_nRunsTotal = pTodo->nCount;
    // One that came while the runs were being prepared: nothing starts.
    TakeInterrupts(pWork);
    if (m_bProgressInPlace) ShowProgress(pTodo, pWork);
    while (pWork->nCount > 0 || (pTodo->pHead != nullptr && m_nInterruptSignal == 0)) {
        while (pWork->nCount < m_nMaxProcs && pTodo->pHead != nullptr && m_nInterruptSignal == 0) {
            if (!bHeld && !PauseBeforeStart(pWork)) break;
            PROCJOB* pJob = JobListRemove(pTodo, pTodo->pHead);
            if (pJob->nTries == 0) ++m_nRunsBegun;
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
                ShowProgress(pTodo, pWork);
                continue;
            }
            if (bHeld) {
                const unsigned int nWorking = pWork->nCount;
                if (!LetGo(pTodo, pWork, pDone, pJob, &nJobs)) break;
                if (pWork->nCount < nWorking) {
                    ShowProgress(pTodo, pWork);  // it ended as a start failure
                    continue;
                }
            }
            if (m_bProgressInPlace) ShowProgress(pTodo, pWork);
        }
        if (pWork->nCount == 0) continue;

        DWORD nHandles = 0;
        for (JOBNODE* pNode = pWork->pHead; pNode != nullptr; pNode = pNode->pNext)
            phWaitSet[nHandles++] = pNode->pJob->procInfo.hProcess;
        // The interrupt comes last: a run that has ended is taken first.
        const DWORD nWaitCount = nHandles + (hInterrupt != nullptr ? 1 : 0);
        if (hInterrupt != nullptr) phWaitSet[nHandles] = hInterrupt;

        // No tick: the wait ends when a run ends, the next time-limit step is due or an
        // interrupt comes. One wait covers any number of runs.
        const DWORD dwResult = PlatformWaitForAny(nWaitCount, phWaitSet, TimeToNextDeadline(pWork));
        if (dwResult == WAIT_TIMEOUT) {
            EnforceDeadlines(pWork);
            if (m_nNextRedrawNs != 0 && SteadyNs() >= m_nNextRedrawNs) ShowProgress(pTodo, pWork);
            continue;
        }
        if (dwResult == WAIT_FAILED) {
            std::printf("last error : %d\n", static_cast<int>(GetLastError()));
            std::fflush(stdout);
            continue;
        }
        const DWORD nIndex = dwResult - WAIT_OBJECT_0;
        if (nIndex == nHandles && hInterrupt != nullptr) {
            TakeInterrupts(pWork);
            continue;
        }
        if (nIndex >= nHandles) continue;
        JOBNODE* pNode = FindByProcess(pWork, phWaitSet[nIndex]);
        if (pNode == nullptr) continue;
        FinishJob(pTodo, pDone, JobListRemove(pWork, pNode), &nJobs, 0);
        ShowProgress(pTodo, pWork);
    }
    // The last state stays on its line.
    if (m_bProgressInPlace) ShowProgress(pTodo, pWork);
    if (m_pProgress) m_pProgress->Finish();
    m_nNextRedrawNs = 0;
}
