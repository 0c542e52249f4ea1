/*
 * Keeps the strings in a deque, where growing at the end moves no element. Operations that store
 * or grow count one step before they touch the deque, so an armed test failure strikes while the
 * elements are still unchanged; those that only shrink count none. Emptying and destruction share
 * ReleaseAll, which drops the characters before the deque gives up its elements.
 */
#include "CStringArray.h"

#include <utility>

#include "FaultInjection.h"
#include "MemoryGuard.h"

using classlib::detail::CountStoringStep;
using classlib::detail::MemoryGuarded;

CStringArray::~CStringArray() { ReleaseAll(); }

void CStringArray::ThrowInvalidIndex() { throw CInvalidArgException(); }

void CStringArray::ReleaseAll() noexcept {
    CString::CBulkRelease release;
    for (CString& str : m_aData) release.Release(str);
}

void CStringArray::SetSize(int nNewSize, int nGrowBy) {
    if (nNewSize < 0) throw CInvalidArgException();
    // The default of -1 keeps the value given last.
    if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
    if (nNewSize == 0) {
        ReleaseAll();
        // The swap hands the old blocks back, which clear() alone need not do.
        MemoryGuarded([&] { std::deque<CString>().swap(m_aData); });  // an empty deque allocates
        return;
    }
    if (nNewSize > GetSize()) {
        MemoryGuarded([&] {
            CountStoringStep();
            m_aData.resize(static_cast<size_t>(nNewSize));
        });
    } else {
        m_aData.resize(static_cast<size_t>(nNewSize));
    }
}

void CStringArray::SetAt(int nIndex, const CString& str) {
    CheckIndex(nIndex);
    MemoryGuarded([&] { CountStoringStep(); });
    m_aData[static_cast<size_t>(nIndex)] = str;  // CString reports its own memory failure
}

void CStringArray::SetAtGrow(int nIndex, const CString& str) {
    if (nIndex < 0) throw CInvalidArgException();
    if (nIndex < GetSize()) {
        SetAt(nIndex, str);
        return;
    }
    // Copy first and grow last, so that a failure leaves the array as it was.
    CString strCopy(str);
    MemoryGuarded([&] {
        CountStoringStep();
        size_t nOldSize = m_aData.size();
        // Fills the gap only up to nIndex, so that the push lands on it: with 2 elements and
        // nIndex 5, entries 2 to 4 become empty and str is element 5.
        m_aData.resize(static_cast<size_t>(nIndex));
        try {
            m_aData.push_back(std::move(strCopy));
        } catch (...) {
            // The gap entries are already in place when the push fails, so they are cut off again.
            m_aData.resize(nOldSize);
            throw;
        }
    });
}

int CStringArray::AddNew(CString&& str) {
    MemoryGuarded([&] {
        CountStoringStep();
        m_aData.push_back(std::move(str));
    });
    return GetSize() - 1;
}

int CStringArray::Add(const CString& str) {
    CString strCopy(str);
    MemoryGuarded([&] {
        CountStoringStep();
        m_aData.push_back(std::move(strCopy));
    });
    return GetSize() - 1;
}

void CStringArray::InsertAt(int nIndex, const CString& str, int nCount) {
    if (nIndex < 0 || nIndex > GetSize() || nCount < 0) throw CInvalidArgException();
    if (nCount == 0) return;
    MemoryGuarded([&] {
        CountStoringStep();
        if (nCount == 1) {
            // Copied before any element shifts, as str may refer into this array.
            CString strCopy(str);
            m_aData.insert(m_aData.begin() + nIndex, std::move(strCopy));
        } else {
            m_aData.insert(m_aData.begin() + nIndex, static_cast<size_t>(nCount), str);
        }
    });
}

void CStringArray::RemoveAt(int nIndex, int nCount) {
    // The subtraction cannot overflow as nIndex + nCount could, and it also refuses a start past
    // the end: with 5 elements, index 6 and count 0 give 0 > -1.
    if (nIndex < 0 || nCount < 0 || nCount > GetSize() - nIndex) throw CInvalidArgException();
    auto itFirst = m_aData.begin() + nIndex;
    m_aData.erase(itFirst, itFirst + nCount);
}

void CStringArray::RemoveAll() { SetSize(0); }

void CStringArray::FreeExtra() {
    // Releasing memory needs none; a failure here only leaves the spare blocks.
    try {
        m_aData.shrink_to_fit();
    } catch (const std::bad_alloc&) {
    }
}
