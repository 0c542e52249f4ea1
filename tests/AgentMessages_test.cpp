// The messages between a launcher and its agents: the line of each verb, what a reader may
// vary, the lines that are refused and why, and the reader that cuts a stream into lines.
#include "AgentMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define HAVE_MALLINFO2 1
#endif

namespace {

/// The text with every byte outside printable ASCII as \xNN, for failure messages.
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
    return strShown.size() > 200 ? strShown.substr(0, 200) + "..." : strShown;
}

std::string Describe(const AGENTMESSAGE& m) {
    return "verb " + std::to_string(m.eVerb) + " id " + std::to_string(m.nId) + " flags " +
           std::to_string(m.dwFlags) + " dir \"" + Show(m.strDirectory) + "\" out \"" +
           Show(m.strOutput) + "\" err \"" + Show(m.strError) + "\" cmd \"" + Show(m.strCmdLine) +
           "\" node \"" + Show(m.strNode) + "\" pid " + std::to_string(m.nPid) + " hasexit " +
           std::to_string(m.bExitCode) + " exit " + std::to_string(m.dwExitCode) + " error " +
           std::to_string(m.dwError) + " signal " + std::to_string(m.nSignal) + " start " +
           std::to_string(m.nStartUnixMs) + " end " + std::to_string(m.nEndUnixMs) + " peak " +
           std::to_string(m.nPeakMemoryKb) + " cpu " + std::to_string(m.fCpuSeconds) + " stream " +
           std::to_string(m.nStream) + " data \"" + Show(m.strData) + "\"";
}

/// Every field, those of other verbs included: a reader leaves them at their defaults.
bool Same(const AGENTMESSAGE& a, const AGENTMESSAGE& b) {
    return a.eVerb == b.eVerb && a.nId == b.nId && a.dwFlags == b.dwFlags &&
           a.strDirectory == b.strDirectory && a.strOutput == b.strOutput &&
           a.strError == b.strError && a.strCmdLine == b.strCmdLine && a.strNode == b.strNode &&
           a.nPid == b.nPid && a.bExitCode == b.bExitCode && a.dwExitCode == b.dwExitCode &&
           a.dwError == b.dwError && a.nSignal == b.nSignal && a.nStartUnixMs == b.nStartUnixMs &&
           a.nEndUnixMs == b.nEndUnixMs && a.nPeakMemoryKb == b.nPeakMemoryKb &&
           a.fCpuSeconds == b.fCpuSeconds && a.nStream == b.nStream && a.strData == b.strData;
}

AGENTMESSAGE Verb(AGENTVERB eVerb) {
    AGENTMESSAGE m;
    m.eVerb = eVerb;
    return m;
}

AGENTMESSAGE WithId(AGENTVERB eVerb, unsigned long long nId) {
    AGENTMESSAGE m = Verb(eVerb);
    m.nId = nId;
    return m;
}

AGENTMESSAGE Start(unsigned long long nId, unsigned long dwFlags, const std::string& strDir,
                   const std::string& strOut, const std::string& strErr,
                   const std::string& strCmd) {
    AGENTMESSAGE m = WithId(AGENT_START, nId);
    m.dwFlags = dwFlags;
    m.strDirectory = strDir;
    m.strOutput = strOut;
    m.strError = strErr;
    m.strCmdLine = strCmd;
    return m;
}

AGENTMESSAGE Hello(const std::string& strNode, long long nPid) {
    AGENTMESSAGE m = Verb(AGENT_HELLO);
    m.strNode = strNode;
    m.nPid = nPid;
    return m;
}

AGENTMESSAGE Ended(unsigned long long nId, bool bExit, unsigned long dwExit, unsigned long dwError,
                   int nSignal, long long nStart, long long nEnd, long long nPeak, double fCpu) {
    AGENTMESSAGE m = WithId(AGENT_ENDED, nId);
    m.bExitCode = bExit;
    m.dwExitCode = dwExit;
    m.dwError = dwError;
    m.nSignal = nSignal;
    m.nStartUnixMs = nStart;
    m.nEndUnixMs = nEnd;
    m.nPeakMemoryKb = nPeak;
    m.fCpuSeconds = fCpu;
    return m;
}

