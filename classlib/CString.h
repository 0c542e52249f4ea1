// CString: the class library's 8-bit string.
//
// A CString is one pointer to its characters, which copies share: a copy costs a count, not
// an allocation, and the first change to a shared string gives it characters of its own.
// The counts are atomic, so copies of one string may be made and dropped on any thread (one
// CString object, like any object, is not to be changed by two threads at once). Characters
// live on the heap, one allocation each, or in a block of a CStringArena, which is freed when
// the last string in it goes.
//
// Every allocation failure surfaces as CMemoryException, never std::bad_alloc; a string of
// more than INT_MAX bytes is one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Exceptions.h"
#include "LibraryApi.h"

class CStringArena;
class CStringArray;

namespace classlib {
namespace detail {
// The four bytes right before the characters of every CString, in native byte order and at
// any alignment (read and written by copy):
// - on the heap (kInBlock clear): the length; the count of holders lies before the head.
// - in an arena block (kInBlock set): the length in the low kBlockLengthBits bits and above
//   them the head's distance from the start of the block, whose count the strings share.
constexpr std::uint32_t kInBlock = 0x80000000u;
constexpr int kBlockLengthBits = 13;
constexpr std::uint32_t kMaxBlockLength = 0x1FFFu;   // the longest string a block takes
constexpr std::uint32_t kMaxBlockOffset = 0x3FFFFu;  // the farthest a head lies from the start
inline std::uint32_t ReadHead(const char* pchData) {
    std::uint32_t nHead;
    std::memcpy(&nHead, pchData - sizeof nHead, sizeof nHead);
    return nHead;
}
inline void WriteHead(char* pchData, std::uint32_t nHead) {
    std::memcpy(pchData - sizeof nHead, &nHead, sizeof nHead);
}
}  // namespace detail
}  // namespace classlib

class RUNMULTIPROC_API CString {
public:
    CString() noexcept;
    CString(const char* psz);  // null gives the empty string
    CString(const char* pch, int nLength);
    CString(const std::string& str);
    CString(const CString& str);
    CString(CString&& str) noexcept;
    ~CString();
    CString& operator=(const CString& str);
    CString& operator=(CString&& str) noexcept;
    CString& operator=(const char* psz);
    /// Replaces the contents with nLength bytes from pch, reusing the storage when it fits.
    void SetString(const char* pch, int nLength);

    /// Number of bytes, terminator excluded.
    int GetLength() const {
        const std::uint32_t nHead = classlib::detail::ReadHead(m_pchData);
        return static_cast<int>(
            nHead & classlib::detail::kInBlock ? nHead & classlib::detail::kMaxBlockLength : nHead);
    }
    bool IsEmpty() const { return GetLength() == 0; }
    void Empty();
    /// Keeps the first nNewLength bytes (nothing happens when the string is no longer).
    void Truncate(int nNewLength);
    const char* GetString() const { return m_pchData; }
    operator const char*() const { return m_pchData; }
    /// A standard string with the same bytes, for code outside the class-library world.
    std::string str() const { return std::string(m_pchData, static_cast<size_t>(GetLength())); }

    /// Byte at nIndex; 0 <= nIndex < GetLength() is the caller's duty.
    char GetAt(int nIndex) const { return m_pchData[nIndex]; }
    char operator[](int nIndex) const { return GetAt(nIndex); }

    /// The first nCount bytes (all of them when fewer; none when nCount < 0).
    CString Left(int nCount) const;
    /// The last nCount bytes (all of them when fewer; none when nCount < 0).
    CString Right(int nCount) const;
    /// From nFirst to the end, or nCount bytes from nFirst; clamped to the string.
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;

