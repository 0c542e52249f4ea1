// Reading typed values from stored lines.
//
// A value stands at the start of a line. GetValue and GetValueType cut different
// tokens from the line (GetValue lets blanks through, GetValueType stops at them),
// so a tuple line reads as a tuple but classifies by its first number.
#include <climits>
#include <cstdio>
#include <cstring>

#include "TextFile.h"

namespace {

// White space as the formatted scan skips it in the "C" locale.
const char kScanSpace[] = " \t\n\v\f\r";

bool IsScanSpace(char ch) { return ch != '\0' && std::strchr(kScanSpace, ch) != nullptr; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Reads one int the way "%d" does (white space skipped, optional sign, digits up to the
// first non-digit) and moves *ppsz past it. A number outside the int range is no int:
// "%d" would be undefined there, and a silently wrapped value is worse than none.
bool ScanInt(const char** ppsz, int* pnValue) {
    const char* p = *ppsz;
    while (IsScanSpace(*p)) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') bNegative = *p++ == '-';
    if (!IsDigit(*p)) return false;
    // Magnitude of INT_MIN: the largest one an int can take, negated.
    const long long nLimit = static_cast<long long>(INT_MAX) + 1;
    long long nMagnitude = 0;
    bool bTooLarge = false;
    for (; IsDigit(*p); ++p) {
        if (!bTooLarge) {
            nMagnitude = nMagnitude * 10 + (*p - '0');
            bTooLarge = nMagnitude > nLimit;
        }
    }
    if (bTooLarge || (!bNegative && nMagnitude == nLimit)) return false;
    *pnValue = static_cast<int>(bNegative ? -nMagnitude : nMagnitude);
    *ppsz = p;
    return true;
}

// "%d", "%d %d", "%d %d %d", ...: the number of ints read in a row from psz, at most nMax.
int ScanInts(const char* psz, int* anValues, int nMax) {
    int nRead = 0;
    while (nRead < nMax && ScanInt(&psz, &anValues[nRead])) ++nRead;
    return nRead;
}

// "(%f,%f)": both parts of a complex value, or false.
bool ScanComplex(const char* psz, float afValues[2]) {
    return std::sscanf(psz, "(%f,%f)", &afValues[0], &afValues[1]) == 2;
}

// The token that GetValue reads, for a line that does not begin with a quote: up to the
// first tab, line end or slash, trailing blanks dropped.
CString ReadingToken(const CString& strLine) {
    CString strToken = strLine.SpanExcluding("\t\r\n/");
    strToken.TrimRight(" ");
    return strToken;
}

// The token that GetValueType classifies: up to the first blank, tab or line end.
CString ClassificationToken(const CString& strLine) { return strLine.SpanExcluding(" \t\r\n"); }

bool IsComplexForm(const CString& strToken) {
    return strToken.GetLength() > 0 && strToken[0] == '(' &&
           strToken[strToken.GetLength() - 1] == ')';
}

}  // namespace

int CTextFile::GetValue(int nIndex, int nType, void* pValue) const {
    if (nIndex < 0 || nIndex >= m_nLines) return 0;
    const CString& strLine = m_aLines.GetAt(nIndex);

    if (strLine.GetLength() > 0 && strLine[0] == '\'') {
        if (nType != TF_STRING) return 0;
        // The closing quote is optional: an unterminated string runs to the line end.
        const int nClose = strLine.Find('\'', 1);
        *static_cast<CString*>(pValue) = nClose < 0 ? strLine.Mid(1) : strLine.Mid(1, nClose - 1);
        return 1;
    }

    const CString strToken = ReadingToken(strLine);
    if (strToken.IsEmpty()) return 0;

    if (IsComplexForm(strToken)) {
        float afValues[2];
        if (nType != TF_COMPLEX || !ScanComplex(strToken.GetString(), afValues)) return 0;
        std::memcpy(pValue, afValues, sizeof afValues);
        return 1;
    }

    if (strToken.GetLength() >= 3 && strToken[0] == '.' && strToken[2] == '.') {
        const char chLogical = strToken[1];
        if (nType != TF_BOOL || (chLogical != 't' && chLogical != 'f')) return 0;
        *static_cast<int*>(pValue) = chLogical == 't' ? 1 : 0;
        return 1;
    }

    if (strToken.Find('.') < 0) {
        int anValues[3];
        if (ScanInts(strToken.GetString(), anValues, 1) != 1) return 0;
        int nNeeded;
        switch (nType) {
            case TF_INT:
                nNeeded = 1;
                break;
            case TF_INT2:
                nNeeded = 2;
                break;
            case TF_INT3:
                nNeeded = 3;
                break;
            default:
                return 0;
        }
        // The tuples count their numbers over the whole line, not only the token.
        if (nNeeded > 1 && ScanInts(strLine.GetString(), anValues, nNeeded) != nNeeded) return 0;
        std::memcpy(pValue, anValues, sizeof(int) * static_cast<size_t>(nNeeded));
        return 1;
    }

    double dValue;
    if (std::sscanf(strToken.GetString(), "%lf", &dValue) != 1) return 0;
    if (nType == TF_REAL || nType == TF_DOUBLE) {
        *static_cast<double*>(pValue) = dValue;
        return 1;
    }
    if (nType < TF_REAL2 || nType > TF_REAL6) return 0;
    // A real tuple must hold exactly its count of numbers, so the scan looks for six.
    double adValues[6];
    const int nRead =
        std::sscanf(strLine.GetString(), "%lf %lf %lf %lf %lf %lf", &adValues[0], &adValues[1],
                    &adValues[2], &adValues[3], &adValues[4], &adValues[5]);
    const int nNeeded = nType - TF_REAL2 + 2;
    if (nRead != nNeeded) return 0;
    std::memcpy(pValue, adValues, sizeof(double) * static_cast<size_t>(nNeeded));
    return 1;
}

int CTextFile::GetValueType(int nIndex, int* pnType) const {
    *pnType = -1;
    if (nIndex < 0 || nIndex >= m_nLines) return 0;

    const CString strToken = ClassificationToken(m_aLines.GetAt(nIndex));
    const int nLength = strToken.GetLength();
    if (nLength == 0) return 0;

    if (strToken[0] == '\'' && strToken[nLength - 1] == '\'') {
        // A lone quote is an empty string as well.
        if (nLength > 2 && strToken.Mid(1, nLength - 2).Find('\'') >= 0) return 0;
        *pnType = TF_STRING;
        return 1;
    }
    if (IsComplexForm(strToken)) {
        float afValues[2];
        if (!ScanComplex(strToken.GetString(), afValues)) return 0;
        *pnType = TF_COMPLEX;
        return 1;
    }
    if (strToken == ".t." || strToken == ".f.") {
        *pnType = TF_BOOL;
        return 1;
    }
    if (strToken.Find('.') < 0) {
        int nValue;
        if (ScanInts(strToken.GetString(), &nValue, 1) != 1) return 0;
        *pnType = TF_INT;
        return 1;
    }
    float fValue;
    if (std::sscanf(strToken.GetString(), "%f", &fValue) != 1) return 0;
    *pnType = TF_REAL;
    return 1;
}

int CTextFile::GetMarkedLine(int* pnType) {
    if (pnType == nullptr) return m_nMarkedLine;
    *pnType = -1;
    // A mark on a line that holds no simple value, or beyond the last line, is forgotten.
    if (m_nMarkedLine >= 0 && !GetValueType(m_nMarkedLine, pnType)) m_nMarkedLine = -1;
    return m_nMarkedLine;
}

int CTextFile::GetComment(int nIndex, CString& strComment) const {
    strComment.Empty();
    if (nIndex < 0 || nIndex >= m_nLines) return 0;
    const CString& strLine = m_aLines.GetAt(nIndex);
    // The first "//" starts the comment, even inside a quoted string.
    const int nStart = strLine.Find("//");
    if (nStart < 0) return 1;
    strComment = strLine.Mid(nStart + 2);
    if (strComment.GetLength() > 0 && strComment[0] == ' ') strComment = strComment.Mid(1);
    return 1;
}
