// The local starter: each run a process of this machine that leads a process group of its
// own, so that ending the run reaches every process it started.
#include "RunStarter-posix.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "ChildProcess-posix.h"
#include "HandleTable-posix.h"
#include "Processors.h"

namespace {

// What the ended process used, its reaped children included, read from its zombie (WNOWAIT
// leaves it in place, so the handle's rule holds). False when it cannot be read.
bool ReadUsage(const ProcessHandle& process, rusage* pUsage) {
    siginfo_t info{};
    long nResult;
    do {
        nResult = syscall(SYS_waitid, P_PID, static_cast<id_t>(process.m_pid), &info,
                          WEXITED | WNOHANG | WNOWAIT, pUsage);
    } while (nResult < 0 && errno == EINTR);
    return nResult == 0 && info.si_pid == process.m_pid;
}

class CLocalStarter : public CRunStarter {
public:
    unsigned int Processors() override { return PlatformProcessorCount(); }

    // --jobs may ask for more runs than there are processors.
    unsigned int MostRunsAtOnce() override { return UINT_MAX; }
    bool StartsInTwoSteps() override { return false; }

    bool StartRun(char* pszCmdLine, bool bInheritHandles, unsigned long dwFlags,
                  const char* pszDirectory, unsigned int, STARTUPINFOA* pStartupInfo,
                  PROCESS_INFORMATION* pInfo, bool* pbHeld) override {
        *pbHeld = false;
        return CreateProcessA(nullptr, pszCmdLine, nullptr, nullptr, bInheritHandles ? TRUE : FALSE,
                              dwFlags | CREATE_NEW_PROCESS_GROUP, nullptr, pszDirectory,
                              pStartupInfo, pInfo) != FALSE;
    }

    // A run here runs from its start.
    HANDLE RunReadyHandle(const PROCESS_INFORMATION*) override { return nullptr; }
    bool ReleaseRun(PROCESS_INFORMATION*) override { return true; }

    bool RequestRunEnd(const PROCESS_INFORMATION* pInfo) override {
        return SignalChild(pInfo->hProcess, SIGTERM);
    }

    bool TerminateRun(const PROCESS_INFORMATION* pInfo) override {
        return SignalChild(pInfo->hProcess, SIGKILL);
    }

    RUNRESULT RunResult(const PROCESS_INFORMATION* pInfo) override {
        RUNRESULT result;
        DWORD dwExitCode = 0;
        result.bExitCode = GetExitCodeProcess(pInfo->hProcess, &dwExitCode) != FALSE;
        if (!result.bExitCode) {
            result.dwError = GetLastError();
            return result;
        }
        result.dwExitCode = dwExitCode;
        ProcessHandle* pProcess = FindProcessHandle(pInfo->hProcess);
        if (pProcess == nullptr || !ProcessHasEnded(*pProcess)) return result;
        result.nSignal = pProcess->m_nEndSignal;
        rusage usage{};
        if (ReadUsage(*pProcess, &usage)) {
            result.nPeakMemoryKb = usage.ru_maxrss;
            result.fCpuSeconds =
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        return result;
    }

    void CloseRun(PROCESS_INFORMATION* pInfo) override {
        if (pInfo->hThread != nullptr) CloseHandle(pInfo->hThread);
        if (pInfo->hProcess != nullptr) CloseHandle(pInfo->hProcess);
        *pInfo = PROCESS_INFORMATION{};
    }
};

}  // namespace

CRunStarter& LocalRunStarter() {
    static CLocalStarter s_starter;
    return s_starter;
}