    /// Leading run of bytes that all belong to pszCharSet.
    CString SpanIncluding(const char* pszCharSet) const;
    /// Leading run of bytes none of which belongs to pszCharSet.
    CString SpanExcluding(const char* pszCharSet) const;
    /// Index of the first occurrence at or after nStart, or -1.
    int Find(char ch, int nStart = 0) const;
    int Find(const char* pszSub, int nStart = 0) const;
    /// Index of the first byte that belongs to pszCharSet, or -1.
    int FindOneOf(const char* pszCharSet) const;

    /// Removes leading bytes that belong to pszTargets.
    CString& TrimLeft(const char* pszTargets);
    /// Removes trailing bytes that belong to pszTargets.
    CString& TrimRight(const char* pszTargets);

    /// printf-style formatting in the C library's current locale: the classic "C"
    /// conventions ('.' as decimal point) unless the host program calls setlocale.
    void Format(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void FormatV(const char* pszFormat, va_list args);

    CString& operator+=(const CString& str);
    CString& operator+=(const char* psz);
    CString& operator+=(char ch);

    friend RUNMULTIPROC_API CString operator+(const CString& a, const CString& b);
    friend RUNMULTIPROC_API CString operator+(const CString& a, const char* b);
    friend RUNMULTIPROC_API CString operator+(const char* a, const CString& b);
    friend bool operator==(const CString& a, const CString& b) {
        return a.m_pchData == b.m_pchData || Equal(a, b.m_pchData, b.GetLength());
    }
    friend bool operator==(const CString& a, const char* b) { return Equal(a, b); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

private:
    friend class CStringArena;
    friend class CStringArray;

    /// Takes over characters that already count this string as a holder.
    explicit CString(char* pchData) noexcept : m_pchData(pchData) {}
    /// New heap characters with room for nAlloc bytes: one holder, length 0.
    static char* AllocateHeap(int nAlloc);
    /// Counts one more holder of pchData's characters.
    static void AddRef(char* pchData) noexcept;
    /// Drops one holder of pchData's characters; the last one frees them (or their block).
    static void Release(char* pchData) noexcept;
    /// Drops nCount holds on pBlock at once.
    static void ReleaseBlock(void* pBlock, std::size_t nCount) noexcept;

    /// Empties strings one after another, as their destructors would, but with one change of
    /// the count per run of strings in the same arena block: a loaded file's lines lie side
    /// by side in a few blocks, and lines of the block in hand are known by their address
    /// alone, without a look at their characters.
    class CBulkRelease {
    public:
        CBulkRelease() = default;
        ~CBulkRelease() { EndRun(); }
        CBulkRelease(const CBulkRelease&) = delete;
        CBulkRelease& operator=(const CBulkRelease&) = delete;
        void Release(CString& str) noexcept;

    private:
        void EndRun() noexcept;
        std::uintptr_t m_nBlockStart = 0;  // the block of the current run; 0 for none
        std::uintptr_t m_nBlockSize = 0;
        std::size_t m_nRun = 0;  // holds on it taken over from strings already emptied
    };

    /// Whether this string alone holds characters of its own on the heap, free to change.
    bool IsUnsharedHeap() const noexcept;
    /// Room for characters in place, terminator excluded; only for IsUnsharedHeap().
    int GetAllocLength() const noexcept;
    /// Sets the length of characters that IsUnsharedHeap(), and the terminator.
    void SetLengthInPlace(int nLength) noexcept {
        classlib::detail::WriteHead(m_pchData, static_cast<std::uint32_t>(nLength));
        m_pchData[nLength] = '\0';
    }
    /// Puts this string's first nKeep bytes and then nAdd bytes from pchAdd into new heap
    /// storage with room for nAlloc bytes, and lets go of the old characters.
    void Reallocate(int nKeep, const char* pchAdd, int nAdd, int nAlloc);
    void Append(const char* pch, std::size_t nLength);
    static bool Equal(const CString& a, const char* pch, int nLength);
    static bool Equal(const CString& a, const char* psz);

    char* m_pchData;  // the characters, always terminated; never null (the empty string is shared)
};
