// Writing typed values into stored lines.
//
// Both writers build the complete new line before they touch the store, so a failure
// while formatting (an exception from the string) leaves the object as it was.
#include <iostream>
#include <string>
#include <utility>

#include "TextFile.h"
#include "Trace.h"

namespace {

bool IsSettableType(int nType) { return nType >= TF_INT && nType <= TF_STRING; }
bool IsInsertableType(int nType) { return nType >= TF_INT && nType <= TF_INT2; }

void ReportInvalidType() {
    TRACE("CTextFile: Invalid value type\n");
    ASSERT(!"value type code not accepted by this operation");
}

// The value text of one of the single-token codes TF_INT..TF_STRING, the same for both
// writers ("%f" and "%lf" print a double alike).
CString SingleValueText(int nType, const void* pValue) {
    CString strText;
    switch (nType) {
        case TF_INT:
            strText.Format("%d", *static_cast<const int*>(pValue));
            break;
        case TF_BOOL:
            // Only 1 is true; every other int, non-zero ones included, is written false.
            strText.Format(".%c.", *static_cast<const int*>(pValue) == 1 ? 't' : 'f');
            break;
        case TF_REAL:
            strText.Format("%f", *static_cast<const double*>(pValue));
            break;
        case TF_COMPLEX: {
            const float* afValue = static_cast<const float*>(pValue);
            strText.Format("(%f,%f)", static_cast<double>(afValue[0]),
                           static_cast<double>(afValue[1]));
            break;
        }
        case TF_STRING:
            // Nothing is escaped: a quote inside the string is written as it is.
            strText = "'" + *static_cast<const CString*>(pValue) + "'";
            break;
        default:
            break;
    }
    return strText;
}

// The value text that InsertValue makes for an accepted code.
CString InsertedValueText(int nType, const void* pValue) {
    const double* adValue = static_cast<const double*>(pValue);
    CString strText;
    switch (nType) {
        case TF_REAL2:
            strText.Format("%lf %lf", adValue[0], adValue[1]);
            break;
        case TF_REAL3:
            strText.Format("%lf %lf %lf", adValue[0], adValue[1], adValue[2]);
            break;
        case TF_REAL4:
            strText.Format("%lf %lf %lf %lf", adValue[0], adValue[1], adValue[2], adValue[3]);
            break;
        case TF_REAL5:
            strText.Format("%lf %lf %lf %lf %lf", adValue[0], adValue[1], adValue[2], adValue[3],
                           adValue[4]);
            break;
        case TF_REAL6:
            strText.Format("%lf %lf %lf %lf %lf %lf", adValue[0], adValue[1], adValue[2],
                           adValue[3], adValue[4], adValue[5]);
            break;
        case TF_TEXT:
            strText = *static_cast<const CString*>(pValue);
            break;
        case TF_INT_REAL2: {
            const TFINTREAL2* pRecord = static_cast<const TFINTREAL2*>(pValue);
            strText.Format("%8d %8.3lf %8.3lf", pRecord->nValue, pRecord->dValue1,
                           pRecord->dValue2);
            break;
        }
        case TF_INT2_REAL2: {
            const TFINT2REAL2* pRecord = static_cast<const TFINT2REAL2*>(pValue);
            strText.Format("%8d %8d %8.3lf %8.3lf", pRecord->nValue1, pRecord->nValue2,
                           pRecord->dValue1, pRecord->dValue2);
            break;
        }
        case TF_DOUBLE:
            strText.Format("%lf", adValue[0]);
            break;
        case TF_INT2: {
            const int* anValue = static_cast<const int*>(pValue);
            strText.Format("%d %d", anValue[0], anValue[1]);
            break;
        }
        default:
            strText = SingleValueText(nType, pValue);
            break;
    }
    return strText;
}

}  // namespace

int CTextFile::SetValue(int nIndex, int nType, const void* pValue) {
    if (nIndex < 0 || nIndex >= m_nLines) return 0;
    if (!IsSettableType(nType)) {
        // Reporting success for a call that changed nothing would hide the caller's fault.
        ReportInvalidType();
        return 0;
    }

    // The old value is cut off; the tail (separating blanks, further numbers, the comment)
    // stays byte for byte, so the comment moves with the length of the new value.
    const CString& strLine = m_aLines.GetAt(nIndex);
    int nTailStart;
    if (nType == TF_STRING) {
        // The first character is taken for the opening quote without looking at it.
        const int nClose = strLine.GetLength() > 0 ? strLine.Find('\'', 1) : -1;
        nTailStart = nClose < 0 ? strLine.GetLength() : nClose + 1;
    } else {
        const int nBlank = strLine.FindOneOf(" \t\r\n");
        nTailStart = nBlank < 0 ? strLine.GetLength() : nBlank;
    }
    CString strNewLine = SingleValueText(nType, pValue) + strLine.Mid(nTailStart);

    m_aLines.ElementAt(nIndex) = std::move(strNewLine);
    m_bModified = 1;
    return 1;
}

int CTextFile::InsertValue(int nIndex, int nType, const void* pValue, const char* pszComment) {
    if (!IsInsertableType(nType)) {
        ReportInvalidType();
        return 0;
    }
    if (nIndex < 0 || nIndex > m_nLines) return 0;

    CString strLine = InsertedValueText(nType, pValue);
    if (pszComment != nullptr) {
        // The value padded to 20 columns by hand, not by "%-20s": a zero byte in it is text,
        // not its end.
        const int nPadding = 20 - strLine.GetLength();
        if (nPadding > 0) strLine += CString(std::string(static_cast<size_t>(nPadding), ' '));
        strLine += " // ";
        strLine += pszComment;
    }

    try {
        m_aLines.InsertAt(nIndex, strLine);
    } catch (CMemoryException&) {
        std::cout << "Not enough memory!" << std::flush;
        return 0;
    }
    ++m_nLines;
    m_bModified = 1;
    return 1;
}

int CTextFile::AddValue(int nType, const void* pValue, const char* pszComment) {
    return InsertValue(m_nLines, nType, pValue, pszComment);
}
