// CTextFile: loading, the line operations and the write-back.
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "CStringArena.h"
#include "TextFile.h"

namespace {

// Editors on Windows put this before UTF-8 text: it marks the encoding, it is no text.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int kByteOrderMarkLength = 3;

/// Ends loading: the first ten characters of the raw line, less the first, are nine 0xCD.
bool IsEndMark(const char* pchLine, std::size_t nLength) {
    const std::size_t nMarkLength = 9;
    const std::size_t nHead = nLength < 10 ? nLength : 10;
    if (nHead < nMarkLength) return false;
    const char* pch = pchLine + (nHead - nMarkLength);
    for (std::size_t i = 0; i < nMarkLength; ++i)
        if (static_cast<unsigned char>(pch[i]) != 0xCD) return false;
    return true;
}

void Report(const char* pszMessage, const char* pszDetail = "") {
    std::cout << pszMessage << pszDetail << std::flush;
}

}  // namespace

CTextFile::CTextFile(const char* pszFileName, unsigned int nOpenFlags)
    : m_nLines(0),
      m_bModified(0),
      m_nMarkedLine(-1),
      m_bLoadIncomplete(false),
      m_bByteOrderMark(false) {
    const char* pszPath = pszFileName ? pszFileName : "";
    try {
        m_aLines.SetSize(0, 10);
        m_bRegularFilesOnly = true;
        CFileException error;
        if (!Open(pszFileName, nOpenFlags, &error)) throw error;
        if (!(nOpenFlags & CFile::modeCreate)) {
            // The lines are cut out of the read buffer and stored side by side in the arena's
            // blocks: no allocation and no copy per line beyond the one into the block.
            CStringArena arena;
            const char* pch = nullptr;
            std::size_t nLength = 0;
            bool bFirstLine = true;
            while (m_nLines < TEXTFILE_MAX_LINES) {
                if (!ReadLineInPlace(&pch, &nLength)) break;
                if (bFirstLine && nLength >= kByteOrderMarkLength &&
                    std::memcmp(pch, kByteOrderMark, kByteOrderMarkLength) == 0) {
                    pch += kByteOrderMarkLength;
                    nLength -= kByteOrderMarkLength;
                    m_bByteOrderMark = true;
                }
                bFirstLine = false;
                if (IsEndMark(pch, nLength)) break;
                while (nLength > 0 && (*pch == ' ' || *pch == '\t')) {
                    ++pch;
                    --nLength;
                }
                if (nLength == 0) continue;
                if (pch[nLength - 1] == '$') {
                    --nLength;
                    m_nMarkedLine = m_nLines;
                }
                if (nLength > static_cast<std::size_t>(INT_MAX)) throw CMemoryException();
                arena.Add(m_aLines, pch, static_cast<int>(nLength));
                ++m_nLines;
            }
            if (m_nLines == TEXTFILE_MAX_LINES) {
                Close();
                CString strMessage;
                strMessage.Format("File contains more than %d lines:\n", TEXTFILE_MAX_LINES);
                Report(strMessage);
            }
        }
    } catch (const CFileException& e) {
        if (IsOpen()) {  // a read error: the store is partial
            m_bLoadIncomplete = true;
            Report("Read Error ", pszPath);
        } else if (e.m_cause == CFileException::fileNotFound) {
            Report("File not found: ", pszPath);
        } else {
            Report("Read Error ", pszPath);
        }
    } catch (const CMemoryException&) {
        m_bLoadIncomplete = true;
        Report("Not enough memory!");
    }
    m_aLines.FreeExtra();
}

CTextFile::~CTextFile() {
    if (!IsOpen()) return;
    if (!WriteBack()) return;  // reported; the base class closes the file
    try {
        Close();
    } catch (const CFileException&) {
        Report("Write Error", m_strFilePath.GetString());
    }
}

int CTextFile::WriteBack() { return WriteStore(true); }

int CTextFile::StageWriteBack() { return WriteStore(false); }

