// The lines between a launcher and its agents: formatting, strict reading, cutting a stream
// into lines. Portable: no call of any operating system.
#include "AgentMessages.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct VERBINFO {
    AGENTVERB eVerb;
    const char* pszName;
    std::size_t nFields;  // after the verb
};

constexpr VERBINFO kVerbs[] = {
    {AGENT_START, "start", 6}, {AGENT_TERM, "term", 1},   {AGENT_KILL, "kill", 1},
    {AGENT_HELLO, "hello", 2}, {AGENT_ENDED, "ended", 9}, {AGENT_OUTPUT, "output", 3},
    {AGENT_BEAT, "beat", 0},
};

constexpr std::size_t MostFields() {
    std::size_t nMost = 0;
    for (const VERBINFO& verb : kVerbs)
        if (verb.nFields > nMost) nMost = verb.nFields;
    return nMost;
}

/// The most fields a verb takes.
constexpr std::size_t kMostFields = MostFields();

const VERBINFO* FindVerb(AGENTVERB eVerb) {
    for (const VERBINFO& verb : kVerbs)
        if (verb.eVerb == eVerb) return &verb;
    return nullptr;
}

const char kHex[] = "0123456789ABCDEF";

/// Bytes a field carries as they are; every other byte is written as %XX.
bool IsPlain(unsigned char uch) { return uch >= 0x21 && uch <= 0x7E && uch != '%' && uch != '~'; }

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

void AppendText(std::string* pstrLine, const std::string& strText) {
    *pstrLine += ' ';
    if (strText.empty()) {
        *pstrLine += '~';
        return;
    }
    for (char ch : strText) {
        const unsigned char uch = static_cast<unsigned char>(ch);
        if (IsPlain(uch)) {
            *pstrLine += ch;
        } else {
            *pstrLine += '%';
            *pstrLine += kHex[uch >> 4];
            *pstrLine += kHex[uch & 0xF];
        }
    }
}

template <typename T>
void AppendNumber(std::string* pstrLine, T nValue) {
    *pstrLine += ' ';
    *pstrLine += std::to_string(nValue);
}

void AppendSeconds(std::string* pstrLine, double fSeconds) {
    // The largest finite double takes 309 digits before the point.
    char ach[400];
    std::snprintf(ach, sizeof ach, "%.6f", fSeconds);
    *pstrLine += ' ';
    *pstrLine += ach;
}

// The reasons a field is refused; each is a fixed phrase, so no byte of the line reaches the
// problem text.
const char kNotNumber[] = "not a plain decimal number";
const char kOutOfRange[] = "out of range";

/// The value of a decimal number between nMin and nMax: digits only, a '-' first only when nMin
/// is negative. Null, or why it is refused.
const char* ReadInteger(std::string_view field, long long nMin, unsigned long long nMax,
                        unsigned long long* pnMagnitude, bool* pbNegative) {
    const bool bNegative = !field.empty() && field[0] == '-' && nMin < 0;
    if (bNegative) field.remove_prefix(1);
    if (field.empty()) return kNotNumber;
    for (char ch : field)
        if (!IsDigit(ch)) return kNotNumber;
    // The most the magnitude may be; nMin is at least LLONG_MIN + 1 here.
    const unsigned long long nLimit = bNegative ? static_cast<unsigned long long>(-nMin) : nMax;
    unsigned long long nValue = 0;
    for (char ch : field) {
        const unsigned nDigit = static_cast<unsigned>(ch - '0');
        if (nDigit > nLimit || nValue > (nLimit - nDigit) / 10) return kOutOfRange;
        nValue = nValue * 10 + nDigit;
    }
    if (!bNegative && nMin > 0 && nValue < static_cast<unsigned long long>(nMin))
        return kOutOfRange;
    *pnMagnitude = nValue;
    *pbNegative = bNegative;
    return nullptr;
}

