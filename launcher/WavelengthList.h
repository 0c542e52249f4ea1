// The wavelength list: a count followed by that many wavelengths, white-space separated.
#pragma once

class CWavelengthList {
public:
    CWavelengthList() = default;
    ~CWavelengthList();
    CWavelengthList(const CWavelengthList&) = delete;
    CWavelengthList& operator=(const CWavelengthList&) = delete;

    /// Reads pszFileName in the classic "C" conventions. The count is the first token;
    /// the values follow until the first token that is not a number, those beyond the
    /// count ignored, and entries without a value are 0.0. A missing file, a first
    /// token that is no 32-bit integer, or a negative count gives the count 0 silently;
    /// a count whose array cannot be allocated gives the count 0 and a message on
    /// standard output naming the file and the count.
    void Read(const char* pszFileName);

    /// Number of jobs: 0 until Read found a usable count.
    int GetCount() const { return m_nCount; }
    /// Wavelength at 0 <= nIndex < GetCount().
    double GetAt(int nIndex) const { return m_pdValues[nIndex]; }

private:
    int m_nCount = 0;              // entries in m_pdValues
    double* m_pdValues = nullptr;  // calloc'ed, so that untouched pages of a big list stay free
};
