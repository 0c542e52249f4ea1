// Making each try's folder on its way to the runner.
#include "RunFolderRunner.h"

#include <string>

#include "Console.h"
#include "RunFolders.h"

IRunner::PREPARED CRunFolderRunner::Prepare(PROCJOB* pJob, unsigned long* pdwError) {
    std::string strError;
    if (!m_folders.Make(*pJob, &strError)) {
        SayOnStdout("cannot prepare " + std::string(pJob->pszCmdLine) + ": " + strError);
        *pdwError = RUNNER_ERROR_NOT_PREPARED;
        return PREPARE_FAILED;
    }
    return m_runner.Prepare(pJob, pdwError);
}
