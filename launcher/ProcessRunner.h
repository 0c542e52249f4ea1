// The real runner: each try is a solver run that the platform starts where it sends runs, with
// its standard handles on files of --output-dir where one is given.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Kernel.h"
#include "Runner.h"

/// The files of a run's folder that take its standard output and error, where --output-dir
/// does not send them elsewhere.
constexpr const char* kRunOutputName = "stdout.txt";
constexpr const char* kRunErrorName = "stderr.txt";

class CProcessRunner : public IRunner {
public:
    /// strOutputDir: where each run's output goes; empty: into the run's folder where it has
    /// one, else where the launcher's goes.
    explicit CProcessRunner(std::string strOutputDir);
    ~CProcessRunner() override;
    CProcessRunner(const CProcessRunner&) = delete;
    CProcessRunner& operator=(const CProcessRunner&) = delete;

    /// Allocates the wait array, once, for nRuns runs at once (and the interrupt and the
    /// starts in progress); false when memory runs out.
    bool ReserveWaitRoom(std::size_t nRuns);

    PREPARED Prepare(PROCJOB* pJob, unsigned long* pdwError) override;
    bool Release(PROCJOB* pJob, unsigned long* pdwError) override;
    bool AskToEnd(PROCJOB* pJob) override;
    bool End(PROCJOB* pJob, unsigned long* pdwError) override;
    bool HasEnded(PROCJOB* pJob) override;
    bool PlaceLost(unsigned int nGroup) override;
    TRYRESULT Collect(PROCJOB* pJob) override;
    WAITRESULT Wait(const JOBLIST& work, const std::vector<PROCJOB*>& awaitingReady, bool bPausing,
                    long long nTimeoutNs) override;

private:
    bool Create(PROCJOB* pJob, bool* pbHeld, unsigned long* pdwError);
    bool OpenRunStreams(const PROCJOB* pJob, HANDLE* ahStreams) const;

    struct FreeDeleter {
        void operator()(void* p) const;
    };
    std::string m_strOutputDir;
    std::unique_ptr<HANDLE, FreeDeleter> m_phWaitSet;  // the wait array
    std::size_t m_nWaitRoom = 0;
    std::vector<PROCJOB*> m_waitJobs;  // the try of each handle of the wait array
};