int CTextFile::WriteCopy(const char* pszFileName, CFileException* pError) const {
    CFileException error(CFileException::invalidFile, -1, pszFileName ? pszFileName : "");
    // A partial store would give the copy the file's first lines as if they were all.
    if (!m_bLoadIncomplete) {
        CStdioFile copy;
        bool bOpened = false;
        try {
            bOpened = copy.Open(pszFileName, CFile::modeCreate | CFile::modeWrite | CFile::typeText,
                                &error);
            if (bOpened) {
                WriteStoreInto(copy);
                copy.Close();
                return 1;
            }
        } catch (const CFileException& thrown) {
            error = thrown;
        } catch (const CMemoryException&) {
            error = CFileException(CFileException::genericException, -1, pszFileName);
        }
        if (copy.IsOpen()) {
            try {
                copy.Close();
            } catch (const CFileException&) {
            }
        }
        // Only what this call made goes: a file it could not open is someone else's.
        if (bOpened) std::remove(pszFileName);
    }
    if (pError != nullptr) *pError = error;
    return 0;
}

int CTextFile::CanWriteBack() const { return IsOpen() && !m_bLoadIncomplete ? 1 : 0; }

int CTextFile::WriteStore(bool bPutInPlace) {
    // A partial store would replace the whole file with its first lines.
    if (!CanWriteBack() || !(m_bModified || (bPutInPlace && m_bReplacing))) return 1;
    try {
        if (m_bModified) {
            m_bModified = 0;  // a failed write is reported once, not tried again
            // The new text goes aside and replaces the file only when all of it is on the
            // disk: a full disk or a failing one leaves the old text, never a mixture.
            BeginReplace(RewrittenLength());
            WriteStoreInto(*this);
            if (!bPutInPlace) StageReplace();
        }
        if (bPutInPlace) CommitReplace();
        return 1;
    } catch (const CFileException&) {
        AbortReplace();
        Report("Write Error", m_strFilePath.GetString());
    } catch (const CMemoryException&) {
        AbortReplace();
        Report("Not enough memory!");
    }
    return 0;
}

void CTextFile::WriteStoreInto(CStdioFile& file) const {
    if (m_bByteOrderMark) file.WriteString(kByteOrderMark);
    static const CString strLineEnd("\n"), strMarkedLineEnd("$\n");
    for (int i = 0; i < m_nLines; ++i) {
        // Two writes into the buffer instead of one joined string: the lines need no copy,
        // however large the file.
        file.WriteString(m_aLines[i]);
        file.WriteString(i == m_nMarkedLine ? strMarkedLineEnd : strLineEnd);
    }
}

std::uint64_t CTextFile::RewrittenLength() const {
    static const CString strNewline("\n");
    const std::uint64_t nNewline = GetWrittenLength(strNewline);
    std::uint64_t nLength = m_bByteOrderMark ? kByteOrderMarkLength : 0;
    for (int i = 0; i < m_nLines; ++i)
        nLength += GetWrittenLength(m_aLines[i]) + nNewline + (i == m_nMarkedLine ? 1 : 0);
    return nLength;
}

int CTextFile::GetLineCount() const { return m_nLines; }

int CTextFile::GetLine(int nIndex, CString& strLine) const {
    if (nIndex < 0 || nIndex >= m_nLines) {
        strLine.Empty();
        return 0;
    }
    strLine = m_aLines[nIndex];
    return 1;
}

int CTextFile::SetLine(int nIndex, CString strLine) {
    if (nIndex < 0 || nIndex >= m_nLines) return 0;
    m_bModified = 1;
    m_aLines[nIndex] = std::move(strLine);
    return 1;
}

void CTextFile::DeleteLine(int nIndex) {
    if (nIndex < 0 || nIndex >= m_nLines) return;
    m_aLines.RemoveAt(nIndex);
    --m_nLines;
    m_bModified = 1;
}

int CTextFile::AppendLine(const CString& strLine) {
    try {
        m_aLines.SetAtGrow(m_nLines, strLine);
    } catch (const CMemoryException&) {
        Report("Not enough memory!");
        return 0;
    }
    ++m_nLines;
    m_bModified = 1;
    return 1;
}
