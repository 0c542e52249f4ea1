// Reading a run's own values from its output file.
#include "CollectedValues.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "RegularFile.h"

namespace {

// A block of the file read at once; from the end backwards for the last line.
constexpr std::size_t kBlock = 64 * 1024;
const char kTryPrefix[] = "runmultiproc: try ";
const char kTrySuffix[] = " follows";

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

/// The file's name without its folder, for a reason that is read beside the run's number.
std::string NameOf(const std::string& strPath) {
    const std::string strName = std::filesystem::path(strPath).filename().string();
    return strName.empty() ? strPath : strName;
}

/// Whether the line (without its line end) is the launcher's separator before a retry's
/// output. The earlier try may have ended without a line end, so it is looked for at the
/// line's end, trailing blanks aside.
bool IsTrySeparator(const char* pch, std::size_t nLength) {
    while (nLength > 0 && IsBlank(pch[nLength - 1])) --nLength;
    const std::size_t nSuffix = sizeof(kTrySuffix) - 1;
    const std::size_t nPrefix = sizeof(kTryPrefix) - 1;
    if (nLength < nPrefix + 1 + nSuffix ||
        std::memcmp(pch + nLength - nSuffix, kTrySuffix, nSuffix) != 0)
        return false;
    std::size_t nDigits = nLength - nSuffix;
    const std::size_t nNumberEnd = nDigits;
    while (nDigits > 0 && pch[nDigits - 1] >= '0' && pch[nDigits - 1] <= '9') --nDigits;
    return nDigits < nNumberEnd && nDigits >= nPrefix &&
           std::memcmp(pch + nDigits - nPrefix, kTryPrefix, nPrefix) == 0;
}

std::FILE* OpenOutput(const std::string& strPath, std::string* pstrWhy) {
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string strWhat;
    std::FILE* pFile = PlatformOpenRegularFile(strPath, REGULAR_OPEN::Read, &refusal, &strWhat);
    if (pFile == nullptr) {
        const std::string strName = NameOf(strPath);
        *pstrWhy = refusal == REGULAR_REFUSAL::Missing ? strName + " does not exist"
                   : refusal == REGULAR_REFUSAL::NotRegular
                       ? strName + " is " + strWhat + ", not a regular file"
                       : strName + ": " + strWhat;
    }
    return pFile;
}

/// Closes a file that was only read; false with *pstrWhy when a read had failed.
bool CloseAfterReading(std::FILE* pFile, const std::string& strPath, std::string* pstrWhy) {
    const bool bFailed = std::ferror(pFile) != 0;
    const int nErrno = errno;
    std::fclose(pFile);
    if (bFailed) *pstrWhy = NameOf(strPath) + ": " + std::strerror(nErrno);
    return !bFailed;
}

/// Splits on blanks; no empty words.
std::vector<std::string> Words(const std::string& strLine) {
    std::vector<std::string> words;
    std::size_t nPos = 0;
    while (nPos < strLine.size()) {
        while (nPos < strLine.size() && IsBlank(strLine[nPos])) ++nPos;
        const std::size_t nStart = nPos;
        while (nPos < strLine.size() && !IsBlank(strLine[nPos])) ++nPos;
        if (nPos > nStart) words.push_back(strLine.substr(nStart, nPos - nStart));
    }
    return words;
}

}  // namespace