AGENTMESSAGE Output(unsigned long long nId, int nStream, const std::string& strData) {
    AGENTMESSAGE m = WithId(AGENT_OUTPUT, nId);
    m.nStream = nStream;
    m.strData = strData;
    return m;
}

std::string Repeated(const std::string& str, std::size_t nTimes) {
    std::string strAll;
    for (std::size_t n = 0; n < nTimes; ++n) strAll += str;
    return strAll;
}

std::string WithoutEnd(const std::string& strLine) {
    return strLine.substr(0, strLine.size() - (strLine.empty() || strLine.back() != '\n' ? 0 : 1));
}

struct WireRow {
    AGENTMESSAGE message;
    std::string strLine;  // "\n" included
};

/// Each verb, with fields that need every kind of encoding and the largest values.
std::vector<WireRow> WireRows() {
    const std::string strNul(1, '\0');
    return {
        {Verb(AGENT_BEAT), "beat\n"},
        {WithId(AGENT_TERM, 0), "term 0\n"},
        {WithId(AGENT_KILL, ULLONG_MAX), "kill 18446744073709551615\n"},
        {Start(42, 0, "", "", "", "solver in.dat"), "start 42 0 ~ ~ ~ solver%20in.dat\n"},
        {Start(ULLONG_MAX, 0xFFFFFFFFul, "/scratch/run 7", "out~1.txt", "100%.err",
               "a \"b c\"\n\t\r"),
         "start 18446744073709551615 4294967295 /scratch/run%207 out%7E1.txt 100%25.err "
         "a%20\"b%20c\"%0A%09%0D\n"},
        // A field of just "~" is not the empty field.
        {Start(1, 16, "~", strNul + "x" + strNul, "\x7F\x80\xFF",
               "caf\xC3\xA9 !#$&'()*+,-./:;<=>?@[\\]^_`{|}"),
         "start 1 16 %7E %00x%00 %7F%80%FF caf%C3%A9%20!#$&'()*+,-./:;<=>?@[\\]^_`{|}\n"},
        {Hello("n01.cluster", 1), "hello n01.cluster 1\n"},
        {Hello("node 7\n", LLONG_MAX), "hello node%207%0A 9223372036854775807\n"},
        {Ended(5, false, 0, 2, 0, 0, 0, -1, -1.0), "ended 5 0 0 2 0 0 0 -1 -1.000000\n"},
        {Ended(3, true, 1, 0, 9, 1700000000000, 1700000001500, 20480, 0.5),
         "ended 3 1 1 0 9 1700000000000 1700000001500 20480 0.500000\n"},
        {Ended(ULLONG_MAX, true, 0xFFFFFFFFul, 0xFFFFFFFFul, 255, LLONG_MAX, LLONG_MAX, LLONG_MAX,
               1234567.25),
         "ended 18446744073709551615 1 4294967295 4294967295 255 9223372036854775807 "
         "9223372036854775807 9223372036854775807 1234567.250000\n"},
        {Output(7, 1, ""), "output 7 1 ~\n"},
        {Output(7, 2, "50% done ~ 3\n"), "output 7 2 50%25%20done%20%7E%203%0A\n"},
        {Output(8, 1, std::string(AGENT_MAX_OUTPUT_CHUNK, '\0')),
         "output 8 1 " + Repeated("%00", AGENT_MAX_OUTPUT_CHUNK) + "\n"},
        {Output(ULLONG_MAX, 2, std::string(AGENT_MAX_OUTPUT_CHUNK, 'a')),
         "output 18446744073709551615 2 " + std::string(AGENT_MAX_OUTPUT_CHUNK, 'a') + "\n"},
    };
}

