// The run sequence: gather the inputs, prepare one job per wavelength, run the jobs.
#include "RunMultiProc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Allocation.h"
#include "CString.h"
#include "Cluster.h"
#include "Interrupt.h"
#include "Note.h"
#include "OutputDir.h"
#include "Processors.h"
#include "SolverInput.h"
#include "Terminal.h"
#include "TextFile.h"
#include "Trace.h"
#include "WavelengthList.h"

namespace {

// Read-write text mode without sharing: no one else touches the file while we hold it.
constexpr unsigned int kParameterFileMode = CFile::modeReadWrite | CFile::typeText;
constexpr unsigned int kReadOnlyMode = CFile::modeRead | CFile::typeText;
constexpr DWORD kDirectoryBufferSize = 261;
constexpr int kLaunchDelayMs = 50;
// How long an interrupted run may take to end after it was asked to. Tests shorten it through
// the environment; it is no option of the program.
constexpr long long kInterruptGraceMs = 10'000;
const char* const kGraceVariable = "RUNMULTIPROC_TEST_GRACE_MS";
// The wait array keeps this much room beyond the process limit.
constexpr unsigned int kWaitArraySpare = 25;
const char* const kWavelengthFileName = "wavelengths.txt";
const char* const kControlFileName = "velmor.ctr";
// The heap's own bookkeeping per block, and the command line's fields after the program name
// for a wavelength of ordinary size; both only feed the estimate below.
constexpr std::size_t kHeapBlockOverhead = 16;
constexpr std::size_t kTypicalArgumentsLength = 32;

// What one job holds until the run ends: its wavelength, its record and list node, and the
// copies of the program name and the command line. A list whose jobs would need more than
// the machine has is refused before anything is allocated for it.
std::size_t MaxJobs(const CString& strProgram) {
    const std::size_t nProgram = static_cast<std::size_t>(strProgram.GetLength()) + 1;
    const std::size_t nPerJob = sizeof(double) + sizeof(PROCJOB) + sizeof(JOBNODE) + nProgram +
                                nProgram + kTypicalArgumentsLength + 4 * kHeapBlockOverhead;
    const std::uint64_t nJobs = PlatformMemoryLimit() / nPerJob;
    return nJobs > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(nJobs);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

void DestroyJobList(JOBLIST* pList) {
    while (pList->pHead != nullptr) DestroyJob(JobListRemove(pList, pList->pHead));
}

long long GraceNs() {
    long long nMs = kInterruptGraceMs;
    if (const char* pszValue = std::getenv(kGraceVariable)) {
        char* pszEnd = nullptr;
        const long long nValue = std::strtoll(pszValue, &pszEnd, 10);
        if (*pszValue != '\0' && *pszEnd == '\0' && nValue >= 0) nMs = nValue;
    }
    return nMs * 1'000'000;
}

// Interrupts are caught while the object lives: the sweep then ends its runs itself.
struct CInterruptScope {
    CInterruptScope() { PlatformCatchInterrupts(); }
    ~CInterruptScope() { PlatformReleaseInterrupts(); }
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;
};

}  // namespace

CRunMultiProc::CRunMultiProc()
    : m_nMaxProcs(0),
      m_nLaunchDelay(0),
      m_nStartFailures(0),
      m_nRunFailures(0),
      m_bListRefused(false),
      m_nUnwrittenRuns(0),
      m_nRetries(0),
      m_fTimeout(0.0),
      m_bLogUnusable(false),
      m_bLogFailed(false),
      m_bResumeFailedOnly(false),
      m_bOutputDirUnusable(false),
      m_nGraceNs(0),
      m_nInterruptSignal(0),
      m_nInterruptsSeen(0),
      m_nRunsStopped(0),
      m_nRunsBegun(0),
      m_bProgressInPlace(false),
      m_nSweepStartNs(0),
      m_nNextRedrawNs(0),
      m_nRunsTotal(0),
      m_nRunsDone(0),
      m_nTriesEndedMs(0),
      m_nTriesEnded(0) {}

CRunMultiProc::~CRunMultiProc() = default;

int CRunMultiProc::GetExitCode() const {
    if (m_nInterruptSignal != 0) return 128 + m_nInterruptSignal;
    if (m_bLogUnusable || m_bOutputDirUnusable) return 2;
    const bool bFailed =
        m_bListRefused || m_bLogFailed || GetFailedRuns() != 0 || m_nUnwrittenRuns != 0;
    return bFailed ? 1 : 0;
}

bool CRunMultiProc::Run(bool bSecondSolver, bool bHideWindows) {
    RUNSETTINGS settings;
    settings.bSecondSolver = bSecondSolver;
    settings.bHidden = bHideWindows;
    return Run(settings);
}

bool CRunMultiProc::Run(const RUNSETTINGS& settings) {
    m_nStartFailures = 0;
    m_nRunFailures = 0;
    m_nUnwrittenRuns = 0;
    m_bLogUnusable = false;
    m_bLogFailed = false;
    m_nRetries = settings.nRetries;
    m_fTimeout = settings.fTimeout;
    m_strJobLogPath = settings.strJobLog;
    m_mapEarlierRuns.clear();
    m_strOutputDir = settings.strOutputDir;
    m_bOutputDirUnusable = false;
    m_nGraceNs = GraceNs();
    m_nInterruptSignal = 0;
    m_nInterruptsSeen = 0;
    m_nRunsStopped = 0;
    m_nRunsBegun = 0;
    m_nRunsDone = 0;
    m_nTriesEndedMs = 0;
    m_nTriesEnded = 0;
    m_nNextRedrawNs = 0;
    m_pProgress.reset();
    m_bProgressInPlace = false;
    if (settings.bProgress) {
        // In place only where no solver writes into the same terminal: its lines would be
        // drawn over. Otherwise a line each time a run ends.
        const bool bRunsWriteHere =
            PlatformRunsShareTerminal() && !settings.bHidden && settings.strOutputDir.empty();
        m_bProgressInPlace = PlatformStderrIsTerminal() && !bRunsWriteHere;
        m_pProgress =
            std::make_unique<CProgress>(stderr, m_bProgressInPlace, PlatformStderrColumns());
    }
    // From here on an interrupt stops the sweep instead of the program: no parameter file is
    // left half written, and no solver is left behind.
    const CInterruptScope interrupts;

    // Inside a Slurm allocation the runs become job steps, and the machine is the allocation.
    const std::string strWhere = PlatformChooseWhereRunsGo(settings.bLocal);
    if (!strWhere.empty()) NoteOnStderr(strWhere);
    // An allocation holds no more than its own count, whatever --jobs asks for.
    const unsigned int nSlots = settings.nJobs != 0 ? settings.nJobs : PlatformProcessorCount();
    m_nMaxProcs = std::min(nSlots, PlatformMostRunsAtOnce());
    m_nMaxProcs = std::max(m_nMaxProcs, 1u);

    const CString m_pathFortranProgFile =
        settings.bSecondSolver ? "velmor_dubrak.exe" : "velmor_tarsin.exe";

    CWavelengthList wavelengths;
    m_bListRefused = !wavelengths.Read(kWavelengthFileName, MaxJobs(m_pathFortranProgFile));
    const int numTask = wavelengths.GetCount();

    // Before any file is rewritten: an output directory or a log that cannot be used stops
    // the sweep unstarted.
    if (!m_strOutputDir.empty() && !settings.bDryRun) {
        std::string strError;
        if (!PrepareOutputDir(m_strOutputDir, &strError)) {
            NoteOnStderr(m_strOutputDir, strError);
            m_bOutputDirUnusable = true;
            return false;
        }
    }
    if (!m_strJobLogPath.empty()) {
        m_strHost = PlatformHostName();
        if (!OpenJobLog(settings)) {
            m_bLogUnusable = true;
            return false;
        }
    }

    JOBLIST todo = {}, work = {}, done = {};

    m_nLaunchDelay = kLaunchDelayMs;

    // No more runs go at once than there are jobs, whatever --jobs allows.
    const std::size_t nWaitRoom =
        std::min<std::size_t>(m_nMaxProcs, static_cast<std::size_t>(std::max(numTask, 0))) +
        kWaitArraySpare;
    std::unique_ptr<HANDLE, FreeDeleter> waitArray(
        static_cast<HANDLE*>(launcher::AllocateZeroed(nWaitRoom, sizeof(HANDLE))));
    if (!waitArray) {
        std::printf("Not enough memory!\n");
        std::fflush(stdout);
        m_nStartFailures = static_cast<unsigned int>(numTask);
        return false;
    }

    // Without a usable current directory the control file is looked up relative to
    // it, never at the root of the drive.
    CString m_strExePath;
    CString m_pathMainCtrFile = kControlFileName;
    char szDirectory[kDirectoryBufferSize];
    const DWORD nDirectoryLength = GetCurrentDirectoryA(kDirectoryBufferSize, szDirectory);
    ASSERT(nDirectoryLength != 0);
    if (nDirectoryLength != 0 && nDirectoryLength < kDirectoryBufferSize) {
        m_strExePath = szDirectory;
        m_pathMainCtrFile = m_strExePath + CString(&PLATFORM_PATH_SEPARATOR, 1) + kControlFileName;
    }

    // A dry run only reads: it neither rewrites nor holds a file for writing.
    CTextFile fctr(m_pathMainCtrFile, settings.bDryRun ? kReadOnlyMode : kParameterFileMode);
    CString input_file;
    // A control file that opened but names nothing would otherwise only show as an empty
    // path in each job's message.
    if (!fctr.GetValue(0, TF_STRING, &input_file) && fctr.IsOpen() && numTask > 0)
        NoteOnStderr(m_pathMainCtrFile.GetString(),
                     "its first line names no solver input file in single quotes; "
                     "no wavelength is written");
    CSolverInput solverInput(input_file);

    unsigned int nJobs = 0, nSkipped = 0;
    for (int i = 0; i < numTask; ++i) {
        // An interrupt stops the preparing too; the file holds the last wavelength written.
        if (PlatformInterruptCount(nullptr) != 0) break;
        double flWvl = wavelengths.GetAt(i);
        CString strCmdLine;
        strCmdLine.Format("%f %d %d", flWvl, 0, i - numTask);
        strCmdLine = m_pathFortranProgFile + " " + strCmdLine;

        // A run that an earlier sweep finished is neither prepared nor run again.
        if (AlreadyDone(i, strCmdLine.GetString())) {
            ++nSkipped;
            continue;
        }
        if (!settings.bDryRun) solverInput.Prepare(flWvl);

        PROCJOB* pJob =
            CreateJob(settings.bHidden, m_pathFortranProgFile, strCmdLine, nullptr, nullptr);
        if (pJob != nullptr) {
            pJob->nIndex = i;
            pJob->fWavelength = static_cast<float>(flWvl);
        }
        if (pJob == nullptr || !JobListAdd(&todo, pJob)) {
            DestroyJob(pJob);
            std::printf("cannot prepare %s: not enough memory\n", strCmdLine.GetString());
            std::fflush(stdout);
            ++m_nStartFailures;
            continue;
        }
        ++nJobs;
    }

    // The last wavelength is on the disk before the first solver starts.
    solverInput.Finish();
    m_nUnwrittenRuns = solverInput.GetWriteFailures();
    if (fctr.IsOpen()) fctr.Close();
    if (nSkipped != 0)
        NoteOnStderr(m_strJobLogPath, std::to_string(nSkipped) + " of " + std::to_string(numTask) +
                                          " runs are done already; they do not run again");

    if (settings.bDryRun) {
        // An interrupted dry run printing part of the list would pass for the whole of it.
        int nSignal = 0;
        if (PlatformInterruptCount(&nSignal) != 0) {
            m_nInterruptSignal = nSignal;
            DestroyJobList(&todo);
            return true;
        }
        // The todo list is a stack: from its head is the order in which the runs would start.
        for (JOBNODE* pNode = todo.pHead; pNode != nullptr; pNode = pNode->pNext)
            std::printf("%s\n", pNode->pJob->pszCmdLine);
        std::fflush(stdout);
        DestroyJobList(&todo);
        return true;
    }

    Schedule(&todo, &work, &done, nJobs, waitArray.get());

    DestroyJobList(&done);
    DestroyJobList(&todo);
    m_jobLog.Close();
    if (m_nInterruptSignal != 0) {
        std::printf("interrupted: %u runs stopped, %u not started\n", m_nRunsStopped,
                    static_cast<unsigned int>(numTask) - nSkipped - m_nRunsBegun);
        std::fflush(stdout);
    } else if (GetFailedRuns() != 0) {
        std::printf("%u of %u runs failed\n", GetFailedRuns(),
                    static_cast<unsigned int>(numTask) - nSkipped);
        std::fflush(stdout);
    }
    if (m_nUnwrittenRuns != 0) {
        std::printf("the solver input file could not be written for %u runs\n", m_nUnwrittenRuns);
        std::fflush(stdout);
    }
    return true;
}