bool ReadLastLineValues(const std::string& strPath, std::vector<std::string>* pValues,
                        std::string* pstrWhy) {
    pValues->clear();
    std::FILE* pFile = OpenOutput(strPath, pstrWhy);
    if (!pFile) return false;
    std::error_code error;
    const std::uintmax_t nSize = std::filesystem::file_size(strPath, error);
    if (error) {
        *pstrWhy = NameOf(strPath) + ": " + error.message();
        std::fclose(pFile);
        return false;
    }
    // The file's end from nPos on, without the blanks it ends in; grown backwards until it
    // holds a whole line. Seeks count from the end, so that they stay small in a large file.
    std::string strTail;
    std::uintmax_t nPos = nSize;
    std::string strLine;
    bool bFound = false;
    while (nPos > 0) {
        // Blocks of kBlock, and as much again as already held once the line is longer: a long
        // line takes a few reads, not one per block.
        std::size_t nRead = strTail.size() > kBlock ? strTail.size() : kBlock;
        if (nRead > nPos) nRead = static_cast<std::size_t>(nPos);
        nPos -= nRead;
        std::string strBlock(nRead, '\0');
        if (std::fseek(pFile, -static_cast<long>(nSize - nPos), SEEK_END) != 0 ||
            std::fread(&strBlock[0], 1, nRead, pFile) != nRead) {
            const bool bReadFailed = std::ferror(pFile) != 0;
            CloseAfterReading(pFile, strPath, pstrWhy);
            if (!bReadFailed) *pstrWhy = NameOf(strPath) + " changed while it was read";
            return false;
        }
        strTail.insert(0, strBlock);
        while (!strTail.empty() && IsBlank(strTail.back())) strTail.pop_back();
        if (strTail.empty()) continue;
        const std::size_t nNewline = strTail.rfind('\n');
        if (nNewline != std::string::npos || nPos == 0) {
            strLine = nNewline == std::string::npos ? strTail : strTail.substr(nNewline + 1);
            bFound = true;
            break;
        }
    }
    if (!CloseAfterReading(pFile, strPath, pstrWhy)) return false;
    if (!bFound) {
        *pstrWhy = NameOf(strPath) + (nSize == 0 ? " is empty" : " has only blank lines");
        return false;
    }
    if (IsTrySeparator(strLine.data(), strLine.size())) {
        *pstrWhy = "the last try printed nothing";
        return false;
    }
    *pValues = Words(strLine);
    return true;
}

bool ReadRegexValues(const std::string& strPath, const std::regex& regex,
                     std::vector<std::string>* pValues, std::string* pstrWhy) {
    pValues->clear();
    std::FILE* pFile = OpenOutput(strPath, pstrWhy);
    if (!pFile) return false;
    bool bMatched = false;
    bool bAnyByte = false;
    std::string strLine;
    std::vector<std::string> values;
    // One line at a time: a match never spans lines, and the engine's recursion is bounded by
    // a line, not the file.
    auto takeLine = [&]() {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (IsTrySeparator(strLine.data(), strLine.size())) {
            bMatched = false;  // only the last try's output counts
            values.clear();
        } else {
            std::smatch match;
            if (std::regex_search(strLine, match, regex)) {
                bMatched = true;
                values.clear();
                for (std::size_t i = 1; i < match.size(); ++i)
                    values.push_back(match[i].matched ? match[i].str() : std::string());
            }
        }
        strLine.clear();
    };
    char achBlock[kBlock];
    for (std::size_t nRead; (nRead = std::fread(achBlock, 1, sizeof(achBlock), pFile)) > 0;) {
        bAnyByte = true;
        const char* pch = achBlock;
        const char* const pchEnd = achBlock + nRead;
        while (pch < pchEnd) {
            const void* pNewline = std::memchr(pch, '\n', static_cast<std::size_t>(pchEnd - pch));
            const char* const pchLineEnd = pNewline ? static_cast<const char*>(pNewline) : pchEnd;
            strLine.append(pch, static_cast<std::size_t>(pchLineEnd - pch));
            pch = pchLineEnd;
            if (pNewline) {
                takeLine();
                ++pch;
            }
        }
    }
    if (!strLine.empty()) takeLine();  // a last line without its line end
    if (!CloseAfterReading(pFile, strPath, pstrWhy)) return false;
    if (!bAnyByte) {
        *pstrWhy = NameOf(strPath) + " is empty";
        return false;
    }
    if (!bMatched) {
        *pstrWhy = "no line matches";
        return false;
    }
    *pValues = std::move(values);
    return true;
}

bool CompileCollectRegex(const std::string& strRegex, std::regex* pRegex, unsigned int* pnGroups,
                         std::string* pstrError) {
    std::regex regex;
    try {
        regex.assign(strRegex, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        *pstrError = std::string("--collect-regex: ") + error.what();
        return false;
    }
    if (regex.mark_count() == 0) {
        *pstrError = "--collect-regex: '" + strRegex + "' has no group in parentheses to collect";
        return false;
    }
    *pnGroups = static_cast<unsigned int>(regex.mark_count());
    *pRegex = std::move(regex);
    return true;
}
