// Each run's folder of its own under --run-dirs: its name, and making it for a try with the
// run's own copies of the control file and of the solver input file (holding its wavelength),
// the sweep folder's other files staged into it and the templates filled in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "JobList.h"
#include "Placeholders.h"
#include "RunSettings.h"
#include "TextFile.h"

class CSweepPlan;

class CRunFolders {
public:
    CRunFolders();
    ~CRunFolders();
    CRunFolders(const CRunFolders&) = delete;
    CRunFolders& operator=(const CRunFolders&) = delete;

    /// Reads once what every run's folder gets: the control file strControlFile (with
    /// bUseControlFile), the solver input file it names, the regular files at the
    /// top of the sweep folder and the templates. The number of runs sets how wide the folder
    /// names are. False with *pstrError (one line, the file named first) when a template cannot
    /// be used: the sweep cannot start. A control or input file that cannot be read is reported as
    /// CTextFile reports it; each run then fails when it is prepared.
    bool Open(const RUNSETTINGS& settings, const std::string& strControlFile, bool bUseControlFile,
              const CSweepPlan& plan, std::string* pstrError);

    /// The names of the templates' placeholders, for the note on parameters that go nowhere.
    std::vector<std::string> TemplatePlaceholderNames() const;

    /// The folder of run nSeq (from 1), an absolute path: DIR/<bucket>/<Seq>, zero-padded so
    /// that names sort in Seq order and no bucket holds more than a thousand runs.
    std::string FolderOf(unsigned int nSeq) const;

    /// Makes the folder of the job's try (its pszDirectory, for its values): a folder of an
    /// earlier try there (of this sweep or an earlier one) is kept beside it as "<Seq>.try<K>"; the
    /// new one is made under another name and takes its own only once whole. False with
    /// *pstrError (one line); nothing of the new folder is left then.
    bool Make(const PROCJOB& job, std::string* pstrError);

private:
    struct STAGEDFILE {
        std::string strSource;  // absolute
        std::string strName;    // its name in the run's folder
    };
    struct TEMPLATEFILE {
        std::string strName;  // its name in the run's folder
        std::string strText;
    };

    bool ReadTemplates(const RUNSETTINGS& settings, const CSweepPlan& plan, std::string* pstrError);
    void FindStagedFiles(const RUNSETTINGS& settings, const std::string& strControlFile);
    bool Fill(const std::string& strFolder, std::size_t nRun, const PLACEHOLDERVALUES& values,
              std::string* pstrError);
    bool MoveAside(const std::string& strFolder, std::string* pstrError) const;

    const CSweepPlan* m_pPlan;
    std::string m_strRoot;                  // DIR, absolute
    unsigned int m_nDigits;                 // of a run's folder name
    bool m_bCopyInputs;                     // stage copies instead of links
    std::unique_ptr<CTextFile> m_pControl;  // loaded and closed: only its store is used
    std::unique_ptr<CTextFile> m_pInput;    // the same; null without a control file
    bool m_bInputUnreadable;       // the control file names an input file that did not load
    bool m_bInputShort;            // too short for the wavelength's line: it is not written
    std::string m_strControlName;  // the control file's copy in the run's folder
    std::string m_strInputSource;  // the input file as the control file names it
    std::string m_strInputName;    // the input file's copy, relative to the run's folder
    std::vector<STAGEDFILE> m_staged;
    std::vector<TEMPLATEFILE> m_templates;
};
