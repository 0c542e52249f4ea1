// The run sequence: gather the inputs, prepare one job per run, schedule, summarise.
#include "RunMultiProc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "CollectedValues.h"
#include "Console.h"
#include "DryRunner.h"
#include "FailureLines.h"
#include "HostName.h"
#include "Interrupt.h"
#include "Interrupts.h"
#include "JobLogObserver.h"
#include "MemoryLimit.h"
#include "OutputDir.h"
#include "PathSeparator.h"
#include "ProcessRunner.h"
#include "ResultsObserver.h"
#include "RunCommand.h"
#include "RunControl.h"
#include "RunFolderRunner.h"
#include "RunFolders.h"
#include "SolverInput.h"
#include "StatusLine.h"
#include "Summary.h"
#include "SweepChecks.h"
#include "SweepPlan.h"
#include "Terminal.h"
#include "TextFile.h"
#include "Trace.h"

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
const char* const kWavelengthFileName = "wavelengths.txt";
const char* const kControlFileName = "velmor.ctr";
// The heap's own bookkeeping per block, and the command line's fields after the program name
// for a wavelength of ordinary size; both only feed the estimate below.
constexpr std::size_t kHeapBlockOverhead = 16;
constexpr std::size_t kTypicalArgumentsLength = 32;
// A table's values per run, for the same estimate.
constexpr std::size_t kTypicalParameters = 4;

// What one job holds until the run ends: its wavelength, its record and list node, and the
// copies of the program name and the command line; in a sweep of named parameters, a few of
// its values and its job-log Command too. A list whose jobs would need more than the machine
// has is refused before anything is allocated for it.
std::size_t MaxJobs(const CString& strProgram, const RUNSETTINGS& settings) {
    std::size_t nProgram = static_cast<std::size_t>(strProgram.GetLength()) + 1;
    std::size_t nArguments = kTypicalArgumentsLength;
    for (const std::string& strArg : settings.command) nArguments += strArg.size() + 1;
    // A run's folder: DIR, its bucket and its own name.
    const std::size_t nDirectory =
        settings.strRunDirs.empty() ? 0 : settings.strRunDirs.size() + kTypicalArgumentsLength;
    const bool bNamed = !settings.strSweepFile.empty() || !settings.grid.empty();
    const std::size_t nNamed =
        bNamed ? kTypicalParameters * (sizeof(std::string) + kHeapBlockOverhead) + nArguments : 0;
    const std::size_t nPerJob = sizeof(double) + sizeof(PROCJOB) + sizeof(JOBNODE) + nProgram +
                                nProgram + nArguments + nDirectory + nNamed +
                                5 * kHeapBlockOverhead;
    const std::uint64_t nJobs = PlatformMemoryLimit() / nPerJob;
    return nJobs > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(nJobs);
}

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

// The control file in the current directory; without a usable current directory it is looked
// up relative to it, never at the root of the drive.
CString ControlFilePath() {
    char szDirectory[kDirectoryBufferSize];
    const DWORD nDirectoryLength = GetCurrentDirectoryA(kDirectoryBufferSize, szDirectory);
    ASSERT(nDirectoryLength != 0);
    if (nDirectoryLength == 0 || nDirectoryLength >= kDirectoryBufferSize) return kControlFileName;
    const CString strExePath = szDirectory;
    return strExePath + CString(&PLATFORM_PATH_SEPARATOR, 1) + kControlFileName;
}

// Where each run's own values are read from for the results table: --collect-file in its folder
// (or, without one, the launcher's), else its standard output's file.
RESULTSCOLLECT CollectPlan(const RUNSETTINGS& settings, const CSweepPlan& plan) {
    RESULTSCOLLECT collect;
    if (settings.bCollect) {
        collect.eMode = RESULTSCOLLECT::LAST_LINE;
    } else if (!settings.strCollectRegex.empty()) {
        unsigned int nGroups = 0;
        std::string strError;
        if (CompileCollectRegex(settings.strCollectRegex, &collect.regex, &nGroups, &strError))
            collect.eMode = RESULTSCOLLECT::REGEX;
    }
    if (collect.eMode == RESULTSCOLLECT::NONE) return collect;
    collect.pathOf = [&settings, &plan](const PROCJOB& job) -> std::string {
        const std::string strFolder = job.pszDirectory != nullptr ? job.pszDirectory : "";
        if (!settings.strCollectFile.empty()) {
            const std::filesystem::path file = ExpandPlaceholders(
                settings.strCollectFile,
                plan.Placeholders(static_cast<std::size_t>(job.nIndex), strFolder));
            if (strFolder.empty() || file.is_absolute()) return file.string();
            return (std::filesystem::path(strFolder) / file).string();
        }
        if (!settings.strOutputDir.empty())
            return settings.strOutputDir + PLATFORM_PATH_SEPARATOR +
                   std::to_string(job.nIndex + 1) + ".out";
        return strFolder.empty() ? std::string()
                                 : strFolder + PLATFORM_PATH_SEPARATOR + kRunOutputName;
    };
    return collect;
}

