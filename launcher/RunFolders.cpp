// Each run's folder of its own.
//
// What goes into a folder is read once, before the first run: the control and input files'
// stores (each run's copy is the store with its own value, written by CTextFile), the list of
// files to stage, and the templates. A folder is made under a name of its own and renamed into
// place once whole, so that a folder under a run's name is never half made; a try's copies are
// not flushed, since a run whose folder was lost with a crash is simply run again.
#include "RunFolders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "Console.h"
#include "ErrorText.h"
#include "FileStaging.h"
#include "RunCommand.h"
#include "SolverInput.h"
#include "SweepPlan.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned int kReadOnlyMode = CFile::modeRead | CFile::typeText;
// Runs per bucket folder: 10^3, so that no folder holds more than a few thousand entries
// (a run's kept tries included).
constexpr unsigned int kBucketDigits = 3;
// Folder names are at least this wide, so that they keep their width (and their order) when a
// sweep grows.
constexpr unsigned int kMinDigits = 6;
const char* const kPartSuffix = ".part";
constexpr int kRenameAttempts = 40;
constexpr std::chrono::milliseconds kRenamePause(25);
const char* const kTrySuffix = ".try";

std::string FileExceptionText(const CFileException& error) {
    if (error.m_lOsError < 0) return "not enough memory";
    return PlatformErrorText(static_cast<unsigned long>(error.m_lOsError));
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// Whether a relative path stays inside the folder it is relative to.
bool StaysInside(const fs::path& path) {
    if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
    for (const fs::path& part : path.lexically_normal())
        if (part == "..") return false;
    return true;
}

bool WriteWhole(const std::string& strPath, const std::string& strText, std::string* pstrError) {
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) {
        *pstrError = "cannot write " + fs::path(strPath).filename().string() + ": " +
                     std::error_code(errno, std::generic_category()).message();
        return false;
    }
    const bool bWritten = std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size();
    const int nWriteError = errno;
    const bool bClosed = std::fclose(pFile) == 0;
    if (bWritten && bClosed) return true;
    *pstrError = "cannot write " + fs::path(strPath).filename().string() + ": " +
                 std::error_code(bWritten ? errno : nWriteError, std::generic_category()).message();
    std::remove(strPath.c_str());
    return false;
}

}  // namespace

CRunFolders::CRunFolders()
    : m_pPlan(nullptr),
      m_nDigits(kMinDigits),
      m_bCopyInputs(false),
      m_bInputUnreadable(false),
      m_bInputShort(false) {}

CRunFolders::~CRunFolders() = default;

bool CRunFolders::Open(const RUNSETTINGS& settings, const std::string& strControlFile,
                       bool bUseControlFile, const CSweepPlan& plan, std::string* pstrError) {
    m_pPlan = &plan;
    const unsigned long long nRuns = plan.GetCount();
    std::error_code error;
    m_strRoot = fs::absolute(settings.strRunDirs, error).lexically_normal().string();
    if (error) m_strRoot = settings.strRunDirs;
    // A trailing separator would double in every folder's name.
    while (m_strRoot.size() > 1 && (m_strRoot.back() == '/' || m_strRoot.back() == '\\') &&
           fs::path(m_strRoot).relative_path() != fs::path())
        m_strRoot.pop_back();
    m_bCopyInputs = settings.bCopyInputs;
    m_strControlName = fs::path(strControlFile).filename().string();
    m_nDigits = kMinDigits;
    for (unsigned long long n = 1000000; n <= nRuns; n *= 10) ++m_nDigits;

    if (!ReadTemplates(settings, plan, pstrError)) return false;

    if (bUseControlFile) {
        m_pControl = std::make_unique<CTextFile>(strControlFile.c_str(), kReadOnlyMode);
        CString strInput;
        if (m_pControl->GetValue(0, TF_STRING, &strInput)) {
            const fs::path input(strInput.GetString());
            // The copy goes to the same place in the run's folder, named as the control file
            // names it, or to its top where the original lies outside the sweep folder; the
            // control file's copy names it.
            m_strInputName =
                StaysInside(input) ? std::string(strInput.GetString()) : input.filename().string();
            const CString strCopyName(m_strInputName.c_str());
            m_pControl->SetValue(0, TF_STRING, &strCopyName);
            m_strInputSource = strInput.GetString();
            m_pInput = std::make_unique<CTextFile>(strInput.GetString(), kReadOnlyMode);
            m_bInputUnreadable = !m_pInput->CanWriteBack();
            // CTextFile's report ends no line: the next message starts one of its own.
            if (m_bInputUnreadable) SayOnStdout("");
            m_bInputShort = !m_bInputUnreadable && plan.WritesWavelengthLine() &&
                            m_pInput->GetLineCount() <= kSolverInputWavelengthLine;
            if (m_bInputShort) NoteInputTooShort(strInput.GetString());
            // Only the stores are used from here on: nothing is ever written back to them.
            m_pInput->Close();
        } else if (m_pControl->IsOpen()) {
            NoteControlNamesNoInput(strControlFile);
        }
        // A control file that could not be read has no copy: an empty one would only hide it.
        if (!m_pControl->CanWriteBack()) {
            SayOnStdout("");
            m_pControl.reset();
        }
        if (m_pControl && m_pControl->IsOpen()) m_pControl->Close();
    }
    // One name, one file: the control and input files' copies would overwrite a template's.
    for (const TEMPLATEFILE& file : m_templates)
        if ((m_pControl && file.strName == m_strControlName) ||
            (m_pInput && fs::path(file.strName) == fs::path(m_strInputName).lexically_normal())) {
            *pstrError = file.strName +
                         ": each run's folder gets a copy of its own of this "
                         "file already; it cannot be a template too";
            return false;
        }
    FindStagedFiles(settings, strControlFile);
    return true;
}