/// CPU seconds: [-]digits[.digits], finite, at least -1. strtod alone would also take blanks,
/// '+', exponents, hexadecimal, "nan" and "inf"; none of them is ever written.
const char* ReadSeconds(std::string_view field, double* pfSeconds) {
    std::size_t n = field.size() > 0 && field[0] == '-' ? 1 : 0;
    const std::size_t nWhole = n;
    while (n < field.size() && IsDigit(field[n])) ++n;
    if (n == nWhole) return kNotNumber;
    if (n < field.size() && field[n] == '.') {
        const std::size_t nFraction = ++n;
        while (n < field.size() && IsDigit(field[n])) ++n;
        if (n == nFraction) return kNotNumber;
    }
    if (n != field.size()) return kNotNumber;
    const std::string strCopy(field);  // strtod needs its end
    char* pszEnd = nullptr;
    const double fValue = std::strtod(strCopy.c_str(), &pszEnd);
    // A point other than '.' (a locale set by someone) stops strtod early: refused, not misread.
    if (pszEnd != strCopy.c_str() + strCopy.size()) return kNotNumber;
    if (!std::isfinite(fValue) || fValue < -1.0) return kOutOfRange;
    *pfSeconds = fValue;
    return nullptr;
}

/// The bytes of a text field: "~" is empty, %XX one byte (hex digits of either case).
const char* ReadText(std::string_view field, std::string* pstrText) {
    pstrText->clear();
    if (field == "~") return nullptr;
    pstrText->reserve(field.size());
    for (std::size_t n = 0; n < field.size(); ++n) {
        const char ch = field[n];
        const unsigned char uch = static_cast<unsigned char>(ch);
        if (ch == '%') {
            if (n + 2 >= field.size()) return "a '%' without two hex digits";
            const int nUpper = HexValue(field[n + 1]);
            const int nLower = HexValue(field[n + 2]);
            if (nUpper < 0 || nLower < 0) return "a '%' without two hex digits";
            *pstrText += static_cast<char>(nUpper * 16 + nLower);
            n += 2;
        } else if (ch == '~') {
            return "a '~' in a field that is not just \"~\"";
        } else if (uch < 0x21 || uch > 0x7E) {
            return "a control or non-ASCII byte not written as %XX";
        } else {
            *pstrText += ch;
        }
    }
    return nullptr;
}

/// The fields of one line after its verb, read in order; the first refusal is kept.
class CFieldReader {
public:
    CFieldReader(const char* pszVerb, const std::vector<std::string_view>& fields)
        : m_pszVerb(pszVerb), m_fields(fields) {}

    template <typename T>
    bool Unsigned(const char* pszName, unsigned long long nMax, T* pnValue) {
        unsigned long long nMagnitude = 0;
        bool bNegative = false;
        if (!Check(pszName, ReadInteger(Next(), 0, nMax, &nMagnitude, &bNegative))) return false;
        *pnValue = static_cast<T>(nMagnitude);
        return true;
    }

    bool Signed(const char* pszName, long long nMin, long long* pnValue) {
        unsigned long long nMagnitude = 0;
        bool bNegative = false;
        if (!Check(pszName, ReadInteger(Next(), nMin, LLONG_MAX, &nMagnitude, &bNegative)))
            return false;
        // The magnitude of a negative value is at most -nMin here, so the negation fits.
        *pnValue =
            bNegative ? -static_cast<long long>(nMagnitude) : static_cast<long long>(nMagnitude);
        return true;
    }

    bool Seconds(const char* pszName, double* pfValue) {
        return Check(pszName, ReadSeconds(Next(), pfValue));
    }

    bool Text(const char* pszName, std::string* pstrValue) {
        return Check(pszName, ReadText(Next(), pstrValue));
    }

    /// A refusal of a field already read, for a rule of its own.
    bool Refuse(const char* pszName, const char* pszWhy) { return Check(pszName, pszWhy); }

    const std::string& GetProblem() const { return m_strProblem; }

private:
    std::string_view Next() { return m_fields[m_nNext++]; }

    bool Check(const char* pszName, const char* pszWhy) {
        if (!pszWhy) return true;
        m_strProblem = std::string(m_pszVerb) + " " + pszName + ": " + pszWhy;
        return false;
    }

    const char* m_pszVerb;
    const std::vector<std::string_view>& m_fields;
    std::size_t m_nNext = 1;  // the verb is field 0
    std::string m_strProblem;
};

