// The runner of a sweep with --run-dirs: makes each try's folder before the runner it wraps
// is given the try, and fails the try when the folder cannot be made.
#pragma once

#include <vector>

#include "Runner.h"

class CRunFolders;

class CRunFolderRunner : public IRunner {
public:
    CRunFolderRunner(IRunner& runner, CRunFolders& folders)
        : m_runner(runner), m_folders(folders) {}

    /// Makes the try's folder, then prepares the try; a folder that cannot be made is said on
    /// standard output ("cannot prepare <command line>: <reason>") and fails the try with
    /// RUNNER_ERROR_NOT_PREPARED.
    PREPARED Prepare(PROCJOB* pJob, unsigned long* pdwError) override;
    bool Release(PROCJOB* pJob, unsigned long* pdwError) override {
        return m_runner.Release(pJob, pdwError);
    }
    bool AskToEnd(PROCJOB* pJob) override { return m_runner.AskToEnd(pJob); }
    bool End(PROCJOB* pJob, unsigned long* pdwError) override {
        return m_runner.End(pJob, pdwError);
    }
    bool HasEnded(PROCJOB* pJob) override { return m_runner.HasEnded(pJob); }
    bool PlaceLost(unsigned int nGroup) override { return m_runner.PlaceLost(nGroup); }
    TRYRESULT Collect(PROCJOB* pJob) override { return m_runner.Collect(pJob); }
    WAITRESULT Wait(const JOBLIST& work, const std::vector<PROCJOB*>& awaitingReady, bool bPausing,
                    long long nTimeoutNs) override {
        return m_runner.Wait(work, awaitingReady, bPausing, nTimeoutNs);
    }

private:
    IRunner& m_runner;
    CRunFolders& m_folders;
};