TEST(AgentMessage, EachVerbIsWrittenAsItsLineAndReadBack) {
    for (const WireRow& row : WireRows()) {
        const std::string strLine = FormatAgentMessage(row.message);
        EXPECT_EQ(Show(strLine), Show(row.strLine));
        AGENTMESSAGE read = Verb(AGENT_KILL);
        read.strNode = "left over";
        std::string strProblem;
        ASSERT_TRUE(ParseAgentMessage(WithoutEnd(row.strLine), &read, &strProblem))
            << Show(row.strLine) << ": " << strProblem;
        EXPECT_TRUE(Same(read, row.message)) << Show(row.strLine) << "\n  read " << Describe(read)
                                             << "\n  sent " << Describe(row.message);
    }
}

TEST(AgentMessage, EveryByteOfAFieldComesBack) {
    for (int nByte = 0; nByte < 256; ++nByte) {
        const std::string strBytes = {static_cast<char>(nByte), 'x', static_cast<char>(nByte)};
        for (const AGENTMESSAGE& sent : {Output(1, 2, strBytes), Hello(strBytes, 2),
                                         Start(3, 4, strBytes, strBytes, strBytes, strBytes)}) {
            const std::string strLine = FormatAgentMessage(sent);
            // Only printable ASCII, the blanks between the fields and one line end.
            const std::size_t nBlanks =
                static_cast<std::size_t>(std::count(strLine.begin(), strLine.end(), ' '));
            EXPECT_EQ(nBlanks, sent.eVerb == AGENT_START   ? 6u
                               : sent.eVerb == AGENT_HELLO ? 2u
                                                           : 3u)
                << Show(strLine);
            EXPECT_EQ(strLine.find('\n'), strLine.size() - 1) << Show(strLine);
            for (std::size_t n = 0; n + 1 < strLine.size(); ++n) {
                const unsigned char uch = static_cast<unsigned char>(strLine[n]);
                EXPECT_TRUE(uch >= 0x20 && uch < 0x7F) << "byte " << nByte << ": " << Show(strLine);
            }
            AGENTMESSAGE read;
            std::string strProblem;
            ASSERT_TRUE(ParseAgentMessage(WithoutEnd(strLine), &read, &strProblem))
                << Show(strLine) << ": " << strProblem;
            EXPECT_TRUE(Same(read, sent)) << "byte " << nByte << ": " << Describe(read);
        }
    }
}

TEST(AgentMessage, ReadsWhatAWriterMayVary) {
    struct Row {
        std::string strLine;
        AGENTMESSAGE expected;
    };
    const Row rows[] = {
        // Escapes of either case, and of bytes that need none.
        {"output 1 1 %0a%0D%7e%41b", Output(1, 1, "\n\r~Ab")},
        {"hello %6E%31 42", Hello("n1", 42)},
        // Leading zeros.
        {"term 007", WithId(AGENT_TERM, 7)},
        {"kill 00018446744073709551615", WithId(AGENT_KILL, ULLONG_MAX)},
        {"ended 1 01 0 0 0255 0 0 -0 2", Ended(1, true, 0, 0, 255, 0, 0, 0, 2.0)},
        // CPU seconds with fewer or more digits than six after the point, or none.
        {"ended 1 0 0 0 0 0 0 -1 -0.5", Ended(1, false, 0, 0, 0, 0, 0, -1, -0.5)},
        {"ended 1 0 0 0 0 0 0 -1 -1", Ended(1, false, 0, 0, 0, 0, 0, -1, -1.0)},
        {"ended 1 0 0 0 0 0 0 -1 0.0000001", Ended(1, false, 0, 0, 0, 0, 0, -1, 1e-7)},
        {"ended 1 0 0 0 0 0 0 -1 -1.00000000000000000001",
         Ended(1, false, 0, 0, 0, 0, 0, -1, -1.0)},
        {"ended 1 0 0 0 0 0 0 -1 1" + std::string(300, '0'),
         Ended(1, false, 0, 0, 0, 0, 0, -1, 1e300)},
    };
    for (const Row& row : rows) {
        AGENTMESSAGE read;
        std::string strProblem;
        ASSERT_TRUE(ParseAgentMessage(row.strLine, &read, &strProblem))
            << Show(row.strLine) << ": " << strProblem;
        EXPECT_TRUE(Same(read, row.expected)) << Show(row.strLine) << "\n  read " << Describe(read);

        // Written again it reads back the same, but for CPU seconds, which keep six digits
        // after the point: their text is then the same when written once more.
        const std::string strLine = FormatAgentMessage(read);
        AGENTMESSAGE again;
        ASSERT_TRUE(ParseAgentMessage(WithoutEnd(strLine), &again, &strProblem))
            << Show(strLine) << ": " << strProblem;
        EXPECT_LE(std::fabs(again.fCpuSeconds - read.fCpuSeconds),
                  5e-7 + 1e-15 * std::fabs(read.fCpuSeconds))
            << Show(strLine);
        EXPECT_EQ(FormatAgentMessage(again), strLine);
        AGENTMESSAGE againButCpu = again;
        againButCpu.fCpuSeconds = read.fCpuSeconds;
        EXPECT_TRUE(Same(againButCpu, read)) << Show(strLine) << "\n  read " << Describe(again);
    }
}