// The names of the collected columns where they are known before the first run ends: those
// given, or one per group of the regex; empty for the words of a last line, as many as come.
std::vector<std::string> CollectedColumnNames(const RUNSETTINGS& settings) {
    std::vector<std::string> names = settings.collectNames;
    if (!names.empty() || settings.strCollectRegex.empty()) return names;
    std::regex regex;
    unsigned int nGroups = 0;
    std::string strError;
    CompileCollectRegex(settings.strCollectRegex, &regex, &nGroups, &strError);
    for (unsigned int i = 1; i <= nGroups; ++i) names.push_back("out" + std::to_string(i));
    return names;
}

// Every placeholder that reaches a run: in the command (the fixed solver's is the wavelength),
// the templates and the file values are collected from. A parameter that is none of them is
// most likely a misspelt one.
std::vector<std::string> UsedPlaceholders(const RUNSETTINGS& settings,
                                          const CRunFolders* pFolders) {
    std::vector<std::string> used;
    auto Add = [&used](const std::vector<std::string>& names) {
        used.insert(used.end(), names.begin(), names.end());
    };
    for (const std::string& strArg : settings.command) Add(PlaceholderNames(strArg));
    if (settings.command.empty()) used.emplace_back("wavelength");
    if (pFolders != nullptr) Add(pFolders->TemplatePlaceholderNames());
    Add(PlaceholderNames(settings.strCollectFile));
    return used;
}

}  // namespace

CRunMultiProc::CRunMultiProc()
    : m_nMaxProcs(0),
      m_nLaunchDelay(0),
      m_nPrepareFailures(0),
      m_nUnwrittenRuns(0),
      m_bListRefused(false),
      m_bFilesUnusable(false),
      m_bLogFailed(false) {}

CRunMultiProc::~CRunMultiProc() = default;

int CRunMultiProc::GetExitCode() const {
    if (m_result.nInterruptSignal != 0) return 128 + m_result.nInterruptSignal;
    if (m_bFilesUnusable) return 2;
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
    m_result = SWEEPRESULT{};
    m_nPrepareFailures = m_nUnwrittenRuns = 0;
    m_bFilesUnusable = m_bLogFailed = false;
    m_earlierRuns = CEarlierRuns();
    // From here on an interrupt stops the sweep instead of the program: no parameter file is
    // left half written, and no solver is left behind.
    const CInterruptScope interrupts;

    // Where the runs go decides how many go at once.
    const std::string strWhere = PlatformChooseWhereRunsGo(settings.bLocal, settings.bStepsPerRun);
    if (!strWhere.empty()) NoteOnStderr(strWhere);
    m_nMaxProcs = PlatformRunSlots(settings.nJobs);
    m_nLaunchDelay = kLaunchDelayMs;
    const CString strProgram = !settings.command.empty() ? settings.command[0].c_str()
                               : settings.bSecondSolver  ? "velmor_dubrak.exe"
                                                         : "velmor_tarsin.exe";

    CSweepPlan plan;
    switch (plan.Open(settings, kWavelengthFileName, MaxJobs(strProgram, settings))) {
        case CSweepPlan::PLAN_BAD:
            m_bFilesUnusable = true;
            return false;
        case CSweepPlan::PLAN_REFUSED:
            m_bListRefused = true;
            break;
        case CSweepPlan::PLAN_OK:
            break;
    }
    const unsigned int numTask = static_cast<unsigned int>(plan.GetCount());

    // The fixed solver always reads a control file; a command of the user's own may need none,
    // and without one nothing is rewritten or copied.
    const CString strControlFile = ControlFilePath();
    const bool bUseControlFile =
        settings.command.empty() || std::filesystem::exists(strControlFile.GetString());
    if (!CheckNamedSweep(settings, strControlFile.GetString(), bUseControlFile, &plan)) {
        m_bFilesUnusable = true;
        return false;
    }
    // Every run's folder gets the same files: read once, and a template that cannot be used
    // stops the sweep before any file is made.
    std::unique_ptr<CRunFolders> folders;
    if (!settings.strRunDirs.empty()) {
        folders = std::make_unique<CRunFolders>();
        std::string strError;
        if (!folders->Open(settings, strControlFile.GetString(), bUseControlFile, plan,
                           &strError)) {
            NoteOnStderr(strError);
            m_bFilesUnusable = true;
            return false;
        }
    }
    // Before any file is rewritten: an output directory or a log that cannot be used stops
    // the sweep unstarted.
    if (!OpenSweepFiles(settings, plan)) {
        m_bFilesUnusable = true;
        return false;
    }
    // No more runs go at once than there are jobs, whatever --jobs allows.
    CProcessRunner runner(settings.strOutputDir);
    if (!runner.ReserveWaitRoom(std::min(m_nMaxProcs, numTask))) {
        SayOnStdout("Not enough memory!");
        m_nPrepareFailures = numTask;
        return false;
    }

    JOBLIST todo = {};
    if (plan.IsNamed()) plan.NoteUnusedParameters(UsedPlaceholders(settings, folders.get()));
    const unsigned int nSkipped = PrepareJobs(settings, strProgram, strControlFile, bUseControlFile,
                                              plan, folders.get(), &todo);
    if (nSkipped != 0)
        NoteOnStderr(settings.strJobLog, std::to_string(nSkipped) + " of " +
                                             std::to_string(numTask) +
                                             " runs are done already; they do not run again");

    if (folders) {
        CRunFolderRunner folderRunner(runner, *folders);
        Schedule(settings, plan, numTask - nSkipped, &todo, &folderRunner);
    } else {
        Schedule(settings, plan, numTask - nSkipped, &todo, &runner);
    }
    m_jobLog.Close();
    m_results.Close();
    return true;
}

