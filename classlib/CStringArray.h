// CStringArray: the class library's growable array of CString.
// Running out of memory raises CMemoryException and leaves the array as it was; an
// index outside the array raises CInvalidArgException.
#pragma once

#include <deque>

#include "CString.h"
#include "LibraryApi.h"

class RUNMULTIPROC_API CStringArray {
public:
    CStringArray() = default;
    CStringArray(const CStringArray&) = default;
    CStringArray(CStringArray&&) = default;
    CStringArray& operator=(const CStringArray&) = default;
    CStringArray& operator=(CStringArray&&) = default;
    ~CStringArray();

    /// Number of elements.
    int GetSize() const { return static_cast<int>(m_aData.size()); }
    int GetCount() const { return GetSize(); }
    /// Resizes to nNewSize (new entries empty; 0 also releases the storage). nGrowBy is
    /// kept for compatibility only: the storage grows in fixed blocks and never copies
    /// the elements, so appending n elements takes linear time.
    void SetSize(int nNewSize, int nGrowBy = -1);
    const CString& GetAt(int nIndex) const {
        CheckIndex(nIndex);
        return m_aData[static_cast<size_t>(nIndex)];
    }
    CString& ElementAt(int nIndex) {
        CheckIndex(nIndex);
        return m_aData[static_cast<size_t>(nIndex)];
    }
    void SetAt(int nIndex, const CString& str);
    /// Sets element nIndex (>= 0), growing the array with empty entries when nIndex is
    /// past its end.
    void SetAtGrow(int nIndex, const CString& str);
    /// Appends and returns the new index.
    int Add(const CString& str);
    /// Inserts nCount copies of str before nIndex (0..GetSize()).
    void InsertAt(int nIndex, const CString& str, int nCount = 1);
    /// Removes nCount elements from nIndex on; the range must lie inside the array.
    void RemoveAt(int nIndex, int nCount = 1);
    void RemoveAll();
    /// Releases the storage beyond the current size (less than one block stays).
    void FreeExtra();
    const CString& operator[](int nIndex) const { return GetAt(nIndex); }
    CString& operator[](int nIndex) { return ElementAt(nIndex); }

private:
    friend class CStringArena;

    void CheckIndex(int nIndex) const {
        if (nIndex < 0 || nIndex >= GetSize()) ThrowInvalidIndex();
    }
    [[noreturn]] static void ThrowInvalidIndex();
    /// Add for a string made for the array alone: moved in, not copied.
    int AddNew(CString&& str);
    /// Lets go of every element's characters, those of a run in one arena block in one
    /// step; the elements are left empty.
    void ReleaseAll() noexcept;

    // A deque, not a vector: growth adds a block without moving the elements, which
    // keeps loading linear and the peak memory near the size of the data.
    std::deque<CString> m_aData;
    int m_nGrowBy = 0;  // as last given to SetSize; informational
};
