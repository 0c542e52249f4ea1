// The runs of a sweep and where their values go.
#include "SweepPlan.h"

#include <locale>
#include <sstream>

#include "CommandLineText.h"
#include "Console.h"
#include "RunCommand.h"
#include "SolverInput.h"
#include "SweepTable.h"

namespace {

// Holds a sweep's runs and routes each run's values to placeholders, input file lines and the job
// log. Open comes first: it fills either the wavelength list or a table, and whether m_pTable is
// null then tells the other methods which of the two to read. Open also builds m_lines, which the
// methods concerned with the solver input file walk. SetShownParameters has to come between Open
// and LogCommand, because Open marks every table parameter as shown.
const char* const kWavelengthName = "wavelength";

// The text of a line up to its first blank is its value, as CTextFile's own rewrite cuts it.
void SetLeadingText(CTextFile& file, int nLine, const std::string& strValue) {
    CString strLine;
    file.GetLine(nLine, strLine);
    // With the value 0.7, the line "0.5 ! radius" becomes "0.7 ! radius". Without a blank the tail
    // is empty and the whole line is replaced; with a blank in front, the whole old line stays
    // behind the value.
    const int nBlank = strLine.FindOneOf(" \t\r\n");
    const CString strTail = nBlank < 0 ? CString() : strLine.Mid(nBlank);
    file.SetLine(nLine, CString(strValue.c_str()) + strTail);
}

}  // namespace

CSweepPlan::CSweepPlan() : m_listNames{kWavelengthName}, m_nWavelengthParam(-1) {}

// Defined here because the header only declares CSweepTable, and unique_ptr needs the complete
// type to delete it.
CSweepPlan::~CSweepPlan() = default;

CSweepPlan::OPENED CSweepPlan::Open(const RUNSETTINGS& settings, const char* pszListFile,
                                    std::size_t nMaxRuns) {
    m_lines.clear();
    m_pTable.reset();
    if (settings.strSweepFile.empty() && settings.grid.empty()) {
        m_strSource = pszListFile;
        if (!m_wavelengths.Read(pszListFile, nMaxRuns)) return PLAN_REFUSED;
        // Parameter -1 sends WriteInputLines to the list instead of a table, which is null on this
        // path. The entry is added only after a good read, so a refused list leaves no lines to
        // write.
        m_lines.push_back(INPUTLINE{kSolverInputWavelengthLine, -1, false});
        return PLAN_OK;
    }
    // The table is filled in a local and moved into the member only on success, so IsNamed stays
    // false after a failed read.
    auto pTable = std::make_unique<CSweepTable>();
    std::string strError;
    const SWEEPREAD read = settings.strSweepFile.empty()
                               ? pTable->FromGrid(settings.grid, settings.bZip, nMaxRuns, &strError)
                               : pTable->Read(settings.strSweepFile, nMaxRuns, &strError);
    m_strSource = settings.strSweepFile.empty() ? "--grid" : settings.strSweepFile;
    // Too many runs is reported on standard output and refused; any other failure goes to standard
    // error as a bad plan.
    if (read == SWEEP_TOO_MANY) {
        SayOnStdout(strError);
        return PLAN_REFUSED;
    }
    if (read != SWEEP_OK) {
        NoteOnStderr(strError);
        return PLAN_BAD;
    }
    m_pTable = std::move(pTable);
    m_nWavelengthParam = m_pTable->FindName(kWavelengthName);
    bool bWavelengthLineTaken = false;
    for (const auto& line : settings.lines) {
        const int nParam = m_pTable->FindName(line.second);
        if (nParam < 0) {
            NoteOnStderr("--line " + std::to_string(line.first + 1) + "=" + line.second + ": " +
                         m_strSource + " has no parameter '" + line.second + "'");
            m_pTable.reset();
            return PLAN_BAD;
        }
        m_lines.push_back(INPUTLINE{line.first, nParam, true});
        bWavelengthLineTaken = bWavelengthLineTaken || line.first == kSolverInputWavelengthLine;
    }
    // The wavelength goes where it always went, unless a line of the user's takes its place.
    if (m_nWavelengthParam >= 0 && !bWavelengthLineTaken)
        m_lines.push_back(INPUTLINE{kSolverInputWavelengthLine, m_nWavelengthParam, false});
    m_shown.assign(m_pTable->GetNames().size(), true);
    return PLAN_OK;
}

std::size_t CSweepPlan::GetCount() const {
    if (m_pTable) return m_pTable->GetCount();
    // A negative list count becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    return static_cast<std::size_t>(m_wavelengths.GetCount() > 0 ? m_wavelengths.GetCount() : 0);
}

const std::vector<std::string>& CSweepPlan::GetNames() const {
    return m_pTable ? m_pTable->GetNames() : m_listNames;
}

std::string CSweepPlan::GetValue(std::size_t nRun, std::size_t nParam) const {
    if (m_pTable) return m_pTable->GetValue(nRun, nParam);
    return ShortestNumberText(m_wavelengths.GetAt(static_cast<int>(nRun)));
}