TEST(AgentMessage, RefusesMalformedLinesSayingWhy) {
    struct Row {
        std::string strLine;
        const char* pszProblem;  // a part of the problem
    };
    const std::string strEnded = "ended 1 1 0 0 0 0 0 -1 ";
    const Row rows[] = {
        {"", "empty line"},
        {"bogus 1", "unknown verb"},
        {"Beat", "unknown verb"},
        {"beat\r", "unknown verb"},
        {"\x01\xFFverb", "unknown verb"},
        {"beat ", "empty field"},
        {" beat", "empty field"},
        {"term  1", "empty field"},
        {"term 1 ", "empty field"},
        {"beat 1", "beat takes 0 fields, the line has 1"},
        {"term", "term takes 1 fields, the line has 0"},
        {"kill 1 2", "kill takes 1 fields, the line has 2"},
        {"start 1 0 ~ ~ ~", "start takes 6 fields, the line has 5"},
        {"start 1 0 ~ ~ ~ cmd extra", "start takes 6 fields, the line has 7"},
        {"hello n1", "hello takes 2 fields, the line has 1"},
        {"ended 1 1 0 0 0 0 0 -1", "ended takes 9 fields, the line has 8"},
        {"output 1 1", "output takes 3 fields, the line has 2"},
        {"term" + Repeated(" 1", 20), "term takes 1 fields, the line has 20"},
        {"beat" + Repeated(" x", 500000), "beat takes 0 fields, the line has 500000"},
        // Escapes.
        {"start 1 0 %G1 ~ ~ cmd", "start DIR: a '%' without two hex digits"},
        {"start 1 0 ~ %1g ~ cmd", "start OUT: a '%' without two hex digits"},
        {"start 1 0 ~ ~ ~ %4", "start CMDLINE: a '%' without two hex digits"},
        {"start 1 0 ~ ~ ~ ab%", "start CMDLINE: a '%' without two hex digits"},
        {"output 1 1 %%41", "output DATA: a '%' without two hex digits"},
        {"start 1 0 ~x ~ ~ cmd", "start DIR: a '~'"},
        {"start 1 0 ~ ~ x~ cmd", "start ERR: a '~'"},
        {"hello ~~ 1", "hello NODE: a '~'"},
        {"start 1 0 ~ ~ ~ cmd\r", "start CMDLINE: a control or non-ASCII byte"},
        {"start 1 0 ~ ~ ~ a\tb", "start CMDLINE: a control or non-ASCII byte"},
        {"output 1 1 caf\xC3\xA9", "output DATA: a control or non-ASCII byte"},
        {"hello n\x7F 1", "hello NODE: a control or non-ASCII byte"},
        // Numbers.
        {"term 1\r", "term ID: not a plain decimal number"},
        {"term 12a", "term ID: not a plain decimal number"},
        {"term 1.5", "term ID: not a plain decimal number"},
        {"term -1", "term ID: not a plain decimal number"},
        {"term +1", "term ID: not a plain decimal number"},
        {"term ~", "term ID: not a plain decimal number"},
        {"term %31", "term ID: not a plain decimal number"},
        {"term 18446744073709551616", "term ID: out of range"},
        {"kill 99999999999999999999999", "kill ID: out of range"},
        {"start 1 4294967296 ~ ~ ~ cmd", "start FLAGS: out of range"},
        {"start 1 -1 ~ ~ ~ cmd", "start FLAGS: not a plain decimal number"},
        {"hello n1 0", "hello PID: out of range"},
        {"hello n1 -5", "hello PID: not a plain decimal number"},
        {"hello n1 9223372036854775808", "hello PID: out of range"},
        {"hello ~ 1", "hello NODE: empty"},
        {"ended 1 2 0 0 0 0 0 -1 0.5", "ended HASEXIT: out of range"},
        {"ended 1 10 0 0 0 0 0 -1 0.5", "ended HASEXIT: out of range"},
        {"ended 1 1 4294967296 0 0 0 0 -1 0.5", "ended EXITCODE: out of range"},
        {"ended 1 1 0 4294967296 0 0 0 -1 0.5", "ended ERROR: out of range"},
        {"ended 1 1 0 0 256 0 0 -1 0.5", "ended SIGNAL: out of range"},
        {"ended 1 1 0 0 -1 0 0 -1 0.5", "ended SIGNAL: not a plain decimal number"},
        {"ended 1 1 0 0 0 -1 0 -1 0.5", "ended STARTMS: not a plain decimal number"},
        {"ended 1 1 0 0 0 0 -1 -1 0.5", "ended ENDMS: not a plain decimal number"},
        {"ended 1 1 0 0 0 0 9223372036854775808 -1 0.5", "ended ENDMS: out of range"},
        {"ended 1 1 0 0 0 0 0 -2 0.5", "ended PEAKKB: out of range"},
        {"ended 1 1 0 0 0 0 0 -10 0.5", "ended PEAKKB: out of range"},
        {"ended 1 1 0 0 0 0 0 --1 0.5", "ended PEAKKB: not a plain decimal number"},
        {"ended 1 1 0 0 0 0 0 - 0.5", "ended PEAKKB: not a plain decimal number"},
        {strEnded + "nan", "ended CPU: not a plain decimal number"},
        {strEnded + "inf", "ended CPU: not a plain decimal number"},
        {strEnded + "-inf", "ended CPU: not a plain decimal number"},
        {strEnded + "1e3", "ended CPU: not a plain decimal number"},
        {strEnded + "0x1p3", "ended CPU: not a plain decimal number"},
        {strEnded + "+1.0", "ended CPU: not a plain decimal number"},
        {strEnded + ".5", "ended CPU: not a plain decimal number"},
        {strEnded + "1.", "ended CPU: not a plain decimal number"},
        {strEnded + "1,5", "ended CPU: not a plain decimal number"},
        {strEnded + "~", "ended CPU: not a plain decimal number"},
        {strEnded + "-1.0000001", "ended CPU: out of range"},
        {strEnded + "-2", "ended CPU: out of range"},
        {strEnded + "1" + std::string(400, '0'), "ended CPU: out of range"},
        // Output.
        {"output 1 3 abc", "output STREAM: neither 1 nor 2"},
        {"output 1 0 abc", "output STREAM: neither 1 nor 2"},
        {"output 1 -1 abc", "output STREAM: not a plain decimal number"},
        {"output 1 1 " + std::string(AGENT_MAX_OUTPUT_CHUNK + 1, 'a'), "output DATA: more bytes"},
        {"output 1 1 " + Repeated("%00", AGENT_MAX_OUTPUT_CHUNK) + "a", "output DATA: more bytes"},
        {"start 1 0 ~ ~ ~ " + std::string(AGENT_MAX_LINE_BYTES, 'a'), "longer than"},
        {"beat" + std::string(AGENT_MAX_LINE_BYTES, ' '), "longer than"},
    };
    for (const Row& row : rows) {
        AGENTMESSAGE read;
        std::string strProblem;
        EXPECT_FALSE(ParseAgentMessage(row.strLine, &read, &strProblem))
            << Show(row.strLine) << " read as " << Describe(read);
        EXPECT_NE(strProblem.find(row.pszProblem), std::string::npos)
            << Show(row.strLine) << ": \"" << Show(strProblem) << "\"";
        EXPECT_LE(strProblem.size(), 80u) << strProblem;
        for (char ch : strProblem)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << Show(row.strLine) << ": " << Show(strProblem);
        // The problem names the field, never what the peer sent in it.
        const std::size_t nBlank = row.strLine.find(' ');
        const std::string strVerb = row.strLine.substr(0, nBlank);
        const std::string strRest =
            nBlank == std::string::npos ? "" : row.strLine.substr(nBlank + 1);
        if (strRest.size() >= 3) {
            EXPECT_EQ(strProblem.find(strRest), std::string::npos) << strProblem;
        }
        if (std::string(row.pszProblem) == "unknown verb" && !strVerb.empty()) {
            EXPECT_EQ(strProblem.find(strVerb), std::string::npos) << strProblem;
        }
    }
}

