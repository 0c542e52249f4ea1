// The results table file: its header, appending to an earlier sweep's, and its rows.
#include "ResultsTable.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <set>

#include "RecordFile.h"

namespace {

// How much of an existing file's first line is read to compare it with the header: far more
// than any sweep's header, so that a longer one is seen to differ.
constexpr std::size_t kMaxHeaderRead = 1 << 20;
// A column name quoted in a message is cut to this many characters: the message stays short.
constexpr std::size_t kMaxQuoted = 40;
const char kCollectPrefix[] = "out";

void SetError(std::string* pstrError, const std::string& strText) {
    if (pstrError) *pstrError = strText;
}

std::string Quoted(const std::string& str) {
    if (str.size() > kMaxQuoted) return '\'' + str.substr(0, kMaxQuoted) + "...'";
    return '\'' + str + '\'';
}

/// The cell as it is written: control characters (a tab, a line end) would split the row, so
/// each becomes a blank; a leading '"' would make pandas, R and spreadsheets read on to the
/// next quote, so such a cell is quoted with its quotes doubled, which they all read back.
std::string CellText(const std::string& strCell) {
    std::string strText;
    const bool bQuote = !strCell.empty() && strCell[0] == '"';
    if (bQuote) strText += '"';
    for (const char ch : strCell) {
        const unsigned char uch = static_cast<unsigned char>(ch);
        if (uch < 0x20 || uch == 0x7f)
            strText += ' ';
        else if (ch == '"' && bQuote)
            strText += "\"\"";
        else
            strText += ch;
    }
    if (bQuote) strText += '"';
    return strText;
}

/// The collected column k (from 1) when their names are not given.
std::string CollectName(std::size_t nColumn) { return kCollectPrefix + std::to_string(nColumn); }

/// Whether strName is what CollectName gives for some column.
bool IsCollectName(const std::string& strName) {
    const std::size_t nPrefix = sizeof(kCollectPrefix) - 1;
    if (strName.size() <= nPrefix || strName.compare(0, nPrefix, kCollectPrefix) != 0 ||
        strName[nPrefix] == '0')
        return false;
    for (std::size_t i = nPrefix; i < strName.size(); ++i)
        if (strName[i] < '0' || strName[i] > '9') return false;
    return true;
}

std::vector<std::string> SplitTabs(const std::string& strLine) {
    std::vector<std::string> cells;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nTab = strLine.find('\t', nStart);
        cells.push_back(strLine.substr(nStart, nTab - nStart));
        if (nTab == std::string::npos) return cells;
        nStart = nTab + 1;
    }
}

/// What an existing file begins with and how it ends, read without changing it.
struct EXISTING {
    bool bMissing = false;
    bool bEmpty = true;
    bool bEndsWithLineEnd = true;
    std::string strFirstLine;  // without its line end
};

bool LookAt(const std::string& strPath, EXISTING* pExisting, std::string* pstrError) {
    std::FILE* pFile = OpenRecordFile(strPath, REGULAR_OPEN::Read, &pExisting->bMissing, pstrError);
    if (!pFile) return pExisting->bMissing;
    char achBlock[4096];
    std::string& strLine = pExisting->strFirstLine;
    std::size_t nRead = 0;
    while (strLine.size() < kMaxHeaderRead &&
           (nRead = std::fread(achBlock, 1, sizeof(achBlock), pFile)) > 0) {
        pExisting->bEmpty = false;
        const void* pNewline = std::memchr(achBlock, '\n', nRead);
        if (pNewline) {
            strLine.append(achBlock,
                           static_cast<std::size_t>(static_cast<const char*>(pNewline) - achBlock));
            break;
        }
        strLine.append(achBlock, nRead);
    }
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    int nLast = '\n';
    if (!pExisting->bEmpty && std::fseek(pFile, -1, SEEK_END) == 0) nLast = std::fgetc(pFile);
    pExisting->bEndsWithLineEnd = nLast == '\n';
    const bool bFailed = std::ferror(pFile) != 0;
    const int nErrno = errno;
    std::fclose(pFile);
    if (bFailed) SetError(pstrError, std::strerror(nErrno));
    return !bFailed;
}

/// Compares a file's header cells with this sweep's: names (the fixed ones first), then, when
/// N is unknown (bAnyCount), any number of out1..outN. Empty when they agree, else what
/// differs first; *pnCollected is then the file's N.
std::string FirstDifference(const std::vector<std::string>& fileCells,
                            const std::vector<std::string>& names, bool bAnyCount,
                            std::size_t* pnCollected) {
    const std::size_t nExpected =
        bAnyCount && fileCells.size() > names.size() ? fileCells.size() : names.size();
    const std::size_t nCells = fileCells.size() > nExpected ? fileCells.size() : nExpected;
    for (std::size_t i = 0; i < nCells; ++i) {
        const std::string strColumn = "column " + std::to_string(i + 1);
        const std::string strName =
            i < names.size() ? names[i] : CellText(CollectName(i - names.size() + 1));
        if (i >= fileCells.size()) return strColumn + ", " + Quoted(strName) + ", is missing";
        if (i >= nExpected)
            return strColumn + ", " + Quoted(fileCells[i]) + ", is not this sweep's";
        if (fileCells[i] != strName)
            return strColumn + " is " + Quoted(fileCells[i]) + ", not " + Quoted(strName);
    }
    *pnCollected = bAnyCount ? fileCells.size() - names.size() : 0;
    return std::string();
}

}  // namespace

CResultsTable::~CResultsTable() { Close(); }

