// The dry run's tries.
#include "DryRunner.h"

#include <cstdio>
#include <string>

#include "Console.h"

CDryRunner::~CDryRunner() {
    if (m_bPrinted) std::fflush(stdout);
}

bool CDryRunner::Release(PROCJOB* pJob, unsigned long*) {
    // Flushed once at the end: a long list prints at the speed of the stream. A run's folder
    // follows its command line after a tab, which no command line of ours ends with.
    if (pJob->pszDirectory != nullptr)
        SayOnStdout(std::string(pJob->pszCmdLine) + "\t" + pJob->pszDirectory, false);
    else
        SayOnStdout(pJob->pszCmdLine, false);
    m_bPrinted = true;
    return true;
}

TRYRESULT CDryRunner::Collect(PROCJOB*) {
    TRYRESULT result;
    result.bExitCode = true;
    return result;
}

WAITRESULT CDryRunner::Wait(const JOBLIST& work, const std::vector<PROCJOB*>&, bool bPausing,
                            long long) {
    const int nInterrupts = m_interrupts.Count(nullptr);
    if (nInterrupts > m_nInterruptsSeen) {
        m_nInterruptsSeen = nInterrupts;
        return WAITRESULT{WAITRESULT::INTERRUPT, nullptr, 0};
    }
    if (!bPausing)
        for (const JOBNODE* pNode = work.pHead; pNode != nullptr; pNode = pNode->pNext)
            if (pNode->pJob->eTryState >= TRY_RUNNING)
                return WAITRESULT{WAITRESULT::ENDED, pNode->pJob, 0};
    return WAITRESULT{};
}