// The reader.

using Lines = std::vector<std::string>;

/// Feeds strStream in pieces of nPiece bytes (all at once for 0), taking every line after each.
Lines ReadInPieces(const std::string& strStream, std::size_t nPiece,
                   CAgentLineReader::NEXT* peLast) {
    CAgentLineReader reader;
    Lines lines;
    const std::size_t nStep = nPiece == 0 ? std::max<std::size_t>(strStream.size(), 1) : nPiece;
    CAgentLineReader::NEXT eNext = CAgentLineReader::NEED_MORE;
    for (std::size_t nAt = 0; nAt < strStream.size(); nAt += nStep) {
        reader.Feed(strStream.data() + nAt, std::min(nStep, strStream.size() - nAt));
        std::string strLine;
        while ((eNext = reader.Next(&strLine)) == CAgentLineReader::LINE) lines.push_back(strLine);
    }
    *peLast = eNext;
    return lines;
}

std::string ShowLines(const Lines& lines) {
    std::string str;
    for (const std::string& strLine : lines)
        str += "[" + Show(strLine.size() > 40 ? strLine.substr(0, 40) + "..." : strLine) + "]";
    return str;
}

TEST(AgentLineReader, GivesTheSameLinesWhateverThePieces) {
    const std::string strStream = "beat\n\nhello n1 5\r\n" +
                                  FormatAgentMessage(Output(1, 2, "a\nb")) + std::string(1, '\0') +
                                  "\xFF\n" + "term 1";
    const Lines expected = {"beat", "", "hello n1 5\r", "output 1 2 a%0Ab",
                            std::string(1, '\0') + "\xFF"};
    for (std::size_t nPiece : {0, 1, 2, 3, 7, 64}) {
        CAgentLineReader::NEXT eLast = CAgentLineReader::LINE;
        EXPECT_EQ(ShowLines(ReadInPieces(strStream, nPiece, &eLast)), ShowLines(expected))
            << "pieces of " << nPiece;
        // "term 1" waits for its end.
        EXPECT_EQ(eLast, CAgentLineReader::NEED_MORE) << "pieces of " << nPiece;
    }

    // Lines fed at once but taken later come one at a time, then the line in parts.
    CAgentLineReader reader;
    reader.Feed("a\nb", 3);
    reader.Feed("\nc", 2);
    std::string strLine;
    EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::LINE);
    EXPECT_EQ(strLine, "a");
    EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::LINE);
    EXPECT_EQ(strLine, "b");
    EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::NEED_MORE);
    reader.Feed("d", 1);
    EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::NEED_MORE);
    reader.Feed("\n", 1);
    EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::LINE);
    EXPECT_EQ(strLine, "cd");
    EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::NEED_MORE);
}

