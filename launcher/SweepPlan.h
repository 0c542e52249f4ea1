// The runs of a sweep, wherever they come from: the wavelength list and its one value per run,
// or a table file (--sweep) or grid (--grid) of named parameters; and where a run's values go:
// its placeholders, the lines of its solver input file and the job log's Command.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Placeholders.h"
#include "RunSettings.h"
#include "SweepRuns.h"
#include "TextFile.h"
#include "WavelengthList.h"

class CSweepTable;

class CSweepPlan : public ISweepRuns {
public:
    enum OPENED {
        PLAN_OK,
        PLAN_BAD,      // a table, grid or --line that cannot be used, said on standard error
        PLAN_REFUSED,  // the wavelength list, or more runs than memory holds, said already
    };

    CSweepPlan();
    ~CSweepPlan() override;
    CSweepPlan(const CSweepPlan&) = delete;
    CSweepPlan& operator=(const CSweepPlan&) = delete;

    /// Reads the runs: the table of --sweep, the combinations of --grid, else the list file
    /// pszListFile as the wavelength list reads it. More than nMaxRuns runs are refused.
    OPENED Open(const RUNSETTINGS& settings, const char* pszListFile, std::size_t nMaxRuns);

    /// Whether the runs have named parameters (--sweep or --grid).
    bool IsNamed() const { return m_pTable != nullptr; }
    /// Where the runs came from, for messages: the table file, "--grid" or the list file.
    const std::string& GetSource() const { return m_strSource; }

    std::size_t GetCount() const override;
    const std::vector<std::string>& GetNames() const override;
    std::string GetValue(std::size_t nRun, std::size_t nParam) const override;

    /// The names a placeholder may take besides {index}, {seq} and {dir}: null for the
    /// wavelength list's {} and {wavelength}, for CheckPlaceholders.
    const std::vector<std::string>* GetPlaceholderNames() const;
    /// What run nRun's placeholders stand for; strDir is its folder (empty: none).
    PLACEHOLDERVALUES Placeholders(std::size_t nRun, const std::string& strDir) const;
    /// The run's wavelength as a number, for its job record: the list's, or the table's
    /// 'wavelength' value read as a number (0 when there is none).
    double GetWavelength(std::size_t nRun) const;

    /// Whether any run writes into the solver input file: the list's wavelength goes into its
    /// fifth line, a named sweep's 'wavelength' too unless --line says otherwise, and every
    /// --line.
    bool WritesInput() const { return !m_lines.empty(); }
    /// Whether a run's wavelength goes into the fifth line (no --line takes it).
    bool WritesWavelengthLine() const;
    /// The first --line that names a line beyond the file's nLineCount stored lines, e.g.
    /// "--line 9=radius: sweep.inp has 6 lines"; empty when every one fits.
    std::string CheckInputLines(const std::string& strInputFile, int nLineCount) const;
    /// Writes run nRun's values into the lines of file's store that take them, each at the
    /// start of its line as the wavelength is written. False when the wavelength's line is
    /// beyond the store's end (it is not written; the others are).
    bool WriteInputLines(CTextFile& file, std::size_t nRun) const;

    /// Makes a named sweep's Command in the job log show every parameter: those the command's
    /// placeholders do not show (shown[i] false) come first, as NAME=VALUE, so that a run whose
    /// values change is a new run on --resume. Call once before LogCommand.
    void SetShownParameters(const std::vector<bool>& shown);
    /// The job log's Command for run nRun with command line strCmdLine.
    std::string LogCommand(std::size_t nRun, const std::string& strCmdLine) const;
    /// The parameters in neither a placeholder nor a line of the input file, given the names of
    /// the placeholders that are used: a note for each, since it only labels the runs.
    void NoteUnusedParameters(const std::vector<std::string>& used) const;

private:
    struct INPUTLINE {
        int nLine;       // the stored line, from 0
        int nParam;      // the parameter it takes; -1: the list's wavelength
        bool bExplicit;  // named by --line
    };

    CWavelengthList m_wavelengths;
    std::unique_ptr<CSweepTable> m_pTable;
    std::string m_strSource;
    std::vector<std::string> m_listNames;  // the list's one parameter
    std::vector<INPUTLINE> m_lines;
    int m_nWavelengthParam;     // of the table; -1: none
    std::vector<bool> m_shown;  // of the table's parameters, by the command
};
