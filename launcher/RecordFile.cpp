// The record files' shared pieces.
#include "RecordFile.h"

std::FILE* OpenRecordFile(const std::string& strPath, REGULAR_OPEN how, bool* pbMissing,
                          std::string* pstrError) {
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string strWhat;
    std::FILE* pFile = PlatformOpenRegularFile(strPath, how, &refusal, &strWhat);
    if (pbMissing != nullptr) *pbMissing = pFile == nullptr && refusal == REGULAR_REFUSAL::Missing;
    if (pFile == nullptr && pstrError != nullptr)
        *pstrError = refusal == REGULAR_REFUSAL::NotRegular
                         ? "is " + strWhat + ", not a regular file"
                         : strWhat;
    return pFile;
}

std::string SecondsText(long long nMs) {
    // Unsigned, so that even the most negative value has a magnitude.
    const unsigned long long nMagnitude = nMs < 0 ? 0ull - static_cast<unsigned long long>(nMs)
                                                  : static_cast<unsigned long long>(nMs);
    const unsigned long long nFraction = nMagnitude % 1000;
    std::string strText = (nMs < 0 ? "-" : "") + std::to_string(nMagnitude / 1000) + '.';
    strText += static_cast<char>('0' + nFraction / 100);
    strText += static_cast<char>('0' + nFraction / 10 % 10);
    strText += static_cast<char>('0' + nFraction % 10);
    return strText;
}
