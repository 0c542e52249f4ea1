// The job log: writing it line by line as tries end, and reading it back to resume.
#include "JobLog.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "RecordFile.h"

namespace {

const char kHeader[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand";
constexpr std::size_t kHeaderLength = sizeof(kHeader) - 1;
constexpr int kFields = 9;
// Field text quoted in a problem is cut to this many characters: a problem stays one line.
constexpr std::size_t kMaxQuoted = 20;
const char kNotAJobLog[] = "exists and is not a job log; not overwritten";

std::string ErrnoText(int nErrno) { return std::strerror(nErrno); }

void SetError(std::string* pstrError, const std::string& strText) {
    if (pstrError) *pstrError = strText;
}

/// Closes a file that was only read; false with the system's text when a read had failed.
bool CloseAfterReading(std::FILE* pFile, std::string* pstrError) {
    const bool bFailed = std::ferror(pFile) != 0;
    const int nErrno = errno;
    std::fclose(pFile);
    if (bFailed) SetError(pstrError, ErrnoText(nErrno));
    return !bFailed;
}

/// Whether pch, the first bytes of a file (up to kHeaderLength + 2), begins with the header as
/// a whole line: followed by "\n", "\r\n", or nothing (a file of the header alone).
bool BeginsWithHeader(const char* pch, std::size_t nLength) {
    if (nLength < kHeaderLength || std::memcmp(pch, kHeader, kHeaderLength) != 0) return false;
    const std::string strRest(pch + kHeaderLength, nLength - kHeaderLength);
    return strRest.empty() || strRest[0] == '\n' || strRest == "\r" || strRest == "\r\n";
}

/// Milliseconds as seconds with three decimals, right-aligned in nWidth characters.
void AppendSeconds(std::string* pstr, long long nMs, std::size_t nWidth) {
    const std::string strNumber = SecondsText(nMs);
    if (strNumber.size() < nWidth) pstr->append(nWidth - strNumber.size(), ' ');
    *pstr += strNumber;
}

/// Text for a log column: a tab or line end inside it would shift the columns or split the
/// line, so each becomes a blank. The command may keep its tabs, being the last column.
void AppendColumn(std::string* pstr, const std::string& strText, bool bKeepTabs) {
    for (const char ch : strText)
        *pstr += (ch == '\n' || ch == '\r' || (ch == '\t' && !bKeepTabs)) ? ' ' : ch;
}

std::string Quoted(const char* pch, std::size_t nLength) {
    if (nLength > kMaxQuoted) return '"' + std::string(pch, kMaxQuoted) + "...\"";
    return '"' + std::string(pch, nLength) + '"';
}

struct FIELD {
    const char* pch;
    std::size_t nLength;
};

/// An integer filling the whole field, optionally with a leading '-'.
template <typename T>
bool ParseInteger(const FIELD& field, T* pnValue) {
    const char* pchEnd = field.pch + field.nLength;
    // from_chars takes a '-' but no '+'; a field of only "-" fails there too.
    const std::from_chars_result result = std::from_chars(field.pch, pchEnd, *pnValue);
    return field.nLength > 0 && result.ec == std::errc() && result.ptr == pchEnd;
}

/// Seconds such as " 12.345" (blanks before, as the writer pads; a '-'; any count of
/// decimals, those past the third dropped) into milliseconds.
bool ParseSeconds(const FIELD& field, long long* pnMs) {
    const char* pch = field.pch;
    const char* const pchEnd = field.pch + field.nLength;
    while (pch < pchEnd && *pch == ' ') ++pch;
    const bool bNegative = pch < pchEnd && *pch == '-';
    if (bNegative) ++pch;
    const char* const pchWhole = pch;
    while (pch < pchEnd && *pch >= '0' && *pch <= '9') ++pch;
    long long nWhole = 0;
    if (pch == pchWhole || std::from_chars(pchWhole, pch, nWhole).ec != std::errc()) return false;
    long long nFraction = 0;
    if (pch < pchEnd && *pch == '.') {
        ++pch;
        for (int nDigit = 0; nDigit < 3; ++nDigit) {
            nFraction *= 10;
            if (pch < pchEnd && *pch >= '0' && *pch <= '9') nFraction += *pch++ - '0';
        }
        while (pch < pchEnd && *pch >= '0' && *pch <= '9') ++pch;
    }
    if (pch != pchEnd) return false;
    constexpr long long kMaxWhole = (LLONG_MAX - 999) / 1000;
    if (nWhole > kMaxWhole) return false;
    *pnMs = (nWhole * 1000 + nFraction) * (bNegative ? -1 : 1);
    return true;
}

/// Reads one line (without its line end) into *pLine; on failure, says what is wrong.
bool ParseLine(const char* pch, std::size_t nLength, JOBLOGLINE* pLine, std::string* pstrWhat) {
    if (nLength == 0) {
        *pstrWhat = "empty";
        return false;
    }
    FIELD fields[kFields];
    const char* const pchEnd = pch + nLength;
    int nField = 0;
    for (; nField < kFields - 1; ++nField) {
        const void* pTab = std::memchr(pch, '\t', static_cast<std::size_t>(pchEnd - pch));
        if (!pTab) break;
        const char* const pchTab = static_cast<const char*>(pTab);
        fields[nField] = {pch, static_cast<std::size_t>(pchTab - pch)};
        pch = pchTab + 1;
    }
    if (nField < kFields - 1) {
        *pstrWhat = std::to_string(kFields) + " tab-separated columns expected, found " +
                    std::to_string(nField + 1);
        return false;
    }
    // The command is the rest of the line, tabs and all.
    fields[kFields - 1] = {pch, static_cast<std::size_t>(pchEnd - pch)};

    static const char* const kNames[kFields] = {"Seq",        "Host",   "Starttime",
                                                "JobRuntime", "Send",   "Receive",
                                                "Exitval",    "Signal", "Command"};
    long long nSend = 0;
    long long nReceive = 0;
    int nBad = -1;
    const char* pszExpected = "";
    if (!ParseInteger(fields[0], &pLine->nSeq) || pLine->nSeq <= 0) {
        nBad = 0;
        pszExpected = "a positive integer";
    } else if (!ParseSeconds(fields[2], &pLine->nStartMs)) {
        nBad = 2;
        pszExpected = "a number of seconds";
    } else if (!ParseSeconds(fields[3], &pLine->nRuntimeMs)) {
        nBad = 3;
        pszExpected = "a number of seconds";
    } else if (!ParseInteger(fields[4], &nSend)) {
        nBad = 4;
        pszExpected = "an integer";
    } else if (!ParseInteger(fields[5], &nReceive)) {
        nBad = 5;
        pszExpected = "an integer";
    } else if (!ParseInteger(fields[6], &pLine->nExitval)) {
        nBad = 6;
        pszExpected = "an integer";
    } else if (!ParseInteger(fields[7], &pLine->nSignal) || pLine->nSignal < 0) {
        nBad = 7;
        pszExpected = "an integer of 0 or more";
    }
    if (nBad >= 0) {
        *pstrWhat = std::string(kNames[nBad]) + ' ' +
                    Quoted(fields[nBad].pch, fields[nBad].nLength) + " is not " + pszExpected;
        return false;
    }
    pLine->strHost.assign(fields[1].pch, fields[1].nLength);
    pLine->strCommand.assign(fields[8].pch, fields[8].nLength);
    return true;
}

}  // namespace

CJobLog::~CJobLog() { Close(); }

const char* CJobLog::Header() { return kHeader; }

bool CJobLog::Open(const std::string& strPath, bool bAppend, std::string* pstrError) {
    Close();
    // Look before writing: a file that is no job log must not be cut short by "wb".
    bool bEmpty = true;
    bool bEndsWithLineEnd = true;
    bool bMissing = false;
    std::FILE* pFile = OpenRecordFile(strPath, REGULAR_OPEN::Read, &bMissing, pstrError);
    if (!pFile && !bMissing) return false;
    if (pFile) {
        char achStart[kHeaderLength + 2];
        const std::size_t nRead = std::fread(achStart, 1, sizeof(achStart), pFile);
        int nLast = '\n';
        if (nRead > 0 && std::fseek(pFile, -1, SEEK_END) == 0) nLast = std::fgetc(pFile);
        if (!CloseAfterReading(pFile, pstrError)) return false;
        if (nRead > 0 && !BeginsWithHeader(achStart, nRead)) {
            SetError(pstrError, kNotAJobLog);
            return false;
        }
        bEmpty = nRead == 0;
        bEndsWithLineEnd = nLast == '\n';
    }

    // Binary, so that a line ends in "\n" alone on Windows too.
    m_pFile = OpenRecordFile(strPath, bAppend ? REGULAR_OPEN::Append : REGULAR_OPEN::Write, nullptr,
                             pstrError);
    if (!m_pFile) return false;
    std::string strStart;
    if (!bAppend || bEmpty)
        strStart = std::string(kHeader) + '\n';
    else if (!bEndsWithLineEnd)
        strStart = "\n";  // the launcher was stopped in the middle of a line
    if (!strStart.empty() &&
        (std::fwrite(strStart.data(), 1, strStart.size(), m_pFile) != strStart.size() ||
         std::fflush(m_pFile) != 0)) {
        SetError(pstrError, ErrnoText(errno));
        Close();
        return false;
    }
    return true;
}

bool CJobLog::Write(const JOBLOGLINE& line, std::string* pstrError) {
    if (!m_pFile) {
        SetError(pstrError, "the job log is not open");
        return false;
    }
    std::string strLine = std::to_string(line.nSeq) + '\t';
    AppendColumn(&strLine, line.strHost, false);
    strLine += '\t';
    AppendSeconds(&strLine, line.nStartMs, 10);
    strLine += '\t';
    AppendSeconds(&strLine, line.nRuntimeMs, 8);
    strLine +=
        "\t0\t0\t" + std::to_string(line.nExitval) + '\t' + std::to_string(line.nSignal) + '\t';
    AppendColumn(&strLine, line.strCommand, true);
    strLine += '\n';
    // One write of the whole line: a reader never sees half of one unless the process dies.
    errno = 0;
    if (std::fwrite(strLine.data(), 1, strLine.size(), m_pFile) != strLine.size() ||
        std::fflush(m_pFile) != 0) {
        const int nErrno = errno;
        std::clearerr(m_pFile);
        SetError(pstrError, nErrno != 0 ? ErrnoText(nErrno) : "cannot write the job log");
        return false;
    }
    return true;
}

void CJobLog::Close() {
    if (m_pFile) std::fclose(m_pFile);  // each line was flushed as written
    m_pFile = nullptr;
}

bool CJobLog::Read(const std::string& strPath, std::vector<JOBLOGLINE>* pLines,
                   std::vector<std::string>* pProblems, std::string* pstrError) {
    pLines->clear();
    if (pProblems) pProblems->clear();
    bool bMissing = false;
    std::FILE* pFile = OpenRecordFile(strPath, REGULAR_OPEN::Read, &bMissing, pstrError);
    if (!pFile) return bMissing;
    std::string strText;
    char achBlock[65536];
    for (std::size_t nRead; (nRead = std::fread(achBlock, 1, sizeof(achBlock), pFile)) > 0;)
        strText.append(achBlock, nRead);
    if (!CloseAfterReading(pFile, pstrError)) return false;
    // An empty file is a log whose header was never written: nothing has run.
    if (strText.empty()) return true;

    const char* const pchText = strText.data();
    const std::size_t nText = strText.size();
    std::size_t nPos = 0;
    for (long long nLine = 1; nPos < nText; ++nLine) {
        const void* pNewline = std::memchr(pchText + nPos, '\n', nText - nPos);
        const std::size_t nEnd =
            pNewline ? static_cast<std::size_t>(static_cast<const char*>(pNewline) - pchText)
                     : nText;
        std::size_t nLength = nEnd - nPos;
        if (nLength > 0 && pchText[nPos + nLength - 1] == '\r') --nLength;
        const char* const pchLine = pchText + nPos;
        nPos = nEnd + 1;
        if (nLine == 1) {
            if (nLength != kHeaderLength || std::memcmp(pchLine, kHeader, kHeaderLength) != 0) {
                SetError(pstrError, "is not a job log");
                pLines->clear();
                return false;
            }
            continue;
        }
        std::string strWhat;
        JOBLOGLINE line;
        // A line without its line end may have lost the end of its command: never done.
        if (!pNewline)
            strWhat = "cut short";
        else if (ParseLine(pchLine, nLength, &line, &strWhat))
            pLines->push_back(std::move(line));
        if (!strWhat.empty() && pProblems)
            pProblems->push_back("line " + std::to_string(nLine) + ": " + strWhat);
    }
    return true;
}
