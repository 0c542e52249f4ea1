// The run sequence: gather the inputs, prepare one job per wavelength, run the jobs.
#include "RunMultiProc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Allocation.h"
#include "CString.h"
#include "TextFile.h"
#include "Trace.h"
#include "WavelengthList.h"

namespace {

// Read-write text mode without sharing: no one else touches the file while we hold it.
constexpr unsigned int kParameterFileMode = CFile::modeReadWrite | CFile::typeText;
constexpr DWORD kDirectoryBufferSize = 261;
constexpr int kLaunchDelayMs = 50;
// The wait array keeps this much room beyond the process limit.
constexpr unsigned int kWaitArraySpare = 25;
const char* const kWavelengthFileName = "wavelengths.txt";
const char* const kControlFileName = "velmor.ctr";

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

void DestroyJobList(JOBLIST* pList) {
    while (pList->pHead != nullptr) DestroyJob(JobListRemove(pList, pList->pHead));
}

}  // namespace

CRunMultiProc::CRunMultiProc() : m_nMaxProcs(0), m_nLaunchDelay(0), m_nStartFailures(0) {}

CRunMultiProc::~CRunMultiProc() = default;

bool CRunMultiProc::Run(bool bSecondSolver, bool bHideWindows) {
    m_nStartFailures = 0;

    SYSTEM_INFO sysinfo = {};
    GetSystemInfo(&sysinfo);
    // One wait covers every running process, so the wait's handle limit caps the count.
    m_nMaxProcs = std::min<unsigned int>(sysinfo.dwNumberOfProcessors, PlatformMaxWaitHandles());
    m_nMaxProcs = std::max(m_nMaxProcs, 1u);

    CWavelengthList wavelengths;
    wavelengths.Read(kWavelengthFileName);
    const int numTask = wavelengths.GetCount();

    const CString m_pathFortranProgFile = bSecondSolver ? "velmor_dubrak.exe" : "velmor_tarsin.exe";

    JOBLIST todo = {}, work = {}, done = {};

    m_nLaunchDelay = kLaunchDelayMs;

    std::unique_ptr<HANDLE, FreeDeleter> waitArray(static_cast<HANDLE*>(
        launcher::AllocateZeroed(m_nMaxProcs + kWaitArraySpare, sizeof(HANDLE))));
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

    CTextFile fctr(m_pathMainCtrFile, kParameterFileMode);
    CString input_file;
    fctr.GetValue(0, TF_STRING, &input_file);

    unsigned int nJobs = 0;
    for (int i = 0; i < numTask; ++i) {
        double flWvl = wavelengths.GetAt(i);
        CString strCmdLine;
        strCmdLine.Format("%f %d %d", flWvl, 0, i - numTask);
        strCmdLine = m_pathFortranProgFile + " " + strCmdLine;

        // Destroying finput at the end of the pass writes the wavelength back.
        CTextFile finput(input_file, kParameterFileMode);
        finput.SetValue(4, TF_REAL, &flWvl);

        PROCJOB* pJob =
            CreateJob(bHideWindows, m_pathFortranProgFile, strCmdLine, nullptr, nullptr);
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

    if (fctr.IsOpen()) fctr.Close();

    Schedule(&todo, &work, &done, nJobs, waitArray.get());

    DestroyJobList(&done);
    return true;
}
