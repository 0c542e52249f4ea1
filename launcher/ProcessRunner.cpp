// Tries as processes: created through the platform's run control, waited for all at once.
#include "ProcessRunner.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "Allocation.h"
#include "Interrupt.h"
#include "PathSeparator.h"
#include "RunControl.h"
#include "RunOutput.h"
#include "WaitAny.h"

namespace {

// Each solver gets a console of its own and runs below normal priority.
constexpr DWORD kCreationFlags = CREATE_NEW_CONSOLE | BELOW_NORMAL_PRIORITY_CLASS;
// The exit code of a run ended for its time where the platform lets us choose one (Windows):
// ERROR_TIMEOUT, "This operation returned because the timeout period expired".
constexpr unsigned long kTimedOutExitCode = 1460;
// The exit code of a run ended by an interrupt (or whose start was given up) where the platform
// lets us choose one: the status of a Windows console program ended by Ctrl-C.
constexpr unsigned long kInterruptedExitCode = 0xC000013Aul;
// The wait array keeps this much room beyond the process limit.
constexpr std::size_t kWaitArraySpare = 25;

// Closes a run's standard handles in the launcher; the last error stays.
void CloseStreams(HANDLE* ahStreams) {
    const DWORD dwError = GetLastError();
    for (int i = 0; i < 3; ++i)
        if (ahStreams[i] != nullptr) CloseHandle(ahStreams[i]);
    SetLastError(dwError);
}

DWORD Milliseconds(long long nTimeoutNs) {
    if (nTimeoutNs < 0) return INFINITE;
    // Rounded up, so that the wait never ends before its time; below INFINITE.
    const long long nMs = (nTimeoutNs + 999'999) / 1'000'000;
    return nMs >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(nMs);
}

bool HasProcessToWaitFor(const PROCJOB& job) {
    return job.eTryState >= TRY_RUNNING && job.procInfo.hProcess != nullptr;
}

}  // namespace

void CProcessRunner::FreeDeleter::operator()(void* p) const { std::free(p); }

CProcessRunner::CProcessRunner(std::string strOutputDir)
    : m_strOutputDir(std::move(strOutputDir)) {}

CProcessRunner::~CProcessRunner() = default;

bool CProcessRunner::ReserveWaitRoom(std::size_t nRuns) {
    m_nWaitRoom = nRuns + kWaitArraySpare;
    m_phWaitSet.reset(static_cast<HANDLE*>(launcher::AllocateZeroed(m_nWaitRoom, sizeof(HANDLE))));
    if (!m_phWaitSet) return false;
    m_waitJobs.reserve(m_nWaitRoom);
    return true;
}

bool CProcessRunner::OpenRunStreams(const PROCJOB* pJob, HANDLE* ahStreams) const {
    ahStreams[0] = ahStreams[1] = ahStreams[2] = nullptr;
    // Without --output-dir a run with a folder of its own keeps its output there; each try has
    // a fresh folder, so nothing is appended.
    const bool bInRunFolder = m_strOutputDir.empty();
    const std::string strBase =
        bInRunFolder ? std::string(pJob->pszDirectory) + PLATFORM_PATH_SEPARATOR
                     : m_strOutputDir + PLATFORM_PATH_SEPARATOR + std::to_string(pJob->nIndex + 1);
    const bool bRetry = pJob->nTries > 1 && !bInRunFolder;
    const char* const apszSuffix[][2] = {{".out", ".err"}, {kRunOutputName, kRunErrorName}};
    for (int i = 0; i < 2; ++i) {
        // A retry's output follows the earlier tries', after a line that tells them apart.
        ahStreams[i + 1] = PlatformOpenRunOutput(
            strBase + apszSuffix[bInRunFolder ? 1 : 0][i], bRetry,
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

bool CProcessRunner::Create(PROCJOB* pJob, bool* pbHeld, unsigned long* pdwError) {
    DWORD dwFlags = kCreationFlags;
    HANDLE ahStreams[3] = {};
    STARTUPINFOA& startup = pJob->startupInfo;
    if (!m_strOutputDir.empty() || pJob->pszDirectory != nullptr) {
        if (!OpenRunStreams(pJob, ahStreams)) {
            *pdwError = GetLastError();
            return false;
        }
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = ahStreams[0];
        startup.hStdOutput = ahStreams[1];
        startup.hStdError = ahStreams[2];
        // Its output goes to the files: no console window of its own.
        dwFlags = (dwFlags & ~static_cast<DWORD>(CREATE_NEW_CONSOLE)) | PlatformNoWindowFlags();
    }
    // Only this run's handles are inheritable while it is created (one thread creates every
    // run), and the launcher closes its copies at once, so no later run inherits them.
    const bool bCreated =
        PlatformStartRun(pJob->pszCmdLine, ahStreams[0] != nullptr, dwFlags, &startup,
                         &pJob->procInfo, pbHeld, pJob->pszDirectory, pJob->nSlotGroup);
    DWORD dwError = GetLastError();
    if (dwError == PLATFORM_ERROR_PLACE_LOST) dwError = RUNNER_ERROR_PLACE_LOST;
    CloseStreams(ahStreams);
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    if (!bCreated) {
        pJob->procInfo = PROCESS_INFORMATION{};
        *pdwError = dwError;
    }
    return bCreated;
}

IRunner::PREPARED CProcessRunner::Prepare(PROCJOB* pJob, unsigned long* pdwError) {
    // Where the platform makes a run in two steps, its making overlaps the pause.
    if (!PlatformStartsInTwoSteps()) return PREPARE_NOTHING_MADE;
    bool bHeld = false;
    if (!Create(pJob, &bHeld, pdwError)) return PREPARE_FAILED;
    return PREPARE_HELD;
}

bool CProcessRunner::Release(PROCJOB* pJob, unsigned long* pdwError) {
    if (pJob->procInfo.hProcess == nullptr) {
        bool bHeld = false;
        return Create(pJob, &bHeld, pdwError);
    }
    if (PlatformReleaseRun(&pJob->procInfo)) return true;
    *pdwError = GetLastError();
    return false;
}

bool CProcessRunner::AskToEnd(PROCJOB* pJob) { return PlatformRequestRunEnd(&pJob->procInfo); }

bool CProcessRunner::End(PROCJOB* pJob, unsigned long* pdwError) {
    const unsigned long dwExitCode =
        pJob->eTryEnd == TRYEND_TIMED_OUT ? kTimedOutExitCode : kInterruptedExitCode;
    if (PlatformTerminateRun(&pJob->procInfo, dwExitCode)) return true;
    *pdwError = GetLastError();
    return false;
}

bool CProcessRunner::HasEnded(PROCJOB* pJob) { return PlatformRunHasEnded(&pJob->procInfo); }

bool CProcessRunner::PlaceLost(unsigned int nGroup) { return PlatformRunPlaceLost(nGroup); }

TRYRESULT CProcessRunner::Collect(PROCJOB* pJob) {
    TRYRESULT result;
    if (pJob->procInfo.hProcess != nullptr) {
        const RUNRESULT run = PlatformRunResult(&pJob->procInfo);
        result.bExitCode = run.bExitCode;
        result.dwExitCode = run.dwExitCode;
        result.dwError = run.dwError;
        result.nSignal = run.nSignal;
        result.strNode = run.strNode;
        result.nPeakMemoryKb = run.nPeakMemoryKb;
        result.fCpuSeconds = run.fCpuSeconds;
        result.nRuntimeMs = run.nRuntimeMs;
        result.bPlaceLost = run.bPlaceLost;
    }
    PlatformCloseRun(&pJob->procInfo);
    return result;
}

WAITRESULT CProcessRunner::Wait(const JOBLIST& work, const std::vector<PROCJOB*>& awaitingReady,
                                bool bPausing, long long nTimeoutNs) {
    HANDLE* phWaitSet = m_phWaitSet.get();
    m_waitJobs.clear();
    DWORD nCount = 0;
    // The wait array's order: ended runs first, from the head of work (the most recently
    // started first), then the starts that wait for their platform, the interrupt last.
    if (!bPausing)
        for (const JOBNODE* pNode = work.pHead; pNode != nullptr; pNode = pNode->pNext)
            if (HasProcessToWaitFor(*pNode->pJob) && nCount < m_nWaitRoom) {
                phWaitSet[nCount++] = pNode->pJob->procInfo.hProcess;
                m_waitJobs.push_back(pNode->pJob);
            }
    const DWORD nRuns = nCount;
    for (PROCJOB* pJob : awaitingReady) {
        HANDLE hReady = PlatformRunReadyHandle(&pJob->procInfo);
        // Nothing to wait for: it is ready now.
        if (hReady == nullptr) return WAITRESULT{WAITRESULT::READY, pJob, 0};
        if (nCount < m_nWaitRoom) {
            phWaitSet[nCount++] = hReady;
            m_waitJobs.push_back(pJob);
        }
    }
    const DWORD nTryHandles = nCount;
    HANDLE hInterrupt = PlatformInterruptHandle();
    if (hInterrupt != nullptr && nCount < m_nWaitRoom) phWaitSet[nCount++] = hInterrupt;
    const DWORD dwMilliseconds = Milliseconds(nTimeoutNs);
    if (nCount == 0) {
        // Interrupts are not caught: a pause is a sleep.
        if (dwMilliseconds == INFINITE)
            return WAITRESULT{WAITRESULT::FAILED, nullptr, ERROR_INVALID_PARAMETER};
        Sleep(dwMilliseconds);
        return WAITRESULT{};
    }
    const DWORD dwResult = PlatformWaitForAny(nCount, phWaitSet, dwMilliseconds);
    if (dwResult == WAIT_TIMEOUT) return WAITRESULT{};
    if (dwResult == WAIT_FAILED) {
        const DWORD dwError = GetLastError();
        // A pause that cannot wait for an interrupt still pauses.
        if (bPausing) {
            Sleep(dwMilliseconds);
            return WAITRESULT{};
        }
        return WAITRESULT{WAITRESULT::FAILED, nullptr, dwError};
    }
    const DWORD nIndex = dwResult - WAIT_OBJECT_0;
    if (nIndex < nRuns) return WAITRESULT{WAITRESULT::ENDED, m_waitJobs[nIndex], 0};
    if (nIndex < nTryHandles) return WAITRESULT{WAITRESULT::READY, m_waitJobs[nIndex], 0};
    if (nIndex < nCount) return WAITRESULT{WAITRESULT::INTERRUPT, nullptr, 0};
    // Neither a run nor the interrupt: wait again.
    return WAITRESULT{};
}