bool CRunFolders::ReadTemplates(const RUNSETTINGS& settings, const CSweepPlan& plan,
                                std::string* pstrError) {
    m_templates.clear();
    for (const std::string& strPath : settings.templates) {
        std::error_code typeError;
        if (!fs::is_regular_file(strPath, typeError)) {
            *pstrError =
                strPath + ": cannot read the template: " +
                (fs::exists(strPath, typeError) ? std::string("it is no regular file")
                                                : std::string("No such file or directory"));
            return false;
        }
        std::ifstream in(strPath, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        if (!in || (in.bad())) {
            *pstrError = strPath + ": cannot read the template: " +
                         std::error_code(errno, std::generic_category()).message();
            return false;
        }
        TEMPLATEFILE file{fs::path(strPath).filename().string(), text.str()};
        std::string strError;
        int nLine = 0;
        if (!CheckPlaceholders(file.strText, true, plan.GetPlaceholderNames(), &strError, &nLine)) {
            *pstrError = strPath + ": line " + std::to_string(nLine) + ": " + strError;
            return false;
        }
        for (const TEMPLATEFILE& other : m_templates)
            if (other.strName == file.strName) {
                *pstrError = strPath + ": another template has the same name";
                return false;
            }
        m_templates.push_back(std::move(file));
    }
    return true;
}

void CRunFolders::FindStagedFiles(const RUNSETTINGS& settings, const std::string& strControlFile) {
    m_staged.clear();
    // What the launcher reads or writes itself, or fills in for each run, is not staged.
    std::vector<fs::path> notStaged = {strControlFile};
    if (!m_strInputSource.empty()) notStaged.emplace_back(m_strInputSource);
    if (!settings.strJobLog.empty()) notStaged.emplace_back(settings.strJobLog);
    for (const std::string& strTemplate : settings.templates) notStaged.emplace_back(strTemplate);
    std::error_code error;
    const fs::path here = fs::current_path(error);
    if (error) return;
    for (fs::directory_iterator it(here, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code typeError;
        if (!fs::is_regular_file(it->status(typeError)) || typeError) continue;
        const std::string strName = path.filename().string();
        // The input file's copy takes its name, whatever file of the sweep folder has it.
        bool bSkip = fs::path(strName) == fs::path(m_strInputName).lexically_normal();
        for (const TEMPLATEFILE& file : m_templates) bSkip = bSkip || file.strName == strName;
        for (const fs::path& other : notStaged) bSkip = bSkip || SameFile(path, other);
        if (!bSkip) m_staged.push_back(STAGEDFILE{path.string(), strName});
    }
}

std::vector<std::string> CRunFolders::TemplatePlaceholderNames() const {
    std::vector<std::string> names;
    for (const TEMPLATEFILE& file : m_templates) {
        const std::vector<std::string> fileNames = PlaceholderNames(file.strText);
        names.insert(names.end(), fileNames.begin(), fileNames.end());
    }
    return names;
}

std::string CRunFolders::FolderOf(unsigned int nSeq) const {
    std::string strDigits = std::to_string(nSeq);
    if (strDigits.size() < m_nDigits) strDigits.insert(0, m_nDigits - strDigits.size(), '0');
    const std::string strBucket = strDigits.substr(0, strDigits.size() - kBucketDigits);
    return (fs::path(m_strRoot) / strBucket / strDigits).string();
}

bool CRunFolders::MoveAside(const std::string& strFolder, std::string* pstrError) const {
    std::error_code error;
    for (unsigned int nTry = 1;; ++nTry) {
        const std::string strAside = strFolder + kTrySuffix + std::to_string(nTry);
        if (fs::exists(strAside, error)) continue;
        // On Windows a folder stays in use for a moment after the process that worked in it
        // has ended (Wine shows it at once), and a virus scanner may hold a file of it: the
        // rename is tried again for a while before the try is given up.
        for (int nAttempt = 0; nAttempt < kRenameAttempts; ++nAttempt) {
            if (nAttempt != 0) std::this_thread::sleep_for(kRenamePause);
            fs::rename(strFolder, strAside, error);
            if (!error) return true;
        }
        *pstrError = "cannot keep the earlier try's folder: " + error.message();
        return false;
    }
}

bool CRunFolders::Make(const PROCJOB& job, std::string* pstrError) {
    const std::string strFolder = job.pszDirectory;
    const std::size_t nRun = static_cast<std::size_t>(job.nIndex);
    const PLACEHOLDERVALUES values = m_pPlan->Placeholders(nRun, strFolder);
    const std::string strPart = strFolder + kPartSuffix;
    std::error_code error;
    fs::create_directories(fs::path(strFolder).parent_path(), error);
    if (error) {
        *pstrError = "cannot make its folder: " + error.message();
        return false;
    }
    if (fs::exists(strFolder, error) && !MoveAside(strFolder, pstrError)) return false;
    // A folder half made by a launcher that was killed holds nothing a solver wrote.
    fs::remove_all(strPart, error);
    if (!fs::create_directory(strPart, error)) {
        *pstrError = "cannot make its folder: " + error.message();
        return false;
    }
    if (Fill(strPart, nRun, values, pstrError)) {
        fs::rename(strPart, strFolder, error);
        if (!error) return true;
        *pstrError = "cannot make its folder: " + error.message();
    }
    std::error_code ignored;
    fs::remove_all(strPart, ignored);
    return false;
}

bool CRunFolders::Fill(const std::string& strFolder, std::size_t nRun,
                       const PLACEHOLDERVALUES& values, std::string* pstrError) {
    const fs::path folder(strFolder);
    for (const STAGEDFILE& file : m_staged) {
        const std::string strPath = (folder / file.strName).string();
        std::string strError;
        const bool bStaged = m_bCopyInputs
                                 ? PlatformStageCopy(file.strSource, strPath, &strError)
                                 : PlatformStageLink(file.strSource, strPath, nullptr, &strError);
        if (!bStaged) {
            *pstrError = "cannot stage " + file.strName + ": " + strError;
            return false;
        }
    }
    for (const TEMPLATEFILE& file : m_templates)
        if (!WriteWhole((folder / file.strName).string(), ExpandPlaceholders(file.strText, values),
                        pstrError))
            return false;
    if (m_pControl == nullptr) return true;
    CFileException error;
    const fs::path control = folder / m_strControlName;
    if (!m_pControl->WriteCopy(control.string().c_str(), &error)) {
        *pstrError =
            "cannot write " + control.filename().string() + ": " + FileExceptionText(error);
        return false;
    }
    if (m_pInput == nullptr) return true;
    if (m_bInputUnreadable) {
        *pstrError = "the solver input file could not be read";
        return false;
    }
    // Each line beyond the store's end was either refused before the sweep or noted once.
    m_pPlan->WriteInputLines(*m_pInput, nRun);
    const fs::path input = folder / m_strInputName;
    if (input.has_parent_path() && input.parent_path() != folder) {
        std::error_code dirError;
        fs::create_directories(input.parent_path(), dirError);
        if (dirError) {
            *pstrError = "cannot make the folder of " + m_strInputName + ": " + dirError.message();
            return false;
        }
    }
    if (!m_pInput->WriteCopy(input.string().c_str(), &error)) {
        *pstrError = "cannot write " + m_strInputName + ": " + FileExceptionText(error);
        return false;
    }
    return true;
}