bool CResultsTable::Open(const std::string& strPath, const std::vector<std::string>& fixedColumns,
                         const std::vector<std::string>& collectNames, bool bCollectCountKnown,
                         bool bAppend, std::string* pstrError) {
    assert((bCollectCountKnown || collectNames.empty()) &&
           "the collected columns have names only when their count is known");
    Close();
    // Names as they are written: a column is told by its written name.
    std::vector<std::string> names;
    for (const std::string& strName : fixedColumns) names.push_back(CellText(strName));
    for (const std::string& strName : collectNames) names.push_back(CellText(strName));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // While N is unknown, out<k> may be a collected column's name too.
        if (!seen.insert(names[i]).second ||
            (!bCollectCountKnown && i < fixedColumns.size() && IsCollectName(names[i]))) {
            SetError(pstrError, "column " + Quoted(names[i]) + " twice in the results table");
            return false;
        }
    }

    // Look before writing: an earlier sweep's table with other columns must not be added to.
    EXISTING existing;
    if (bAppend && !LookAt(strPath, &existing, pstrError)) return false;
    std::size_t nFileCollected = 0;
    if (bAppend && !existing.bEmpty) {
        const std::vector<std::string> fixedNames(names.begin(),
                                                  names.begin() + fixedColumns.size());
        const std::string strDifference = FirstDifference(SplitTabs(existing.strFirstLine),
                                                          bCollectCountKnown ? names : fixedNames,
                                                          !bCollectCountKnown, &nFileCollected);
        if (!strDifference.empty()) {
            SetError(pstrError,
                     "its columns are not this sweep's (" + strDifference + "); name another file");
            return false;
        }
    }

    // Binary, so that a row ends in "\n" alone on Windows too.
    m_pFile = OpenRecordFile(strPath, bAppend ? REGULAR_OPEN::Append : REGULAR_OPEN::Write, nullptr,
                             pstrError);
    if (!m_pFile) return false;
    m_nFixed = fixedColumns.size();
    m_strFixedHeader.clear();
    for (std::size_t i = 0; i < m_nFixed; ++i) m_strFixedHeader += (i ? "\t" : "") + names[i];
    m_strCollectHeader.clear();
    m_held.clear();
    const bool bHeaderNeeded = !bAppend || existing.bEmpty;
    m_bCountKnown = bCollectCountKnown || !bHeaderNeeded;
    m_nCollected = bCollectCountKnown ? collectNames.size() : nFileCollected;
    for (std::size_t i = 0; i < m_nCollected; ++i)
        m_strCollectHeader +=
            '\t' + (bCollectCountKnown ? names[m_nFixed + i] : CellText(CollectName(i + 1)));
    m_bHeaderPending = bHeaderNeeded;
    std::string strStart;
    if (!bHeaderNeeded && !existing.bEndsWithLineEnd)
        strStart = "\n";  // the launcher was stopped in the middle of a row
    else if (m_bCountKnown)
        strStart = PendingText();
    if (!strStart.empty() && !WriteText(strStart, pstrError)) {
        Close();
        return false;
    }
    return true;
}

std::string CResultsTable::PendingText() {
    std::string strText;
    if (m_bHeaderPending) strText = m_strFixedHeader + m_strCollectHeader + '\n';
    m_bHeaderPending = false;
    for (const std::string& strFixed : m_held)
        strText += strFixed + std::string(m_nCollected, '\t') + '\n';
    m_held.clear();
    return strText;
}

bool CResultsTable::WriteText(const std::string& strText, std::string* pstrError) {
    // One write of the whole text: a reader never sees half a row unless the process dies.
    errno = 0;
    if (std::fwrite(strText.data(), 1, strText.size(), m_pFile) != strText.size() ||
        std::fflush(m_pFile) != 0) {
        const int nErrno = errno;
        std::clearerr(m_pFile);
        SetError(pstrError, nErrno != 0 ? std::strerror(nErrno) : "cannot write the results table");
        return false;
    }
    return true;
}

bool CResultsTable::Write(const std::vector<std::string>& fixedCells,
                          const std::vector<std::string>* pCollected, std::string* pstrError) {
    if (!m_pFile) {
        SetError(pstrError, "the results table is not open");
        return false;
    }
    assert(fixedCells.size() == m_nFixed && "a row has one cell for each fixed column");
    std::string strFixed;
    for (std::size_t i = 0; i < fixedCells.size(); ++i)
        strFixed += (i ? "\t" : "") + CellText(fixedCells[i]);
    const bool bValues = pCollected != nullptr && !pCollected->empty();
    if (!m_bCountKnown) {
        if (!bValues) {
            m_held.push_back(std::move(strFixed));
            return true;
        }
        m_bCountKnown = true;
        m_nCollected = pCollected->size();
        for (std::size_t i = 0; i < m_nCollected; ++i)
            m_strCollectHeader += '\t' + CellText(CollectName(i + 1));
    }
    std::string strText = PendingText() + strFixed;
    for (std::size_t i = 0; i < m_nCollected; ++i) {
        strText += '\t';
        if (bValues && i < pCollected->size()) strText += CellText((*pCollected)[i]);
    }
    strText += '\n';
    return WriteText(strText, pstrError);
}

bool CResultsTable::Close(std::string* pstrError) {
    if (!m_pFile) return true;
    bool bOk = true;
    if (!m_bCountKnown) {
        // No row had values: the collected columns are none.
        m_bCountKnown = true;
        m_nCollected = 0;
        bOk = WriteText(PendingText(), pstrError);
    }
    if (std::fclose(m_pFile) != 0 && bOk) {
        SetError(pstrError, std::strerror(errno));
        bOk = false;
    }
    m_pFile = nullptr;
    return bOk;
}