const std::vector<std::string>* CSweepPlan::GetPlaceholderNames() const {
    return m_pTable ? &m_pTable->GetNames() : nullptr;
}

PLACEHOLDERVALUES CSweepPlan::Placeholders(std::size_t nRun, const std::string& strDir) const {
    const int nCount = static_cast<int>(GetCount());
    if (!m_pTable)
        return RunPlaceholders(static_cast<int>(nRun), nCount,
                               m_wavelengths.GetAt(static_cast<int>(nRun)), strDir);
    // The 0.0 only fills the number's place: a table's wavelength is text and is set as strValue
    // below, so "0.50" keeps its last zero.
    PLACEHOLDERVALUES values = RunPlaceholders(static_cast<int>(nRun), nCount, 0.0, strDir);
    // Points into the table, so the returned values must not be used after the plan is destroyed
    // or opened again. The params filled next follow the same order as these names.
    values.pNames = &m_pTable->GetNames();
    values.params.reserve(values.pNames->size());
    for (std::size_t i = 0; i < values.pNames->size(); ++i)
        values.params.push_back(m_pTable->GetValue(nRun, i));
    values.strValue = m_nWavelengthParam >= 0
                          ? values.params[static_cast<std::size_t>(m_nWavelengthParam)]
                          : std::string();
    return values;
}

double CSweepPlan::GetWavelength(std::size_t nRun) const {
    if (!m_pTable) return m_wavelengths.GetAt(static_cast<int>(nRun));
    if (m_nWavelengthParam < 0) return 0.0;
    std::istringstream in(m_pTable->GetValue(nRun, static_cast<std::size_t>(m_nWavelengthParam)));
    // The classic locale keeps '.' as the decimal point whatever the global locale is. Only the
    // leading number is needed: "0.55 um" gives 0.55, while text that starts with no number gives
    // 0.
    in.imbue(std::locale::classic());
    double flValue = 0.0;
    in >> flValue;
    return in.fail() ? 0.0 : flValue;
}

bool CSweepPlan::WritesWavelengthLine() const {
    for (const INPUTLINE& line : m_lines)
        if (!line.bExplicit) return true;
    return false;
}

std::string CSweepPlan::CheckInputLines(const std::string& strInputFile, int nLineCount) const {
    for (const INPUTLINE& line : m_lines) {
        if (!line.bExplicit || line.nLine < nLineCount) continue;
        return "--line " + std::to_string(line.nLine + 1) + "=" +
               m_pTable->GetNames()[static_cast<std::size_t>(line.nParam)] + ": " + strInputFile +
               " has " + std::to_string(nLineCount) + (nLineCount == 1 ? " line" : " lines");
    }
    return std::string();
}

bool CSweepPlan::WriteInputLines(CTextFile& file, std::size_t nRun) const {
    bool bAllWritten = true;
    for (const INPUTLINE& line : m_lines) {
        // A line beyond the end is skipped and the rest are still written, but any skipped entry,
        // one from --line too, makes the result false. Entries for the same line are written in
        // order, so the last one's value ends up at its start.
        if (line.nLine >= file.GetLineCount()) {
            bAllWritten = false;
            continue;
        }
        if (line.nParam < 0) {
            double flWvl = m_wavelengths.GetAt(static_cast<int>(nRun));
            file.SetValue(line.nLine, TF_REAL, &flWvl);
        } else {
            SetLeadingText(file, line.nLine,
                           m_pTable->GetValue(nRun, static_cast<std::size_t>(line.nParam)));
        }
    }
    return bAllWritten;
}

void CSweepPlan::SetShownParameters(const std::vector<bool>& shown) { m_shown = shown; }

std::string CSweepPlan::LogCommand(std::size_t nRun, const std::string& strCmdLine) const {
    if (!m_pTable) return strCmdLine;
    std::string strCommand;
    const std::vector<std::string>& names = m_pTable->GetNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A parameter without a mark counts as not shown. With radius=2 unmarked and wavelength
        // marked, the result is the radius=2 argument, a blank and then strCmdLine.
        if (i < m_shown.size() && m_shown[i]) continue;
        strCommand += QuoteArgument(names[i] + "=" + m_pTable->GetValue(nRun, i));
        strCommand += ' ';
    }
    return strCommand + strCmdLine;
}

void CSweepPlan::NoteUnusedParameters(const std::vector<std::string>& used) const {
    if (!m_pTable) return;
    for (const std::string& strName : m_pTable->GetNames()) {
        bool bUsed = false;
        for (const std::string& strUsed : used) bUsed = bUsed || strUsed == strName;
        // A parameter that goes into an input line counts as used even when no placeholder names
        // it; entries with parameter -1 name none and are passed over.
        for (const INPUTLINE& line : m_lines)
            bUsed =
                bUsed || (line.nParam >= 0 &&
                          m_pTable->GetNames()[static_cast<std::size_t>(line.nParam)] == strName);
        if (!bUsed)
            NoteOnStderr(m_strSource, "'" + strName +
                                          "' goes into no placeholder and no line of the solver "
                                          "input file; it only labels the runs");
    }
}