bool CRunMultiProc::OpenSweepFiles(const RUNSETTINGS& settings, const CSweepPlan& plan) {
    if (!settings.strOutputDir.empty() && !settings.bDryRun) {
        std::string strError;
        if (!PrepareOutputDir(settings.strOutputDir, &strError)) {
            NoteOnStderr(settings.strOutputDir, strError);
            return false;
        }
    }
    const bool bResume = settings.bResume || settings.bResumeFailed;
    if (!settings.strJobLog.empty()) {
        if (bResume && !m_earlierRuns.Read(settings.strJobLog, settings.bResumeFailed))
            return false;
        std::string strError;
        if (!settings.bDryRun && !m_jobLog.Open(settings.strJobLog, bResume, &strError)) {
            NoteOnStderr(settings.strJobLog, strError);
            return false;
        }
    }
    if (settings.strResults.empty() || settings.bDryRun) return true;
    // A resumed sweep adds its rows to those of the sweeps before it.
    const std::vector<std::string> collectNames = CollectedColumnNames(settings);
    const bool bCountKnown = !settings.bCollect || !collectNames.empty();
    std::string strError;
    if (!m_results.Open(settings.strResults, CResultsObserver::FixedColumns(plan), collectNames,
                        bCountKnown, bResume, &strError)) {
        NoteOnStderr(settings.strResults, strError);
        m_jobLog.Close();
        return false;
    }
    return true;
}

unsigned int CRunMultiProc::PrepareJobs(const RUNSETTINGS& settings, const CString& strProgram,
                                        const CString& strControlFile, bool bUseControlFile,
                                        const CSweepPlan& plan, const CRunFolders* pFolders,
                                        JOBLIST* pTodo) {
    const int numTask = static_cast<int>(plan.GetCount());
    // With folders of their own the sweep folder is only read: each run gets its own copy.
    // A dry run only reads too: it neither rewrites nor holds a file for writing.
    std::optional<CTextFile> fctr;
    if (pFolders == nullptr && bUseControlFile)
        fctr.emplace(strControlFile, settings.bDryRun ? kReadOnlyMode : kParameterFileMode);
    CString input_file;
    // A control file that opened but names nothing would otherwise only show as an empty
    // path in each job's message.
    if (fctr && !fctr->GetValue(0, TF_STRING, &input_file) && fctr->IsOpen() && numTask > 0 &&
        plan.WritesInput())
        NoteControlNamesNoInput(strControlFile.GetString());
    CSolverInput solverInput(input_file);
    const std::string strSolver = strProgram.GetString();

    unsigned int nSkipped = 0;
    for (int i = 0; i < numTask; ++i) {
        // An interrupt stops the preparing too; the file holds the last wavelength written.
        if (PlatformInterruptCount(nullptr) != 0) break;
        const std::size_t nRun = static_cast<std::size_t>(i);
        const std::string strDir = pFolders != nullptr ? pFolders->FolderOf(i + 1) : "";
        const PLACEHOLDERVALUES values = plan.Placeholders(nRun, strDir);
        const RUNCOMMAND command = settings.command.empty() ? SolverCommand(strSolver, values)
                                                            : UserCommand(settings.command, values);
        const std::string strLogCommand = plan.LogCommand(nRun, command.strCmdLine);

        // A run that an earlier sweep finished is neither prepared nor run again.
        if (m_earlierRuns.IsDone(i, strLogCommand.c_str())) {
            ++nSkipped;
            continue;
        }
        if (!settings.bDryRun && fctr && plan.WritesInput())
            solverInput.Prepare(
                [&plan, nRun](CTextFile& file) { return plan.WriteInputLines(file, nRun); });

        PROCJOB* pJob = CreateJob(settings.bHidden, command.strProgram.c_str(),
                                  command.strCmdLine.c_str(), nullptr, nullptr);
        if (pJob != nullptr) {
            pJob->nIndex = i;
            pJob->fWavelength = static_cast<float>(plan.GetWavelength(nRun));
        }
        if (pJob == nullptr || (!strDir.empty() && !SetJobDirectory(pJob, strDir.c_str())) ||
            (strLogCommand != command.strCmdLine &&
             !SetJobLogCommand(pJob, strLogCommand.c_str())) ||
            !JobListAdd(pTodo, pJob)) {
            DestroyJob(pJob);
            SayOnStdout("cannot prepare " + command.strCmdLine + ": not enough memory");
            ++m_nPrepareFailures;
        }
    }
    // The last wavelength is on the disk before the first solver starts.
    solverInput.Finish();
    m_nUnwrittenRuns = solverInput.GetWriteFailures();
    if (fctr && fctr->IsOpen()) fctr->Close();
    return nSkipped;
}