TEST(AgentLineReader, TakesALineAtTheLimitAndRefusesOneByteMore) {
    const std::string strLongest(AGENT_MAX_LINE_BYTES - 1, 'a');
    // Byte by byte too: a peer that sends a long line slowly must not cost a search of all
    // that is held for every byte.
    for (std::size_t nPiece : {0, 1, 4096, 65536 + 7}) {
        CAgentLineReader::NEXT eLast = CAgentLineReader::LINE;
        const Lines lines = ReadInPieces("beat\n" + strLongest + "\nbeat\n", nPiece, &eLast);
        EXPECT_EQ(lines, Lines({"beat", strLongest, "beat"})) << "pieces of " << nPiece;
        EXPECT_EQ(eLast, CAgentLineReader::NEED_MORE);

        // Without its end the longest line waits for it.
        ReadInPieces(strLongest, nPiece, &eLast);
        EXPECT_EQ(eLast, CAgentLineReader::NEED_MORE) << "pieces of " << nPiece;

        // One byte more is too long, with its end or without, and the lines before it stay.
        for (const char* pszEnd : {"", "\n", "\nbeat\n"}) {
            const std::string strEnd = pszEnd;
            const Lines before =
                ReadInPieces("beat\nterm 1\n" + strLongest + "a" + strEnd, nPiece, &eLast);
            EXPECT_EQ(before, Lines({"beat", "term 1"}))
                << "pieces of " << nPiece << ": " << ShowLines(before);
            EXPECT_EQ(eLast, CAgentLineReader::TOO_LONG)
                << "pieces of " << nPiece << ", end \"" << Show(strEnd) << "\"";
        }
    }
}

