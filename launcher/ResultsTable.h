// The results table: one tab-separated row per run, under a header of column names, written
// and flushed as each run ends, for pandas, R, gnuplot or a spreadsheet to read as it is.
// Knows nothing of runs: the caller gives the cells.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class CResultsTable {
public:
    CResultsTable() = default;
    ~CResultsTable();
    CResultsTable(const CResultsTable&) = delete;
    CResultsTable& operator=(const CResultsTable&) = delete;

    /// Opens strPath for the columns fixedColumns followed by the collected ones: collectNames
    /// when bCollectCountKnown, else out1..outN, N being the number of values of the first
    /// row that has any (collectNames is then empty). Afresh the file is made or emptied and
    /// the header written at once (once N is known, when it is not yet); with bAppend a
    /// missing or empty file is treated so too, and one that exists must begin with this
    /// header (N unknown: the fixed columns and out1..outN, which fixes N); a last line cut short
    /// is ended first. False with *pstrError (one line, no path) when a column name comes
    /// twice (a fixed one named out<k> counts as twice while N is unknown), the file's columns
    /// differ (the file is left as it is), it is no regular file, or it cannot be opened.
    bool Open(const std::string& strPath, const std::vector<std::string>& fixedColumns,
              const std::vector<std::string>& collectNames, bool bCollectCountKnown, bool bAppend,
              std::string* pstrError);
    /// Writes one row with one write and flushes it: fixedCells (one per fixed column) and
    /// *pCollected, cut or filled with empty cells to the collected columns; null: all empty.
    /// While N is unknown a row without values is held, and written after the header once a
    /// row with values fixes N. A control character in a cell becomes a blank, so that a row
    /// stays one row; a cell that begins with '"' is quoted as CSV quotes, so that a reader
    /// that takes a leading quote as an opening one reads it as it was. False with *pstrError
    /// when the write fails (what it held is not written again).
    bool Write(const std::vector<std::string>& fixedCells,
               const std::vector<std::string>* pCollected, std::string* pstrError);
    /// Closes the file; while N is still unknown the header and the held rows are written
    /// first, with N = 0. False with *pstrError when that write fails; closed either way.
    bool Close(std::string* pstrError = nullptr);

    bool IsOpen() const { return m_pFile != nullptr; }
    /// Whether the number of collected columns is known: given, read from the file, or fixed
    /// by a row with values.
    bool CollectedCountKnown() const { return m_bCountKnown; }
    /// The number of collected columns; 0 while not known.
    std::size_t CollectedCount() const { return m_nCollected; }

private:
    bool WriteText(const std::string& strText, std::string* pstrError);
    std::string PendingText();

    std::FILE* m_pFile = nullptr;
    std::size_t m_nFixed = 0;
    std::string m_strFixedHeader;    // the fixed columns' names, tab-separated
    std::string m_strCollectHeader;  // the collected columns' names, each after a tab
    bool m_bCountKnown = true;
    std::size_t m_nCollected = 0;
    bool m_bHeaderPending = false;    // the header is still to be written, before any row
    std::vector<std::string> m_held;  // the fixed cells of the rows held while N is unknown
};