bool ReadFields(AGENTVERB eVerb, CFieldReader* pReader, AGENTMESSAGE* pMessage) {
    CFieldReader& r = *pReader;
    AGENTMESSAGE& m = *pMessage;
    switch (eVerb) {
        case AGENT_START:
            return r.Unsigned("ID", ULLONG_MAX, &m.nId) &&
                   r.Unsigned("FLAGS", 0xFFFFFFFFu, &m.dwFlags) && r.Text("DIR", &m.strDirectory) &&
                   r.Text("OUT", &m.strOutput) && r.Text("ERR", &m.strError) &&
                   r.Text("CMDLINE", &m.strCmdLine);
        case AGENT_TERM:
        case AGENT_KILL:
            return r.Unsigned("ID", ULLONG_MAX, &m.nId);
        case AGENT_HELLO:
            if (!r.Text("NODE", &m.strNode)) return false;
            if (m.strNode.empty()) return r.Refuse("NODE", "empty");
            return r.Signed("PID", 1, &m.nPid);
        case AGENT_ENDED: {
            unsigned nHasExit = 0;
            if (!r.Unsigned("ID", ULLONG_MAX, &m.nId) || !r.Unsigned("HASEXIT", 1, &nHasExit))
                return false;
            m.bExitCode = nHasExit != 0;
            return r.Unsigned("EXITCODE", 0xFFFFFFFFu, &m.dwExitCode) &&
                   r.Unsigned("ERROR", 0xFFFFFFFFu, &m.dwError) &&
                   r.Unsigned("SIGNAL", 255, &m.nSignal) &&
                   r.Signed("STARTMS", 0, &m.nStartUnixMs) && r.Signed("ENDMS", 0, &m.nEndUnixMs) &&
                   r.Signed("PEAKKB", -1, &m.nPeakMemoryKb) && r.Seconds("CPU", &m.fCpuSeconds);
        }
        case AGENT_OUTPUT: {
            long long nStream = 0;
            if (!r.Unsigned("ID", ULLONG_MAX, &m.nId) || !r.Signed("STREAM", 0, &nStream))
                return false;
            if (nStream != 1 && nStream != 2) return r.Refuse("STREAM", "neither 1 nor 2");
            m.nStream = static_cast<int>(nStream);
            if (!r.Text("DATA", &m.strData)) return false;
            if (m.strData.size() > AGENT_MAX_OUTPUT_CHUNK)
                return r.Refuse("DATA", "more bytes than one message carries");
            return true;
        }
        case AGENT_BEAT:
            return true;
    }
    return false;
}

}  // namespace

std::string FormatAgentMessage(const AGENTMESSAGE& message) {
    const VERBINFO* pVerb = FindVerb(message.eVerb);
    std::string strLine = pVerb ? pVerb->pszName : "?";
    switch (message.eVerb) {
        case AGENT_START:
            AppendNumber(&strLine, message.nId);
            AppendNumber(&strLine, message.dwFlags);
            AppendText(&strLine, message.strDirectory);
            AppendText(&strLine, message.strOutput);
            AppendText(&strLine, message.strError);
            AppendText(&strLine, message.strCmdLine);
            break;
        case AGENT_TERM:
        case AGENT_KILL:
            AppendNumber(&strLine, message.nId);
            break;
        case AGENT_HELLO:
            AppendText(&strLine, message.strNode);
            AppendNumber(&strLine, message.nPid);
            break;
        case AGENT_ENDED:
            AppendNumber(&strLine, message.nId);
            AppendNumber(&strLine, message.bExitCode ? 1 : 0);
            AppendNumber(&strLine, message.dwExitCode);
            AppendNumber(&strLine, message.dwError);
            AppendNumber(&strLine, message.nSignal);
            AppendNumber(&strLine, message.nStartUnixMs);
            AppendNumber(&strLine, message.nEndUnixMs);
            AppendNumber(&strLine, message.nPeakMemoryKb);
            AppendSeconds(&strLine, message.fCpuSeconds);
            break;
        case AGENT_OUTPUT:
            strLine.reserve(32 + 3 * message.strData.size());
            AppendNumber(&strLine, message.nId);
            AppendNumber(&strLine, message.nStream);
            AppendText(&strLine, message.strData);
            break;
        case AGENT_BEAT:
            break;
    }
    strLine += '\n';
    return strLine;
}

