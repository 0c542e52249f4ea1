// CString: the class library's 8-bit string, over std::string.
// Every allocation failure surfaces as CMemoryException, never std::bad_alloc.
#pragma once

#include <cstdarg>
#include <string>

#include "Exceptions.h"

class CString {
public:
    CString() = default;
    CString(const char* psz);  // null gives the empty string
    CString(const char* pch, int nLength);
    CString(const std::string& str);
    CString(const CString& str);
    CString(CString&&) noexcept = default;
    CString& operator=(const CString& str);
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* psz);
    /// Replaces the contents with nLength bytes from pch, reusing the storage when it fits.
    void SetString(const char* pch, int nLength);

    /// Number of bytes, terminator excluded.
    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    /// Keeps the first nNewLength bytes (nothing happens when the string is no longer).
    void Truncate(int nNewLength) {
        if (nNewLength >= 0 && nNewLength < GetLength())
            m_str.resize(static_cast<size_t>(nNewLength));
    }
    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }
    /// The underlying standard string, for code outside the class-library world.
    const std::string& str() const { return m_str; }

    /// Byte at nIndex; 0 <= nIndex < GetLength() is the caller's duty.
    char GetAt(int nIndex) const { return m_str[static_cast<size_t>(nIndex)]; }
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

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const char* b) { return a.m_str == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

private:
    std::string m_str;
};
