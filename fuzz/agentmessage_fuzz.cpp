// Fuzz target for the messages between a launcher and its agents: what a broken or hostile
// peer could send. The input's first byte says how many of the next bytes (1 to 4) give the
// sizes of the pieces (1 to 64 bytes) the rest is fed to a CAgentLineReader in, in turn; fed
// at once it must give the same lines. Each line is read as a message, and the whole rest once
// more as one line.
//
// The property of an accepted line: its message written again is one line of printable ASCII
// (blanks only between fields) that reads back as the same message, but for CPU seconds, which
// are written with six digits after the point and so may come back rounded by up to half a
// millionth; written once more, the text is then exactly the same. A refused line has a problem
// of printable ASCII, at most 80 bytes. A failed check prints what it saw and aborts, so that
// libFuzzer keeps the input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AgentMessages.h"

namespace {

std::string Show(const std::string& str) {
    std::string strShown;
    for (char ch : str) {
        const unsigned char uch = static_cast<unsigned char>(ch);
        if (uch >= 0x20 && uch < 0x7F && ch != '\\') {
            strShown += ch;
        } else {
            char ach[8];
            std::snprintf(ach, sizeof ach, "\\x%02X", uch);
            strShown += ach;
        }
    }
    return strShown;
}

[[noreturn]] void Fail(int nLine, const char* pszCheck, const std::string& strSeen) {
    std::fprintf(stderr, "agentmessage_fuzz.cpp:%d: %s does not hold\n  %s\n", nLine, pszCheck,
                 Show(strSeen).c_str());
    std::abort();
}

// The second argument says what was seen; it is only built when the check fails.
#define CHECK(cond, seen) ((cond) ? (void)0 : Fail(__LINE__, #cond, (seen)))

/// Every field but the CPU seconds.
bool SameButSeconds(const AGENTMESSAGE& a, const AGENTMESSAGE& b) {
    return a.eVerb == b.eVerb && a.nId == b.nId && a.dwFlags == b.dwFlags &&
           a.strDirectory == b.strDirectory && a.strOutput == b.strOutput &&
           a.strError == b.strError && a.strCmdLine == b.strCmdLine && a.strNode == b.strNode &&
           a.nPid == b.nPid && a.bExitCode == b.bExitCode && a.dwExitCode == b.dwExitCode &&
           a.dwError == b.dwError && a.nSignal == b.nSignal && a.nStartUnixMs == b.nStartUnixMs &&
           a.nEndUnixMs == b.nEndUnixMs && a.nPeakMemoryKb == b.nPeakMemoryKb &&
           a.nStream == b.nStream && a.strData == b.strData;
}

void CheckWritten(const std::string& strWritten, const std::string& strLine) {
    CHECK(!strWritten.empty() && strWritten.back() == '\n', strLine + " -> " + strWritten);
    CHECK(strWritten.size() <= AGENT_MAX_LINE_BYTES, strLine);
    for (std::size_t n = 0; n + 1 < strWritten.size(); ++n) {
        const unsigned char uch = static_cast<unsigned char>(strWritten[n]);
        CHECK((uch >= 0x21 && uch <= 0x7E) ||
                  (uch == ' ' && n > 0 && strWritten[n - 1] != ' ' && n + 2 < strWritten.size()),
              strLine + " -> " + strWritten);
    }
}

void FuzzLine(const std::string& strLine) {
    AGENTMESSAGE message;
    std::string strProblem;
    if (!ParseAgentMessage(strLine, &message, &strProblem)) {
        CHECK(!strProblem.empty() && strProblem.size() <= 80, strLine + ": " + strProblem);
        for (char ch : strProblem) CHECK(ch >= 0x20 && ch < 0x7F, strLine + ": " + strProblem);
        return;
    }
    CHECK(message.fCpuSeconds >= -1.0 && std::isfinite(message.fCpuSeconds), strLine);
    CHECK(message.strData.size() <= AGENT_MAX_OUTPUT_CHUNK, strLine);

    const std::string strWritten = FormatAgentMessage(message);
    CheckWritten(strWritten, strLine);
    AGENTMESSAGE again;
    CHECK(ParseAgentMessage(strWritten.substr(0, strWritten.size() - 1), &again, &strProblem),
          strLine + " -> " + strWritten + ": " + strProblem);
    CHECK(SameButSeconds(again, message), strLine + " -> " + strWritten);
    CHECK(std::fabs(again.fCpuSeconds - message.fCpuSeconds) <=
              5e-7 + 1e-15 * std::fabs(message.fCpuSeconds),
          strLine + " -> " + strWritten);
    CHECK(FormatAgentMessage(again) == strWritten,
          strLine + " -> " + strWritten + " -> " + FormatAgentMessage(again));
}

/// The lines of the stream, fed in pieces of the sizes given in turn (all at once when none).
std::vector<std::string> ReadLines(const char* pch, std::size_t n, const std::uint8_t* pSizes,
                                   std::size_t nSizes, CAgentLineReader::NEXT* peLast) {
    CAgentLineReader reader;
    reader.Feed(pch, 0);
    std::vector<std::string> lines;
    std::string strNone;
    CAgentLineReader::NEXT eNext = reader.Next(&strNone);
    CHECK(eNext == CAgentLineReader::NEED_MORE, "a line before any byte");
    std::size_t nTurn = 0;
    for (std::size_t nAt = 0; nAt < n;) {
        std::size_t nPiece = nSizes == 0 ? n : pSizes[nTurn++ % nSizes] % 64u + 1;
        if (nPiece > n - nAt) nPiece = n - nAt;
        reader.Feed(pch + nAt, nPiece);
        nAt += nPiece;
        std::string strLine;
        while ((eNext = reader.Next(&strLine)) == CAgentLineReader::LINE) lines.push_back(strLine);
    }
    *peLast = eNext;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize == 0) return 0;
    std::size_t nSizes = 1 + pData[0] % 4;
    if (nSizes > nSize - 1) nSizes = nSize - 1;
    const std::uint8_t* pSizes = pData + 1;
    const char* pch = reinterpret_cast<const char*>(pData + 1 + nSizes);
    const std::size_t n = nSize - 1 - nSizes;

    CAgentLineReader::NEXT eInPieces = CAgentLineReader::NEED_MORE;
    CAgentLineReader::NEXT eAtOnce = CAgentLineReader::NEED_MORE;
    const std::vector<std::string> lines = ReadLines(pch, n, pSizes, nSizes, &eInPieces);
    const std::vector<std::string> atOnce = ReadLines(pch, n, nullptr, 0, &eAtOnce);
    CHECK(lines == atOnce && eInPieces == eAtOnce, std::to_string(lines.size()) +
                                                       " lines in pieces, " +
                                                       std::to_string(atOnce.size()) + " at once");
    const std::string strStream(pch, n);
    std::string strJoined;
    for (const std::string& strLine : lines) {
        CHECK(strLine.find('\n') == std::string::npos, strLine);
        strJoined += strLine + "\n";
        FuzzLine(strLine);
    }
    // The lines are the stream up to its last line end, unless one was too long.
    CHECK(strStream.compare(0, strJoined.size(), strJoined) == 0 &&
              (eAtOnce == CAgentLineReader::TOO_LONG ||
               strStream.find('\n', strJoined.size()) == std::string::npos),
          "the lines are not the stream: " + strJoined);
    FuzzLine(strStream);
    return 0;
}