TEST(AgentLineReader, StaysTooLong) {
    for (bool bTakeLines : {false, true}) {
        CAgentLineReader reader;
        const std::string strPiece(AGENT_MAX_LINE_BYTES / 4, 'x');
        std::string strLine = "untouched";
        for (int n = 0; n < 5; ++n) {
            reader.Feed(strPiece.data(), strPiece.size());
            if (bTakeLines && n < 3) {
                EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::NEED_MORE);
            }
        }
        EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::TOO_LONG);
        // Good lines after it change nothing.
        reader.Feed("\nbeat\n", 6);
        for (int n = 0; n < 3; ++n) EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::TOO_LONG);
        reader.Feed("beat\n", 5);
        EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::TOO_LONG);
        EXPECT_EQ(strLine, "untouched");
    }
}

#ifdef HAVE_MALLINFO2
/// Bytes the C library has handed out and not yet got back.
long long HeldBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}
#endif

TEST(AgentLineReader, HoldsAboutTheLimitOfALineThatNeverEnds) {
#ifndef HAVE_MALLINFO2
    GTEST_SKIP() << "mallinfo2 is a glibc function";
#else
    const std::size_t nFeed = 8 * AGENT_MAX_LINE_BYTES;
    const std::string strPiece(64 * 1024, 'x');
    for (bool bTakeLines : {false, true}) {
        CAgentLineReader reader;
        std::string strLine;
        strLine.reserve(64);
        const long long nBefore = HeldBytes();
        long long nHeldBelowLimit = 0;  // just before the line reaches the limit
        long long nMost = 0;
        int nTooLong = 0;
        for (std::size_t nFed = 0; nFed < nFeed; nFed += strPiece.size()) {
            reader.Feed(strPiece.data(), strPiece.size());
            const long long nHeld = HeldBytes() - nBefore;
            nMost = std::max(nMost, nHeld);
            if (nFed + 2 * strPiece.size() == AGENT_MAX_LINE_BYTES) nHeldBelowLimit = nHeld;
            if (bTakeLines) nTooLong += reader.Next(&strLine) == CAgentLineReader::TOO_LONG;
        }
        // The reader must hold a line that may still end; if that does not show, neither would
        // anything else.
        if (nHeldBelowLimit < static_cast<long long>(AGENT_MAX_LINE_BYTES / 2))
            GTEST_SKIP() << "mallinfo2 does not see this program's allocations (a sanitizer?)";
        EXPECT_LT(nMost, static_cast<long long>(3 * AGENT_MAX_LINE_BYTES))
            << "held " << nMost << " bytes after " << nFeed << " were fed";
        EXPECT_EQ(reader.Next(&strLine), CAgentLineReader::TOO_LONG);
        if (bTakeLines) {
            EXPECT_GE(nTooLong, 100);
        }
    }
#endif
}

}  // namespace
