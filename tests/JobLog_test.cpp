// The job log: the bytes it writes, reading them back, appending after an interrupted run,
// and leaving alone whatever is no job log.
#include "JobLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Exercises CJobLog mostly through real files: tests either write a log with Open and Write or lay
// down raw bytes themselves, then compare the whole file or what Read gives back. The fixture's
// WriteLog and ReadLog do the file work, while Line and ExpectSame build and compare single
// records. Read answers on two levels that the tests keep apart: an error for a path it refuses as
// a whole, and numbered problems for single rows it leaves out. Expected contents begin with this
// header line, taken from CJobLog::Header(), so only the rows are spelled out by hand.
const std::string kHeaderLine = std::string(CJobLog::Header()) + "\n";

// The arguments follow the column order of the log, leaving out Send and Receive, which are not
// set here and come out as 0. Times are whole milliseconds, whereas the file holds seconds with
// three decimals: 1500 is written as 1.500.
JOBLOGLINE Line(long long nSeq, const std::string& strHost, long long nStartMs,
                long long nRuntimeMs, long long nExitval, int nSignal,
                const std::string& strCommand) {
    JOBLOGLINE line;
    line.nSeq = nSeq;
    line.strHost = strHost;
    line.nStartMs = nStartMs;
    line.nRuntimeMs = nRuntimeMs;
    line.nExitval = nExitval;
    line.nSignal = nSignal;
    line.strCommand = strCommand;
    return line;
}

// Uses EXPECT for each field, so one call reports all differing fields instead of stopping at the
// first. A field added to JOBLOGLINE has to be added here too, or the round-trip tests will not
// notice its loss.
void ExpectSame(const JOBLOGLINE& expected, const JOBLOGLINE& actual) {
    EXPECT_EQ(expected.nSeq, actual.nSeq);
    EXPECT_EQ(expected.strHost, actual.strHost);
    EXPECT_EQ(expected.nStartMs, actual.nStartMs);
    EXPECT_EQ(expected.nRuntimeMs, actual.nRuntimeMs);
    EXPECT_EQ(expected.nExitval, actual.nExitval);
    EXPECT_EQ(expected.nSignal, actual.nSignal);
    EXPECT_EQ(expected.strCommand, actual.strCommand);
}

// GoogleTest builds a new fixture for each test, so dir_ is not shared between tests and they can
// all use the same file name.
class JobLogTest : public ::testing::Test {
protected:
    /// Opens path, writes the lines and closes it; fails the test on any error.
    void WriteLog(const std::string& path, bool bAppend, const std::vector<JOBLOGLINE>& lines) {
        // The log is destroyed when this helper returns, before the caller looks at the file, so
        // the caller sees what a finished writer leaves behind.
        CJobLog log;
        std::string error;
        // A failing ASSERT leaves only this helper, not the calling test, which goes on and may
        // report further mismatches.
        ASSERT_TRUE(log.Open(path, bAppend, &error)) << error;
        for (const JOBLOGLINE& line : lines) ASSERT_TRUE(log.Write(line, &error)) << error;
    }

    // Holds the four outputs of one Read. A true bOk together with entries in problems is a normal
    // outcome: readable rows are in lines, the others are named in problems, and error matters
    // only when bOk is false.
    struct Result {
        bool bOk = false;
        std::vector<JOBLOGLINE> lines;
        std::vector<std::string> problems;
        std::string error;
    };
    // Makes no check of its own, so tests of refused files can use it too. Callers check bOk
    // before they rely on lines.
    static Result ReadLog(const std::string& path) {
        Result result;
        result.bOk = CJobLog::Read(path, &result.lines, &result.problems, &result.error);
        return result;
    }

    TempDir dir_;
};

