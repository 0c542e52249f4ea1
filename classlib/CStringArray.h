// CStringArray: the class library's growable array of CString.
// Running out of memory raises CMemoryException and leaves the array as it was.
#pragma once

#include <vector>

#include "CString.h"

class CStringArray {
public:
    /// Number of elements.
    int GetSize() const;
    int GetCount() const { return GetSize(); }
    /// Resizes to nNewSize; nGrowBy (when >= 0) sets how many entries each growth adds.
    void SetSize(int nNewSize, int nGrowBy = -1);
    const CString& GetAt(int nIndex) const;
    CString& ElementAt(int nIndex);
    void SetAt(int nIndex, const CString& str);
    /// Sets element nIndex, growing the array when nIndex is past its end.
    void SetAtGrow(int nIndex, const CString& str);
    /// Appends and returns the new index.
    int Add(const CString& str);
    void InsertAt(int nIndex, const CString& str, int nCount = 1);
    void RemoveAt(int nIndex, int nCount = 1);
    void RemoveAll();
    /// Releases the capacity beyond the current size.
    void FreeExtra();
    const CString& operator[](int nIndex) const { return GetAt(nIndex); }
    CString& operator[](int nIndex) { return ElementAt(nIndex); }

private:
    std::vector<CString> m_aData;
    int m_nGrowBy = 0;  // 0: let the array choose
};
