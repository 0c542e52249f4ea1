// The wavelength list: a count followed by that many wavelengths, white-space separated.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CWavelengthList {
public:
    CWavelengthList() = default;
    ~CWavelengthList();
    CWavelengthList(const CWavelengthList&) = delete;
    CWavelengthList& operator=(const CWavelengthList&) = delete;

    /// Reads pszFileName (see Parse) and writes each warning to standard error as one line,
    /// "runmultiproc: <pszFileName>: <warning>". A missing or unreadable file gives the
    /// count 0 silently. One that is no regular file (a directory, FIFO, socket or device) is
    /// refused without waiting for it: the count 0, the note "is a FIFO, not a regular file;
    /// nothing runs" (or the kind found), and false. Returns false also when the count was
    /// refused (see Parse).
    bool Read(const char* pszFileName, std::size_t nMaxCount = static_cast<std::size_t>(-1));

    /// Reads the list from the file's bytes, in the classic "C" conventions. A UTF-8
    /// byte-order mark at the very start is skipped. The count is the first token; the
    /// values follow until the first token that is not a number, those beyond the count
    /// ignored, and entries without a value are 0.0. A first token that is no 32-bit
    /// integer, or a negative count, gives the count 0. A count above nMaxCount, or one whose
    /// array cannot be allocated, is refused: the count 0, the message "Not enough memory
    /// for <n> wavelengths of <pszFileName>" on standard output, and false. Everything that
    /// looks like a slip of the user's (no count, fewer or more values than the count, a
    /// token that is not a number, a decimal comma) is noted in GetWarnings(); nothing else
    /// depends on the warnings.
    bool Parse(const char* pchText, std::size_t nLength, const char* pszFileName,
               std::size_t nMaxCount = static_cast<std::size_t>(-1));

    /// Number of jobs: 0 until a read found a usable count.
    int GetCount() const { return m_nCount; }
    /// Wavelength at 0 <= nIndex < GetCount().
    double GetAt(int nIndex) const { return m_pdValues[nIndex]; }
    /// What the last read found amiss, one line of text each, without a line end.
    const std::vector<std::string>& GetWarnings() const { return m_aWarnings; }

private:
    void Clear();

    int m_nCount = 0;              // entries in m_pdValues
    double* m_pdValues = nullptr;  // calloc'ed, so that untouched pages of a big list stay free
    std::vector<std::string> m_aWarnings;  // of the last read
};
