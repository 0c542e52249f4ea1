// The dry run's tries.
#include "DryRunner.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "Console.h"

CDryRunner::~CDryRunner() {
    if (m_bPrinted) std::fflush(stdout);
}

bool CDryRunner::Release(PROCJOB* pJob, unsigned long*) {
    // Flushed once at the end: a long list prints at the speed of the stream. A run's folder
    // and its parameters follow its command line after tabs, which no command line of ours
    // ends with and no parameter holds.
    std::string strLine = pJob->pszCmdLine;
    if (pJob->pszDirectory != nullptr) strLine += std::string("\t") + pJob->pszDirectory;
    if (m_pRuns != nullptr) {
        const std::size_t nRun = static_cast<std::size_t>(pJob->nIndex);
        const std::vector<std::string>& names = m_pRuns->GetNames();
        for (std::size_t i = 0; i < names.size(); ++i)
            strLine += "\t" + names[i] + "=" + m_pRuns->GetValue(nRun, i);
    }
    SayOnStdout(strLine, false);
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