void CRunMultiProc::Schedule(const RUNSETTINGS& settings, const CSweepPlan& sweep,
                             unsigned int nRuns, JOBLIST* pTodo, IRunner* pRunner) {
    CSystemClock clock;
    CPlatformInterrupts interrupts;
    JOBLIST work = {}, done = {};
    SCHEDULEPLAN plan;
    plan.nRetries = settings.nRetries;
    plan.nTimeLimitNs = static_cast<long long>(settings.fTimeout * 1e9);
    plan.nInterruptGraceNs = GraceNs();
    if (settings.bDryRun) {
        // One at a time and without a pause: the lines come in the order of the starts.
        CDryRunner dryRunner(interrupts, sweep.IsNamed() ? &sweep : nullptr);
        CScheduler scheduler(plan, dryRunner, clock, interrupts);
        m_result = scheduler.Run(pTodo, &work, &done);
    } else {
        // Each place paces its own starts: nodes of an allocation start in parallel.
        plan.groups.clear();
        for (const unsigned int nSlots : PlatformRunPlaces(m_nMaxProcs))
            plan.groups.push_back(
                SLOTGROUP{nSlots, static_cast<long long>(m_nLaunchDelay) * 1'000'000});
        CScheduler scheduler(plan, *pRunner, clock, interrupts);
        CFailureLines failureLines(settings.fTimeout);
        CJobLogObserver jobLog(m_jobLog, settings.strJobLog,
                               settings.strJobLog.empty() ? std::string() : PlatformHostName());
        std::unique_ptr<CResultsObserver> results;
        if (m_results.IsOpen())
            results = std::make_unique<CResultsObserver>(m_results, settings.strResults, sweep,
                                                         PlatformHostName(),
                                                         CollectPlan(settings, sweep));
        std::unique_ptr<CStatusLine> statusLine;
        if (settings.bProgress) {
            // In place only where no solver writes into the same terminal: its lines would be
            // drawn over. Otherwise a line each time a run ends.
            const bool bRunsWriteHere = PlatformRunsShareTerminal() && !settings.bHidden &&
                                        settings.strOutputDir.empty() &&
                                        settings.strRunDirs.empty();
            statusLine =
                std::make_unique<CStatusLine>(stderr, PlatformStderrIsTerminal() && !bRunsWriteHere,
                                              PlatformStderrColumns(), m_nPrepareFailures);
        }
        CSummary summary(SUMMARYCOUNTS{nRuns, m_nPrepareFailures, m_nUnwrittenRuns});
        scheduler.AddObserver(&failureLines);
        scheduler.AddObserver(&jobLog);
        if (results) scheduler.AddObserver(results.get());
        if (statusLine) scheduler.AddObserver(statusLine.get());
        scheduler.AddObserver(&summary);
        m_result = scheduler.Run(pTodo, &work, &done);
        PlatformFinishRuns();
        m_bLogFailed = jobLog.Failed() || (results && results->Failed());
    }
    DestroyJobList(&done);
    DestroyJobList(pTodo);
}