bool ParseAgentMessage(const std::string& strLine, AGENTMESSAGE* pMessage,
                       std::string* pstrProblem) {
    if (strLine.size() >= AGENT_MAX_LINE_BYTES) {
        *pstrProblem = "a line longer than " + std::to_string(AGENT_MAX_LINE_BYTES) + " bytes";
        return false;
    }
    if (strLine.empty()) {
        *pstrProblem = "an empty line";
        return false;
    }
    // Fields beyond those of the longest verb are only counted: a line of a million blanks
    // and letters costs no vector of half a million fields.
    std::vector<std::string_view> fields;
    std::size_t nFields = 0;  // the verb included
    const std::string_view line(strLine);
    for (std::size_t nStart = 0;;) {
        const std::size_t nBlank = line.find(' ', nStart);
        const std::string_view field = line.substr(nStart, nBlank - nStart);
        if (field.empty()) {
            *pstrProblem = "an empty field (a blank at an end or two in a row)";
            return false;
        }
        if (++nFields <= kMostFields + 1) fields.push_back(field);
        if (nBlank == std::string_view::npos) break;
        nStart = nBlank + 1;
    }

    const VERBINFO* pVerb = nullptr;
    for (const VERBINFO& verb : kVerbs)
        if (fields[0] == verb.pszName) pVerb = &verb;
    if (!pVerb) {
        *pstrProblem = "an unknown verb";
        return false;
    }
    if (nFields - 1 != pVerb->nFields) {
        *pstrProblem = std::string(pVerb->pszName) + " takes " + std::to_string(pVerb->nFields) +
                       " fields, the line has " + std::to_string(nFields - 1);
        return false;
    }

    *pMessage = AGENTMESSAGE();
    pMessage->eVerb = pVerb->eVerb;
    CFieldReader reader(pVerb->pszName, fields);
    if (!ReadFields(pVerb->eVerb, &reader, pMessage)) {
        *pstrProblem = reader.GetProblem();
        return false;
    }
    return true;
}

void CAgentLineReader::Feed(const char* pData, std::size_t nSize) {
    if (m_bTooLong || nSize == 0) return;
    if (m_nStart > 0) {
        m_strBuffer.erase(0, m_nStart);
        m_nStart = 0;
    }
    // A line end is looked for in what is held only when the limit is near, so that feeding
    // byte by byte stays cheap; the end in the new piece is looked for first.
    if (m_strBuffer.size() + nSize >= AGENT_MAX_LINE_BYTES && !std::memchr(pData, '\n', nSize) &&
        !std::memchr(m_strBuffer.data(), '\n', m_strBuffer.size())) {
        // All that is held is one line without its end, and it has reached the limit.
        m_bTooLong = true;
        std::string().swap(m_strBuffer);
        return;
    }
    m_strBuffer.append(pData, nSize);
}

CAgentLineReader::NEXT CAgentLineReader::Next(std::string* pstrLine) {
    if (m_bTooLong) return TOO_LONG;
    const char* pLine = m_strBuffer.data() + m_nStart;
    const std::size_t nHeld = m_strBuffer.size() - m_nStart;
    // Only what came since the last look is searched: a line fed a byte at a time costs no
    // more than one fed at once.
    const void* pEnd = std::memchr(pLine + m_nScanned, '\n', nHeld - m_nScanned);
    // A line of AGENT_MAX_LINE_BYTES bytes before its end would be longer than the limit with it.
    const std::size_t nLength = pEnd ? static_cast<const char*>(pEnd) - pLine : nHeld;
    if (nLength >= AGENT_MAX_LINE_BYTES) {
        m_bTooLong = true;
        std::string().swap(m_strBuffer);
        m_nStart = m_nScanned = 0;
        return TOO_LONG;
    }
    if (!pEnd) {
        m_nScanned = nHeld;
        return NEED_MORE;
    }
    pstrLine->assign(pLine, nLength);
    m_nStart += nLength + 1;
    m_nScanned = 0;
    if (m_nStart == m_strBuffer.size()) {
        // A big piece once fed leaves no big buffer behind.
        if (m_strBuffer.capacity() > AGENT_MAX_LINE_BYTES)
            std::string().swap(m_strBuffer);
        else
            m_strBuffer.clear();
        m_nStart = 0;
    }
    return LINE;
}
