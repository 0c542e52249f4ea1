#include "CString.h"

#include <cstdio>

#include "MemoryGuard.h"

using classlib::detail::MemoryGuarded;

namespace {

const char* OrEmpty(const char* psz) { return psz ? psz : ""; }

}  // namespace

CString::CString(const char* psz) {
    MemoryGuarded([&] { m_str = OrEmpty(psz); });
}

CString::CString(const char* pch, int nLength) { SetString(pch, nLength); }

CString::CString(const std::string& str) {
    MemoryGuarded([&] { m_str = str; });
}

CString::CString(const CString& str) {
    MemoryGuarded([&] { m_str = str.m_str; });
}

CString& CString::operator=(const CString& str) {
    MemoryGuarded([&] { m_str = str.m_str; });
    return *this;
}

CString& CString::operator=(const char* psz) {
    MemoryGuarded([&] { m_str = OrEmpty(psz); });
    return *this;
}

void CString::SetString(const char* pch, int nLength) {
    if (pch == nullptr || nLength <= 0) {
        m_str.clear();
        return;
    }
    MemoryGuarded([&] { m_str.assign(pch, static_cast<size_t>(nLength)); });
}

CString CString::Left(int nCount) const {
    if (nCount <= 0) return CString();
    if (nCount >= GetLength()) return *this;
    return CString(m_str.data(), nCount);
}

CString CString::Right(int nCount) const {
    if (nCount <= 0) return CString();
    if (nCount >= GetLength()) return *this;
    return CString(m_str.data() + GetLength() - nCount, nCount);
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

CString CString::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nFirst >= GetLength() || nCount <= 0) return CString();
    if (nCount > GetLength() - nFirst) nCount = GetLength() - nFirst;
    return CString(m_str.data() + nFirst, nCount);
}

CString CString::SpanIncluding(const char* pszCharSet) const {
    size_t nEnd = m_str.find_first_not_of(OrEmpty(pszCharSet));
    return Left(nEnd == std::string::npos ? GetLength() : static_cast<int>(nEnd));
}

CString CString::SpanExcluding(const char* pszCharSet) const {
    size_t nEnd = m_str.find_first_of(OrEmpty(pszCharSet));
    return Left(nEnd == std::string::npos ? GetLength() : static_cast<int>(nEnd));
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0 || nStart > GetLength()) return -1;
    size_t nPos = m_str.find(ch, static_cast<size_t>(nStart));
    return nPos == std::string::npos ? -1 : static_cast<int>(nPos);
}

int CString::Find(const char* pszSub, int nStart) const {
    if (nStart < 0 || nStart > GetLength()) return -1;
    size_t nPos = m_str.find(OrEmpty(pszSub), static_cast<size_t>(nStart));
    return nPos == std::string::npos ? -1 : static_cast<int>(nPos);
}

int CString::FindOneOf(const char* pszCharSet) const {
    size_t nPos = m_str.find_first_of(OrEmpty(pszCharSet));
    return nPos == std::string::npos ? -1 : static_cast<int>(nPos);
}

CString& CString::TrimLeft(const char* pszTargets) {
    size_t nKeep = m_str.find_first_not_of(OrEmpty(pszTargets));
    m_str.erase(0, nKeep);  // npos erases everything: the string held only targets
    return *this;
}

CString& CString::TrimRight(const char* pszTargets) {
    size_t nLast = m_str.find_last_not_of(OrEmpty(pszTargets));
    m_str.erase(nLast == std::string::npos ? 0 : nLast + 1);
    return *this;
}

void CString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(const char* pszFormat, va_list args) {
    // Format into separate storage first: an argument may be this very string.
    char achSmall[256];
    va_list argsCopy;
    va_copy(argsCopy, args);
    int nLength = std::vsnprintf(achSmall, sizeof achSmall, OrEmpty(pszFormat), argsCopy);
    va_end(argsCopy);
    if (nLength < 0) {
        m_str.clear();  // an invalid format gives no text
        return;
    }
    if (static_cast<size_t>(nLength) < sizeof achSmall) {
        SetString(achSmall, nLength);
        return;
    }
    std::string strLong = MemoryGuarded([&] { return std::string(nLength, '\0'); });
    std::vsnprintf(&strLong[0], strLong.size() + 1, OrEmpty(pszFormat), args);
    m_str.swap(strLong);
}

CString& CString::operator+=(const CString& str) {
    MemoryGuarded([&] { m_str += str.m_str; });
    return *this;
}

CString& CString::operator+=(const char* psz) {
    MemoryGuarded([&] { m_str += OrEmpty(psz); });
    return *this;
}

CString& CString::operator+=(char ch) {
    MemoryGuarded([&] { m_str += ch; });
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    CString str(a);
    str += b;
    return str;
}

CString operator+(const CString& a, const char* b) {
    CString str(a);
    str += b;
    return str;
}

CString operator+(const char* a, const CString& b) {
    CString str(a);
    str += b;
    return str;
}