TEST_F(JobLogTest, WritesTheColumnsOfGnuParallel) {
    const std::string path = dir_.File("joblog");
    // The exit value 3221225477 is beyond a signed 32-bit integer and must not wrap. The tab in
    // the second command may stay because Command is the last column, and the empty third command
    // still leaves the tab before it in the row.
    WriteLog(path, false,
             {Line(1, "node1", 1765738800123, 1500, -1, 9, "solver --in 'a b'"),
              Line(2, "node2", 5, 123456789, 3221225477, 0, "solver\t--tab"),
              Line(10, "n", 1765738800000, 0, 0, 0, "")});
    // Start times are padded on the left to 10 characters and runtimes to 8. So 5 ms becomes five
    // blanks and 0.005, while 123456.789 is already longer than 8 and is written in full.
    EXPECT_EQ(kHeaderLine +
                  "1\tnode1\t1765738800.123\t   1.500\t0\t0\t-1\t9\tsolver --in 'a b'\n"
                  "2\tnode2\t     0.005\t123456.789\t0\t0\t3221225477\t0\tsolver\t--tab\n"
                  "10\tn\t1765738800.000\t   0.000\t0\t0\t0\t0\t\n",
              ReadWholeFile(path));
}

TEST_F(JobLogTest, ReadsBackWhatItWrote) {
    // The records sit at edges: an empty host, runtimes on both sides of a full second, and the
    // limits of long long. The runtime of -1500 ms has to keep its sign through the split into
    // seconds and decimals.
    const std::vector<JOBLOGLINE> lines = {
        Line(1, "node1", 1765738800123, 1500, -1, 9, "solver --in 'a b'"),
        Line(2, "", 0, 999, 3221225477, 0, "tabs\tin\tthe\tcommand"),
        Line(3, "host", 1, 1001, LLONG_MIN, INT_MAX, " blanks around "),
        Line(LLONG_MAX, "host", 1765738800999, -1500, LLONG_MAX, 0, "x"),
    };
    const std::string path = dir_.File("joblog");
    WriteLog(path, false, lines);
    const Result result = ReadLog(path);
    ASSERT_TRUE(result.bOk) << result.error;
    // The streamed message is evaluated only if the check fails, and then there is at least one
    // problem, so front() is not called on an empty vector.
    EXPECT_TRUE(result.problems.empty()) << result.problems.front();
    // This has to stop the test on a mismatch, because the loop below indexes result.lines by the
    // size of lines.
    ASSERT_EQ(lines.size(), result.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ExpectSame(lines[i], result.lines[i]);
}

TEST_F(JobLogTest, LineEndsAndTabsCannotBreakTheColumns) {
    const std::string path = dir_.File("joblog");
    // Each line-end character becomes one blank, so the CR LF in the command gives two. A tab is
    // replaced in the host, where it would start a new column, but kept in the command.
    WriteLog(path, false, {Line(1, "a\tb\nc", 0, 0, 0, 0, "one\ntwo\r\nthree\tfour\r")});
    const Result result = ReadLog(path);
    ASSERT_TRUE(result.bOk) << result.error;
    EXPECT_TRUE(result.problems.empty()) << result.problems.front();
    ASSERT_EQ(1u, result.lines.size());
    EXPECT_EQ("a b c", result.lines[0].strHost);
    EXPECT_EQ("one two  three\tfour ", result.lines[0].strCommand);
}

TEST_F(JobLogTest, OpeningAfreshReplacesAnOldLog) {
    const std::string path = dir_.File("joblog");
    WriteLog(path, false, {Line(1, "h", 0, 0, 0, 0, "old")});
    WriteLog(path, false, {Line(1, "h", 0, 0, 0, 0, "new")});
    EXPECT_EQ(kHeaderLine + "1\th\t     0.000\t   0.000\t0\t0\t0\t0\tnew\n", ReadWholeFile(path));
}

TEST_F(JobLogTest, AppendsAfterWhatTheLogHolds) {
    const std::string added = "7\th\t     0.000\t   0.000\t0\t0\t0\t0\tadded\n";
    const std::string done = "1\th\t     0.000\t   0.000\t0\t0\t0\t0\tdone\n";
    // before is written only if bExists is set, which keeps a missing file apart from an empty
    // one; after is the whole file expected once the row is added.
    struct Case {
        const char* what;
        bool bExists;
        std::string before;
        std::string after;
    };
    // What comes before the new row depends on how the file ends: nothing there calls for a
    // header, and a missing line end is supplied. Existing bytes stay as they are, so a CR LF log
    // keeps its line ends while the added row ends in a plain LF.
    const Case cases[] = {
        {"missing file", false, "", kHeaderLine + added},
        {"empty file", true, "", kHeaderLine + added},
        {"header only", true, kHeaderLine, kHeaderLine + added},
        {"header cut from its line end", true, CJobLog::Header(), kHeaderLine + added},
        {"a line", true, kHeaderLine + done, kHeaderLine + done + added},
        {"CR LF lines", true,
         std::string(CJobLog::Header()) + "\r\n" + "1\th\t0\t0\t0\t0\t0\t0\tx\r\n",
         std::string(CJobLog::Header()) + "\r\n" + "1\th\t0\t0\t0\t0\t0\t0\tx\r\n" + added},
        // The launcher was stopped while writing a line: the next starts on a line of its own.
        {"last line cut short", true, kHeaderLine + done + "2\th\t  ",
         kHeaderLine + done + "2\th\t  \n" + added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.File("joblog");
        // Keeps the cases independent of their order, as they share one path. If there is no file,
        // fs::remove just returns false.
        fs::remove(path);
        if (c.bExists) WriteWholeFile(path, c.before);
        WriteLog(path, true, {Line(7, "h", 0, 0, 0, 0, "added")});
        EXPECT_EQ(c.after, ReadWholeFile(path));
    }
}

TEST_F(JobLogTest, LinesAppendedAfterACutShortLineReadBack) {
    const std::string path = dir_.File("joblog");
    // The file stops inside the Starttime of row 2. Without a line end put in first, the new row
    // would run on from it and record 3 would be lost as well.
    WriteWholeFile(path, kHeaderLine + "1\th\t     0.000\t   0.000\t0\t0\t0\t0\tdone\n2\th\t  1.");
    WriteLog(path, true, {Line(3, "h", 2500, 1, 0, 0, "three")});
    const Result result = ReadLog(path);
    ASSERT_TRUE(result.bOk) << result.error;
    ASSERT_EQ(2u, result.lines.size());
    ExpectSame(Line(1, "h", 0, 0, 0, 0, "done"), result.lines[0]);
    ExpectSame(Line(3, "h", 2500, 1, 0, 0, "three"), result.lines[1]);
    EXPECT_EQ(std::vector<std::string>{"line 3: 9 tab-separated columns expected, found 3"},
              result.problems);
}

TEST_F(JobLogTest, LeavesAFileThatIsNoJobLogByteForByte) {
    // These are near misses as well as plain data: a last column named Commands, a blank before
    // Seq, a header of two columns. A lone line end is refused too, although a file of zero bytes
    // is accepted as an empty log.
    const char* contents[] = {
        "3\n0.5 0.6 0.7\n",
        "Seq\tHost\n",
        "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommands\n",
        " Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n",
        "\n",
    };
    for (const char* content : contents) {
        for (const bool bAppend : {false, true}) {
            SCOPED_TRACE(std::string(content) + (bAppend ? " (append)" : " (afresh)"));
            const std::string path = dir_.File("precious");
            WriteWholeFile(path, content);
            CJobLog log;
            std::string error;
            EXPECT_FALSE(log.Open(path, bAppend, &error));
            EXPECT_FALSE(log.IsOpen());
            EXPECT_EQ("exists and is not a job log; not overwritten", error);
            // The refusal has to come before any truncation; the same error after emptying the
            // file would still lose its contents.
            EXPECT_EQ(content, ReadWholeFile(path));
        }
        const Result result = ReadLog(dir_.File("precious"));
        EXPECT_FALSE(result.bOk);
        EXPECT_EQ("is not a job log", result.error);
    }
}

TEST_F(JobLogTest, NamesEachLineItCannotReadAndKeepsTheOthers) {
    struct Case {
        std::string line;     // without its line end
        std::string problem;  // empty: the line is read
    };
    // Leading blanks are accepted in the time columns, which the writer pads, but not in Seq. An
    // overlong value is quoted by its beginning and three dots. An empty command is fine as long
    // as the tab before it is there.
    const Case cases[] = {
        {"1\th\t1765738800.123\t   1.500\t0\t0\t-1\t9\tok", ""},
        {"2\th\t5\t1\t0\t0\t0\t0\twhole seconds", ""},
        {"3\th\t  0.5\t0.1239\t0\t0\t0\t0\tfewer and more decimals", ""},
        {"4\th\t0\t0\t0\t0\t0\t0\tcr lf\r", ""},
        {"5\th\t0\t0\t0\t0\t0\t0\t", ""},
        {"", "empty"},
        {"6\th\t0\t0\t0\t0\t0\t0", "9 tab-separated columns expected, found 8"},
        {"0\th\t0\t0\t0\t0\t0\t0\tx", "Seq \"0\" is not a positive integer"},
        {"-3\th\t0\t0\t0\t0\t0\t0\tx", "Seq \"-3\" is not a positive integer"},
        {"+3\th\t0\t0\t0\t0\t0\t0\tx", "Seq \"+3\" is not a positive integer"},
        {" 3\th\t0\t0\t0\t0\t0\t0\tx", "Seq \" 3\" is not a positive integer"},
        {"9999999999999999999999999\th\t0\t0\t0\t0\t0\t0\tx",
         "Seq \"99999999999999999999...\" is not a positive integer"},
        {"7\th\t\t0\t0\t0\t0\t0\tx", "Starttime \"\" is not a number of seconds"},
        {"7\th\t1.2.3\t0\t0\t0\t0\t0\tx", "Starttime \"1.2.3\" is not a number of seconds"},
        {"7\th\t.5\t0\t0\t0\t0\t0\tx", "Starttime \".5\" is not a number of seconds"},
        {"7\th\t0\t1.5 \t0\t0\t0\t0\tx", "JobRuntime \"1.5 \" is not a number of seconds"},
        {"7\th\t0\t1e3\t0\t0\t0\t0\tx", "JobRuntime \"1e3\" is not a number of seconds"},
        {"7\th\t0\t0\tx\t0\t0\t0\tx", "Send \"x\" is not an integer"},
        {"7\th\t0\t0\t0\t0.5\t0\t0\tx", "Receive \"0.5\" is not an integer"},
        {"7\th\t0\t0\t0\t0\t\t0\tx", "Exitval \"\" is not an integer"},
        {"7\th\t0\t0\t0\t0\t-\t0\tx", "Exitval \"-\" is not an integer"},
        {"7\th\t0\t0\t0\t0\t0\t-1\tx", "Signal \"-1\" is not an integer of 0 or more"},
        {"8\th\t0\t0\t0\t0\t0\t15\tlast", ""},
    };
    std::string content = kHeaderLine;
    std::vector<std::string> expectedProblems;
    std::vector<std::string> expectedCommands;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        content += cases[i].line + "\n";
        if (!cases[i].problem.empty())
            expectedProblems.push_back("line " + std::to_string(i + 2) + ": " + cases[i].problem);
        else
            expectedCommands.push_back(cases[i].line.substr(cases[i].line.rfind('\t') + 1));
    }
    // Index 3 counts accepted rows only, so an accepted row inserted before this one shifts it.
    expectedCommands[3] = "cr lf";  // the CR belongs to the line end
    // The launcher was stopped in the middle of this one: it may have lost part of its command.
    content += "9\th\t0\t0\t0\t0\t0\t0\tsolver --cut";
    expectedProblems.push_back("line " + std::to_string(std::size(cases) + 2) + ": cut short");

    const std::string path = dir_.File("joblog");
    WriteWholeFile(path, content);
    const Result result = ReadLog(path);
    ASSERT_TRUE(result.bOk) << result.error;
    EXPECT_EQ(expectedProblems, result.problems);
    std::vector<std::string> commands;
    for (const JOBLOGLINE& line : result.lines) commands.push_back(line.strCommand);
    EXPECT_EQ(expectedCommands, commands);
    // The readable rows are the first five and the last, so index 5 below is the one with Seq 8.
    ASSERT_EQ(6u, result.lines.size());
    ExpectSame(Line(1, "h", 1765738800123, 1500, -1, 9, "ok"), result.lines[0]);
    // Decimals past the third are cut, not rounded: 0.1239 seconds gives 123 ms, and 0.5 gives
    // 500.
    ExpectSame(Line(3, "h", 500, 123, 0, 0, "fewer and more decimals"), result.lines[2]);
    ExpectSame(Line(8, "h", 0, 0, 0, 15, "last"), result.lines[5]);
}

TEST_F(JobLogTest, AMissingOrEmptyFileHoldsNoLines) {
    // A missing file reads as an empty log and is no error.
    Result result = ReadLog(dir_.File("missing"));
    EXPECT_TRUE(result.bOk) << result.error;
    EXPECT_TRUE(result.lines.empty());
    EXPECT_TRUE(result.problems.empty());

    WriteWholeFile(dir_.File("empty"), "");
    result = ReadLog(dir_.File("empty"));
    EXPECT_TRUE(result.bOk) << result.error;
    EXPECT_TRUE(result.lines.empty());
    EXPECT_TRUE(result.problems.empty());
}

TEST_F(JobLogTest, PathsThatCannotHoldALogAreNamed) {
    struct Case {
        std::string path;
        std::string error;
    };
    // Only the second path's parent directory is missing, and there the system's own text is
    // passed on.
    const Case cases[] = {
        {dir_.path().string(), "is a directory, not a regular file"},
        {dir_.File("no-such-directory") + "/joblog", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const bool bAppend : {false, true}) {
            CJobLog log;
            std::string error;
            EXPECT_FALSE(log.Open(c.path, bAppend, &error));
            EXPECT_FALSE(log.IsOpen());
            EXPECT_EQ(c.error, error);
        }
    }
    const Result result = ReadLog(dir_.path().string());
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ("is a directory, not a regular file", result.error);
}

TEST_F(JobLogTest, WritingWhenNotOpenFails) {
    CJobLog log;
    std::string error;
    EXPECT_FALSE(log.Write(Line(1, "h", 0, 0, 0, 0, "x"), &error));
    // Only the presence of a message is checked, so its wording may change freely.
    EXPECT_FALSE(error.empty());
}

TEST_F(JobLogTest, ReadsALargeLog) {
    const int kLines = 100000;
    std::string content = kHeaderLine;
    // The exit values run 0, 1, -1 and repeat, so a row that is skipped or read twice shows up in
    // the check below.
    for (int i = 1; i <= kLines; ++i)
        content += std::to_string(i) + "\tnode\t1765738800.123\t  12.345\t0\t0\t" +
                   std::to_string(i % 3 - 1) + "\t0\tsolver --wavelength " + std::to_string(i) +
                   "\n";
    const std::string path = dir_.File("joblog");
    WriteWholeFile(path, content);
    const Result result = ReadLog(path);
    ASSERT_TRUE(result.bOk) << result.error;
    EXPECT_TRUE(result.problems.empty());
    ASSERT_EQ(static_cast<std::size_t>(kLines), result.lines.size());
    // ASSERT stops at the first wrong row instead of reporting up to 100000 of them.
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(i + 1, result.lines[i].nSeq);
        ASSERT_EQ((i + 1) % 3 - 1, result.lines[i].nExitval);
    }
    // 100000 % 3 is 1, so the last exit value is 0; 12.345 seconds is 12345 ms.
    ExpectSame(Line(kLines, "node", 1765738800123, 12345, kLines % 3 - 1, 0,
                    "solver --wavelength " + std::to_string(kLines)),
               result.lines.back());
}

}  // namespace
