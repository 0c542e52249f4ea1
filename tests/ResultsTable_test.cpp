// The results table: the bytes it writes, appending to an earlier sweep's table, the collected
// count fixed by the first row with values; reading a run's own values from its output; and
// the rows the observer writes for a sweep played by the real scheduler with a scripted runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "CollectedValues.h"
#include "FakeRunner.h"
#include "ResultsObserver.h"
#include "ResultsTable.h"
#include "Scheduler.h"
#include "support/TempDir.h"

namespace {

using Cells = std::vector<std::string>;

const Cells kFixed{"Seq", "lambda", "Exitval"};
const std::string kFixedHeader = "Seq\tlambda\tExitval";

// ---------------------------------------------------------------------------------------------
// The table file

class ResultsTableTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_.File("results.tsv"); }
    std::string Content() const { return ReadWholeFile(dir_ / "results.tsv"); }

    TempDir dir_;
};

TEST_F(ResultsTableTest, WritesTheHeaderAtOnceAndEachRowAsItComes) {
    WriteWholeFile(dir_ / "results.tsv", "an earlier table\n1\t2\n");
    CResultsTable table;
    std::string error;
    ASSERT_TRUE(table.Open(Path(), kFixed, {"E", "H"}, true, false, &error)) << error;
    // Flushed at once: a reader looks while the sweep runs.
    EXPECT_EQ(kFixedHeader + "\tE\tH\n", Content());
    const Cells values{"1.5", "-2e-3"};
    ASSERT_TRUE(table.Write({"1", "0.5", "0"}, &values, &error)) << error;
    EXPECT_EQ(kFixedHeader + "\tE\tH\n1\t0.5\t0\t1.5\t-2e-3\n", Content());
    ASSERT_TRUE(table.Write({"2", "0.75", "-1"}, nullptr, &error)) << error;
    const Cells one{"7"};
    ASSERT_TRUE(table.Write({"3", "1", "3"}, &one, &error)) << error;
    const Cells three{"7", "8", "9"};
    ASSERT_TRUE(table.Write({"4", "", "0"}, &three, &error)) << error;
    EXPECT_TRUE(table.Close(&error)) << error;
    EXPECT_EQ(kFixedHeader +
                  "\tE\tH\n"
                  "1\t0.5\t0\t1.5\t-2e-3\n"
                  "2\t0.75\t-1\t\t\n"
                  "3\t1\t3\t7\t\n"
                  "4\t\t0\t7\t8\n",
              Content());
    EXPECT_FALSE(table.Write({"5", "2", "0"}, nullptr, &error)) << "written after Close";
}

TEST_F(ResultsTableTest, WithoutCollectedColumnsARowIsItsFixedCells) {
    CResultsTable table;
    std::string error;
    ASSERT_TRUE(table.Open(Path(), kFixed, {}, true, false, &error)) << error;
    const Cells values{"ignored"};
    ASSERT_TRUE(table.Write({"1", "0.5", "0"}, &values, &error)) << error;
    table.Close();
    EXPECT_EQ(kFixedHeader + "\n1\t0.5\t0\n", Content());
}

struct CellCase {
    const char* name;
    std::string cell;
    std::string written;
};

void PrintTo(const CellCase& c, std::ostream* pOut) { *pOut << c.name; }

class ResultsTableCellTest : public ResultsTableTest,
                             public ::testing::WithParamInterface<CellCase> {};

// Whatever a cell holds, a row stays one row of as many cells, in the fixed and collected cells
// and in the header alike.
TEST_P(ResultsTableCellTest, StaysOneCell) {
    const CellCase& c = GetParam();
    CResultsTable table;
    std::string error;
    ASSERT_TRUE(table.Open(Path(), {"Seq", c.cell}, {"E"}, true, false, &error)) << error;
    const Cells values{c.cell};
    ASSERT_TRUE(table.Write({"1", c.cell}, &values, &error)) << error;
    table.Close();
    EXPECT_EQ("Seq\t" + c.written + "\tE\n1\t" + c.written + "\t" + c.written + "\n", Content());
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ResultsTableCellTest,
    ::testing::Values(CellCase{"Plain", "a b", "a b"}, CellCase{"Tab", "a\tb", "a b"},
                      CellCase{"LineEnds", "a\r\nb\n", "a  b "},
                      CellCase{"OtherControls", std::string("a\x01\x1f\x7f", 4) + "b", "a   b"},
                      CellCase{"NulByte", std::string("a\0b", 3), "a b"},
                      CellCase{"QuoteInside", "a\"b\"", "a\"b\""},
                      CellCase{"LeadingQuote", "\"a\"b", "\"\"\"a\"\"b\""},
                      CellCase{"LoneQuote", "\"", "\"\"\"\""},
                      CellCase{"Utf8", "\xce\xbb=500nm", "\xce\xbb=500nm"}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

TEST_F(ResultsTableTest, HoldsRowsUntilTheFirstRowWithValuesFixesTheCount) {
    WriteWholeFile(dir_ / "results.tsv", "an earlier table\n");
    CResultsTable table;
    std::string error;
    ASSERT_TRUE(table.Open(Path(), kFixed, {}, false, false, &error)) << error;
    EXPECT_EQ("", Content()) << "emptied, the header waits for the count";
    EXPECT_FALSE(table.CollectedCountKnown());
    ASSERT_TRUE(table.Write({"1", "0.5", "0"}, nullptr, &error)) << error;
    const Cells none;
    ASSERT_TRUE(table.Write({"2", "0.6", "-1"}, &none, &error)) << error;
    EXPECT_EQ("", Content());
    const Cells two{"a", "b"};
    ASSERT_TRUE(table.Write({"3", "0.7", "0"}, &two, &error)) << error;
    EXPECT_TRUE(table.CollectedCountKnown());
    EXPECT_EQ(2u, table.CollectedCount());
    const std::string expected = kFixedHeader +
                                 "\tout1\tout2\n"
                                 "1\t0.5\t0\t\t\n"
                                 "2\t0.6\t-1\t\t\n"
                                 "3\t0.7\t0\ta\tb\n";
    EXPECT_EQ(expected, Content());
    const Cells three{"c", "d", "e"};
    ASSERT_TRUE(table.Write({"4", "0.8", "0"}, &three, &error)) << error;
    const Cells one{"f"};
    ASSERT_TRUE(table.Write({"5", "0.9", "0"}, &one, &error)) << error;
    ASSERT_TRUE(table.Write({"6", "1.0", "2"}, nullptr, &error)) << error;
    EXPECT_TRUE(table.Close(&error)) << error;
    EXPECT_EQ(expected +
                  "4\t0.8\t0\tc\td\n"
                  "5\t0.9\t0\tf\t\n"
                  "6\t1.0\t2\t\t\n",
              Content());
}

TEST_F(ResultsTableTest, HeldRowsAreWrittenAtCloseWithNoCollectedColumnsWhenNoValuesCame) {
    CResultsTable table;
    std::string error;
    ASSERT_TRUE(table.Open(Path(), kFixed, {}, false, false, &error)) << error;
    ASSERT_TRUE(table.Write({"1", "0.5", "0"}, nullptr, &error)) << error;
    ASSERT_TRUE(table.Write({"2", "0.6", "1"}, nullptr, &error)) << error;
    EXPECT_EQ("", Content());
    EXPECT_TRUE(table.Close(&error)) << error;
    EXPECT_EQ(kFixedHeader + "\n1\t0.5\t0\n2\t0.6\t1\n", Content());

    // A sweep without a single row still leaves a table that reads as one.
    ASSERT_TRUE(table.Open(Path(), kFixed, {}, false, false, &error)) << error;
    EXPECT_TRUE(table.Close(&error)) << error;
    EXPECT_EQ(kFixedHeader + "\n", Content());
}

struct AppendCase {
    const char* name;
    std::optional<std::string> existing;  // nullopt: no file
    Cells collect;                        // the collected columns' names when known
    bool known = true;
    std::vector<std::string> values;  // of the row written
    std::string after;                // the file after one row is written; "" when refused
    std::string error;                // what Open says when it refuses
};

void PrintTo(const AppendCase& c, std::ostream* pOut) { *pOut << c.name; }

class ResultsTableAppendTest : public ResultsTableTest,
                               public ::testing::WithParamInterface<AppendCase> {};

TEST_P(ResultsTableAppendTest, AddsToATableOfTheSameColumnsOnly) {
    const AppendCase& c = GetParam();
    if (c.existing) WriteWholeFile(dir_ / "results.tsv", *c.existing);
    CResultsTable table;
    std::string error;
    const bool bOpened = table.Open(Path(), kFixed, c.collect, c.known, true, &error);
    if (!c.error.empty()) {
        EXPECT_FALSE(bOpened);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.existing.value_or(""), Content()) << "a refused file is left as it was";
        EXPECT_EQ(c.existing.has_value(), std::filesystem::exists(dir_ / "results.tsv"));
        return;
    }
    ASSERT_TRUE(bOpened) << error;
    ASSERT_TRUE(table.Write({"9", "0.5", "0"}, &c.values, &error)) << error;
    EXPECT_TRUE(table.Close(&error)) << error;
    EXPECT_EQ(c.after, Content());
}

const std::string kHeaderE = kFixedHeader + "\tE\n";
const std::string kRow1 = "1\t0.25\t0\t3\n";

INSTANTIATE_TEST_SUITE_P(
    Append, ResultsTableAppendTest,
    ::testing::Values(
        AppendCase{"NoFileYet", std::nullopt, {"E"}, true, {"4"}, kHeaderE + "9\t0.5\t0\t4\n", ""},
        AppendCase{"EmptyFile", "", {"E"}, true, {"4"}, kHeaderE + "9\t0.5\t0\t4\n", ""},
        AppendCase{"SameColumns",
                   kHeaderE + kRow1,
                   {"E"},
                   true,
                   {"4"},
                   kHeaderE + kRow1 + "9\t0.5\t0\t4\n",
                   ""},
        AppendCase{"HeaderWithCrLf",
                   kFixedHeader + "\tE\r\n" + kRow1,
                   {"E"},
                   true,
                   {"4"},
                   kFixedHeader + "\tE\r\n" + kRow1 + "9\t0.5\t0\t4\n",
                   ""},
        AppendCase{"RowCutShort",
                   kHeaderE + kRow1 + "2\t0.3",
                   {"E"},
                   true,
                   {"4"},
                   kHeaderE + kRow1 + "2\t0.3\n9\t0.5\t0\t4\n",
                   ""},
        AppendCase{"HeaderAloneWithoutItsLineEnd",
                   kFixedHeader + "\tE",
                   {"E"},
                   true,
                   {"4"},
                   kHeaderE + "9\t0.5\t0\t4\n",
                   ""},
        AppendCase{"OtherParameter",
                   "Seq\twl\tExitval\tE\n" + kRow1,
                   {"E"},
                   true,
                   {},
                   "",
                   "its columns are not this sweep's (column 2 is 'wl', not 'lambda'); name "
                   "another file"},
        AppendCase{"FewerColumns",
                   kFixedHeader + "\n" + "1\t0.25\t0\n",
                   {"E"},
                   true,
                   {},
                   "",
                   "its columns are not this sweep's (column 4, 'E', is missing); name another "
                   "file"},
        AppendCase{"MoreColumns",
                   kFixedHeader + "\tE\tH\n",
                   {"E"},
                   true,
                   {},
                   "",
                   "its columns are not this sweep's (column 5, 'H', is not this sweep's); name "
                   "another file"},
        AppendCase{"HeaderCutShort",
                   "Seq\tlamb",
                   {"E"},
                   true,
                   {},
                   "",
                   "its columns are not this sweep's (column 2 is 'lamb', not 'lambda'); name "
                   "another file"},
        AppendCase{"NoTableAtAll",
                   "\nSeq\tlambda\tExitval\tE\n",
                   {"E"},
                   true,
                   {},
                   "",
                   "its columns are not this sweep's (column 1 is '', not 'Seq'); name another "
                   "file"},
        // With the count not known, the earlier sweep's out1..outN fix it.
        AppendCase{"CountFromTheFile",
                   kFixedHeader + "\tout1\tout2\tout3\n",
                   {},
                   false,
                   {"a", "b"},
                   kFixedHeader + "\tout1\tout2\tout3\n9\t0.5\t0\ta\tb\t\n",
                   ""},
        AppendCase{"NoCollectedColumnsInTheFile",
                   kFixedHeader + "\n",
                   {},
                   false,
                   {"a"},
                   kFixedHeader + "\n9\t0.5\t0\n",
                   ""},
        AppendCase{"CountNotKnownAndNoFileYet",
                   std::nullopt,
                   {},
                   false,
                   {"a", "b"},
                   kFixedHeader + "\tout1\tout2\n9\t0.5\t0\ta\tb\n",
                   ""},
        AppendCase{"NamedColumnsWhereOutKIsExpected",
                   kFixedHeader + "\tout1\tE\n",
                   {},
                   false,
                   {},
                   "",
                   "its columns are not this sweep's (column 5 is 'E', not 'out2'); name another "
                   "file"},
        AppendCase{"CountNotKnownAndAFixedColumnMissing",
                   "Seq\tlambda\n",
                   {},
                   false,
                   {},
                   "",
                   "its columns are not this sweep's (column 3, 'Exitval', is missing); name "
                   "another file"}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

struct TwiceCase {
    const char* name;
    Cells fixed;
    Cells collect;
    bool known;
    std::string column;  // the one named twice; "" when the columns are fine
};

void PrintTo(const TwiceCase& c, std::ostream* pOut) { *pOut << c.name; }

class ResultsTableTwiceTest : public ResultsTableTest,
                              public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(ResultsTableTwiceTest, RefusesAColumnNamedTwice) {
    const TwiceCase& c = GetParam();
    WriteWholeFile(dir_ / "results.tsv", "kept\n");
    CResultsTable table;
    std::string error;
    const bool bOpened = table.Open(Path(), c.fixed, c.collect, c.known, false, &error);
    if (c.column.empty()) {
        EXPECT_TRUE(bOpened) << error;
        return;
    }
    EXPECT_FALSE(bOpened);
    EXPECT_EQ("column '" + c.column + "' twice in the results table", error);
    EXPECT_EQ("kept\n", Content()) << "not emptied";
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ResultsTableTwiceTest,
    ::testing::Values(
        TwiceCase{"ParameterNamedHost", {"Seq", "Host", "Exitval", "Host"}, {}, true, "Host"},
        TwiceCase{"CollectedLikeAParameter", {"Seq", "lambda"}, {"E", "lambda"}, true, "lambda"},
        TwiceCase{"CollectedTwice", {"Seq", "lambda"}, {"E", "H", "E"}, true, "E"},
        // Names are compared as written: a tab becomes a blank.
        TwiceCase{"SameOnceWritten", {"Seq", "a b"}, {"a\tb"}, true, "a b"},
        TwiceCase{"ParameterNamedLikeACollectedColumn", {"Seq", "out2"}, {}, false, "out2"},
        TwiceCase{"OutKWithNamedColumns", {"Seq", "out2"}, {"E"}, true, ""},
        TwiceCase{"NotAnOutK", {"Seq", "out", "out0", "out1x", "Out1"}, {}, false, ""}),
    [](const ::testing::TestParamInfo<TwiceCase>& info) { return std::string(info.param.name); });

TEST_F(ResultsTableTest, RefusesADirectory) {
    std::filesystem::create_directory(dir_ / "results.tsv");
    CResultsTable table;
    std::string error;
    EXPECT_FALSE(table.Open(Path(), kFixed, {}, true, false, &error));
    EXPECT_NE(std::string::npos, error.find("directory")) << error;
    EXPECT_FALSE(table.Open(Path(), kFixed, {}, true, true, &error));
    EXPECT_NE(std::string::npos, error.find("directory")) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "results.tsv"));
}

// ---------------------------------------------------------------------------------------------
// A run's own values

struct ValuesCase {
    const char* name;
    std::string content;
    Cells values;     // when read
    std::string why;  // when not
};

void PrintTo(const ValuesCase& c, std::ostream* pOut) { *pOut << c.name; }

std::string ValuesCaseName(const ::testing::TestParamInfo<ValuesCase>& info) {
    return info.param.name;
}

class ResultsLastLineTest : public ::testing::TestWithParam<ValuesCase> {
protected:
    TempDir dir_;
};

TEST_P(ResultsLastLineTest, ReadsTheWordsOfTheLastLineThatIsNotBlank) {
    const ValuesCase& c = GetParam();
    WriteWholeFile(dir_ / "stdout.txt", c.content);
    Cells values{"left over"};
    std::string why;
    const bool bRead = ReadLastLineValues(dir_.File("stdout.txt"), &values, &why);
    if (c.why.empty()) {
        EXPECT_TRUE(bRead) << why;
        EXPECT_EQ(c.values, values);
    } else {
        EXPECT_FALSE(bRead);
        EXPECT_EQ(c.why, why);
        EXPECT_TRUE(values.empty());
    }
}

std::string Repeated(const std::string& text, std::size_t nTimes) {
    std::string result;
    result.reserve(text.size() * nTimes);
    for (std::size_t i = 0; i < nTimes; ++i) result += text;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ResultsLastLineTest,
    ::testing::Values(
        ValuesCase{"OneLine", "1.5 2e3\n", {"1.5", "2e3"}, ""},
        ValuesCase{"BlanksAndTabsSplit", "head\n \t1.5\t\t2e3   x \n", {"1.5", "2e3", "x"}, ""},
        ValuesCase{"TrailingBlankLines", "a\nb c\n\n  \n\t\n\n", {"b", "c"}, ""},
        ValuesCase{"CrLf", "a\r\nb c\r\n\r\n", {"b", "c"}, ""},
        ValuesCase{"NoFinalLineEnd", "a\nb c", {"b", "c"}, ""},
        ValuesCase{"OnlyLineNoLineEnd", "42", {"42"}, ""},
        ValuesCase{"Empty", "", {}, "stdout.txt is empty"},
        ValuesCase{"OnlyBlankLines", "\n  \n\t\r\n", {}, "stdout.txt has only blank lines"},
        ValuesCase{"LastTryPrintedNothing",
                   "1 2\nrunmultiproc: try 2 follows\n\n",
                   {},
                   "the last try printed nothing"},
        ValuesCase{"LastTryPrintedNothingCrLf",
                   "1 2\r\nrunmultiproc: try 12 follows\r\n",
                   {},
                   "the last try printed nothing"},
        ValuesCase{"EarlierTryEndedWithoutALineEnd",
                   "1 2runmultiproc: try 3 follows\n",
                   {},
                   "the last try printed nothing"},
        ValuesCase{"LastTryPrinted", "1 2\nrunmultiproc: try 2 follows\n3 4\n", {"3", "4"}, ""},
        ValuesCase{"NotTheSeparator",
                   "runmultiproc: try 2 follows me\n",
                   {"runmultiproc:", "try", "2", "follows", "me"},
                   ""},
        ValuesCase{"NotTheSeparatorWithoutNumber",
                   "runmultiproc: try  follows\n",
                   {"runmultiproc:", "try", "follows"},
                   ""},
        // Lines about the size of the blocks read backwards, and blank lines filling blocks.
        ValuesCase{"LineOfABlockLessOne",
                   "x\n" + Repeated("a", 64 * 1024 - 2) + " b\n",
                   {Repeated("a", 64 * 1024 - 2), "b"},
                   ""},
        ValuesCase{"LineOfABlock",
                   "x\n" + Repeated("a", 64 * 1024 - 1) + " b",
                   {Repeated("a", 64 * 1024 - 1), "b"},
                   ""},
        ValuesCase{"LineOfABlockAndOne",
                   "x y\n" + Repeated("a", 64 * 1024) + " b\n",
                   {Repeated("a", 64 * 1024), "b"},
                   ""},
        ValuesCase{"LineAfterABlockOfBlankLines",
                   "x\nlast 1\n" + Repeated(" \n", 100 * 1024),
                   {"last", "1"},
                   ""},
        ValuesCase{"SeparatorAfterALongLine",
                   Repeated("a ", 100 * 1024) + "\nrunmultiproc: try 2 follows\n",
                   {},
                   "the last try printed nothing"}),
    ValuesCaseName);

TEST(ResultsLastLine, ReadsALastLineOf200KiB) {
    TempDir dir;
    // Words numbered so that a block joined in the wrong place, or lost, shows.
    std::string line;
    Cells expected;
    for (int i = 0; line.size() < 200 * 1024; ++i) {
        expected.push_back("w" + std::to_string(i));
        line += expected.back() + (i % 7 == 0 ? "\t" : " ");
    }
    WriteWholeFile(dir / "stdout.txt", "first line\n" + Repeated("x y z\n", 20000) + line + "\n");
    Cells values;
    std::string why;
    ASSERT_TRUE(ReadLastLineValues(dir.File("stdout.txt"), &values, &why)) << why;
    EXPECT_EQ(expected, values);
}

TEST(ResultsLastLine, ReadsAShortLastLineOfA10MBFile) {
    TempDir dir;
    std::string content;
    content.reserve(10 * 1024 * 1024 + 100);
    for (int i = 0; content.size() < 10 * 1024 * 1024; ++i)
        content += "step " + std::to_string(i) + " residual 1e-" + std::to_string(i % 17) + "\n";
    content += "converged 3.25 -17\n\n";
    WriteWholeFile(dir / "big.out", content);
    Cells values;
    std::string why;
    ASSERT_TRUE(ReadLastLineValues(dir.File("big.out"), &values, &why)) << why;
    EXPECT_EQ((Cells{"converged", "3.25", "-17"}), values);
}

TEST(ResultsLastLine, SaysWhatIsWrongWithTheFileByItsNameAlone) {
    TempDir dir;
    Cells values;
    std::string why;
    EXPECT_FALSE(ReadLastLineValues(dir.File("7.out"), &values, &why));
    EXPECT_EQ("7.out does not exist", why);
    EXPECT_FALSE(ReadRegexValues(dir.File("7.out"), std::regex("(x)"), &values, &why));
    EXPECT_EQ("7.out does not exist", why);
    std::filesystem::create_directory(dir / "run");
    EXPECT_FALSE(ReadLastLineValues(dir.File("run"), &values, &why));
    EXPECT_EQ("run is a directory, not a regular file", why);
    EXPECT_EQ(std::string::npos, why.find(dir.path().string()));
}

struct RegexCase {
    const char* name;
    std::string regex;
    std::string content;
    Cells values;
    std::string why;
};

void PrintTo(const RegexCase& c, std::ostream* pOut) { *pOut << c.name; }

class ResultsRegexTest : public ::testing::TestWithParam<RegexCase> {
protected:
    TempDir dir_;
};

TEST_P(ResultsRegexTest, TakesTheGroupsOfTheLastMatchingLine) {
    const RegexCase& c = GetParam();
    WriteWholeFile(dir_ / "out.txt", c.content);
    std::regex regex;
    unsigned int nGroups = 0;
    std::string error;
    ASSERT_TRUE(CompileCollectRegex(c.regex, &regex, &nGroups, &error)) << error;
    Cells values{"left over"};
    std::string why;
    const bool bRead = ReadRegexValues(dir_.File("out.txt"), regex, &values, &why);
    if (c.why.empty()) {
        EXPECT_TRUE(bRead) << why;
        EXPECT_EQ(c.values, values);
        EXPECT_EQ(nGroups, values.size());
    } else {
        EXPECT_FALSE(bRead);
        EXPECT_EQ(c.why, why);
        EXPECT_TRUE(values.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ResultsRegexTest,
    ::testing::Values(
        RegexCase{"LastMatchWins", "E=([0-9.]+)", "E=1\nE=2.5 then\nnothing\n", {"2.5"}, ""},
        RegexCase{
            "GroupsOfTheFirstMatchInTheLine", "(\\w+)=(\\d+)", "x=0\na=1 b=2\n", {"a", "1"}, ""},
        RegexCase{
            "GroupThatDidNotMatch", "E=(\\d+)(?:,(\\d+))?(;)?", "E=5,6\nE=7\n", {"7", "", ""}, ""},
        RegexCase{"AnchorsHoldPerLine", "^E=(\\d)$", "xE=1\nE=2\nE=3x\n", {"2"}, ""},
        RegexCase{"CrDropped", "E=(.*)$", "E=7\r\nzzz\r\n", {"7"}, ""},
        RegexCase{"NoFinalLineEnd", "E=(\\d+)", "E=1\nE=9", {"9"}, ""},
        RegexCase{"OnlyTheLastTryCounts",
                  "E=(\\d+)",
                  "E=1\nrunmultiproc: try 2 follows\nE=3\nrunmultiproc: try 3 follows\nE=4\n"
                  "done\n",
                  {"4"},
                  ""},
        RegexCase{"LastTryMatchedNothing",
                  "E=(\\d+)",
                  "E=1\nrunmultiproc: try 2 follows\nx\n",
                  {},
                  "no line matches"},
        RegexCase{"NoMatch", "E=(\\d+)", "a\nb\n", {}, "no line matches"},
        RegexCase{"Empty", "E=(\\d+)", "", {}, "out.txt is empty"}),
    [](const ::testing::TestParamInfo<RegexCase>& info) { return std::string(info.param.name); });

TEST(ResultsRegex, ReadsALargeFileLineByLine) {
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 4 * 1024 * 1024; ++i)
        content += "iteration " + std::to_string(i) + " energy=-" + std::to_string(i) + ".5\n";
    content += "final energy=-1.25 after 99\n";
    WriteWholeFile(dir / "out.txt", content);
    std::regex regex;
    unsigned int nGroups = 0;
    std::string error;
    ASSERT_TRUE(CompileCollectRegex("energy=(\\S+)(?: after (\\d+))?", &regex, &nGroups, &error))
        << error;
    Cells values;
    std::string why;
    ASSERT_TRUE(ReadRegexValues(dir.File("out.txt"), regex, &values, &why)) << why;
    EXPECT_EQ((Cells{"-1.25", "99"}), values);
}

TEST(ResultsRegex, CompilesOnlyARegexWithAGroup) {
    struct Case {
        const char* regex;
        bool ok;
        unsigned int groups;
    };
    for (const Case& c :
         {Case{"E=([0-9.]+)", true, 1}, Case{"(a)|(b)(c)", true, 3}, Case{"E=(", false, 0},
          Case{"[a", false, 0}, Case{"E=\\d+", false, 0}, Case{"(?:a)+", false, 0}}) {
        std::regex regex;
        unsigned int nGroups = 99;
        std::string error;
        const bool bOk = CompileCollectRegex(c.regex, &regex, &nGroups, &error);
        EXPECT_EQ(c.ok, bOk) << c.regex << ": " << error;
        if (c.ok) {
            EXPECT_EQ(c.groups, nGroups) << c.regex;
        } else {
            EXPECT_EQ(0u, error.rfind("--collect-regex: ", 0)) << c.regex << ": " << error;
            EXPECT_GT(error.size(), std::string("--collect-regex: ").size()) << c.regex;
        }
    }
    std::string error;
    std::regex regex;
    unsigned int nGroups = 0;
    EXPECT_FALSE(CompileCollectRegex("E=\\d+", &regex, &nGroups, &error));
    EXPECT_NE(std::string::npos, error.find("no group")) << error;
}

// ---------------------------------------------------------------------------------------------
// The observer, through the real scheduler and a scripted runner

using schedulertest::AtMs;
using schedulertest::EventTrace;
using schedulertest::FakeClock;
using schedulertest::FakeInterrupts;
using schedulertest::FakeRunner;
using schedulertest::kMs;
using schedulertest::kNever;
using schedulertest::ScriptedInterrupt;
using schedulertest::TryScript;

constexpr unsigned long kPrepareError = 1001;
constexpr int kSigInt = 2;

/// Runs with two parameters: lambda 0.5, 1.5, ... and a mode that alternates.
class TwoParameterRuns : public ISweepRuns {
public:
    explicit TwoParameterRuns(std::size_t nRuns) : runs_(nRuns) {}
    std::size_t GetCount() const override { return runs_; }
    const std::vector<std::string>& GetNames() const override { return names_; }
    std::string GetValue(std::size_t nRun, std::size_t nParam) const override {
        if (nParam == 0) return std::to_string(nRun) + ".5";
        return nRun % 2 == 0 ? "TE" : "TM";
    }

private:
    std::size_t runs_;
    std::vector<std::string> names_{"lambda", "mode"};
};

TryScript Script() { return TryScript{}; }

TryScript Used(TryScript script, long long nPeakKb, double fCpuSeconds) {
    script.result.nPeakMemoryKb = nPeakKb;
    script.result.fCpuSeconds = fCpuSeconds;
    return script;
}

TryScript OnNode(TryScript script, const std::string& node) {
    script.result.strNode = node;
    return script;
}

struct ObserverCase {
    std::string name;
    int jobs = 1;
    SCHEDULEPLAN plan;
    struct Scripted {
        int index;
        int attempt;  // 0: every try
        TryScript script;
    };
    std::vector<Scripted> scripts;
    std::vector<ScriptedInterrupt> interrupts;
    std::map<int, std::string> outputs;  // by Seq: what <Seq>.out holds; none: no file
    std::map<int, std::string> folders;  // by index: the run's folder
    RESULTSCOLLECT::MODE mode = RESULTSCOLLECT::LAST_LINE;
    std::string regex;
    Cells names;  // the collected columns' names
    bool known = true;
    std::string table;  // the rows, after the header line
    std::string notes;  // on standard error, "<path>: " left out of each

    explicit ObserverCase(std::string strName) : name(std::move(strName)) {
        plan.nEndGraceNs = 5 * kMs;
        plan.nInterruptGraceNs = 10 * kMs;
    }
    ObserverCase& Jobs(int n) {
        jobs = n;
        return *this;
    }
    ObserverCase& Retries(unsigned int n) {
        plan.nRetries = n;
        return *this;
    }
    ObserverCase& LimitMs(long long nMs) {
        plan.nTimeLimitNs = nMs * kMs;
        return *this;
    }
    ObserverCase& Run(int nIndex, const TryScript& script) { return Try(nIndex, 0, script); }
    ObserverCase& Try(int nIndex, int nTry, const TryScript& script) {
        scripts.push_back({nIndex, nTry, script});
        return *this;
    }
    ObserverCase& InterruptAtMs(long long nMs) {
        interrupts.push_back({AtMs(nMs), kSigInt, 1});
        return *this;
    }
    ObserverCase& Output(int nSeq, std::string content) {
        outputs[nSeq] = std::move(content);
        return *this;
    }
    ObserverCase& Folder(int nIndex, std::string folder) {
        folders[nIndex] = std::move(folder);
        return *this;
    }
    ObserverCase& Collect(RESULTSCOLLECT::MODE eMode, Cells columnNames, bool bKnown = true) {
        mode = eMode;
        names = std::move(columnNames);
        known = bKnown;
        return *this;
    }
    ObserverCase& Regex(std::string strRegex, Cells columnNames) {
        regex = std::move(strRegex);
        return Collect(RESULTSCOLLECT::REGEX, std::move(columnNames));
    }
    ObserverCase& Expect(std::string strTable, std::string strNotes = "") {
        table = std::move(strTable);
        notes = std::move(strNotes);
        return *this;
    }
};

void PrintTo(const ObserverCase& c, std::ostream* pOut) { *pOut << c.name; }

/// Jobs 0..n-1 on todo as the launcher adds them; destroyed with the lists.
struct Lists {
    JOBLIST todo{}, work{}, done{};
    Lists(int nJobs, const std::map<int, std::string>& folders) {
        for (int i = 0; i < nJobs; ++i) {
            const std::string cmdLine = "solver " + std::to_string(i);
            PROCJOB* pJob = CreateJob(true, "solver", cmdLine.c_str(), nullptr, nullptr);
            if (pJob == nullptr) {
                ADD_FAILURE() << "cannot create job " << i;
                continue;
            }
            pJob->nIndex = i;
            const auto folder = folders.find(i);
            if (folder != folders.end() && !SetJobDirectory(pJob, folder->second.c_str()))
                ADD_FAILURE() << "cannot set the folder of job " << i;
            if (!JobListAdd(&todo, pJob)) {
                ADD_FAILURE() << "cannot add job " << i;
                DestroyJob(pJob);
            }
        }
    }
    ~Lists() {
        for (JOBLIST* pList : {&todo, &work, &done})
            while (pList->pHead != nullptr) DestroyJob(JobListRemove(pList, pList->pHead));
    }
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;
};

class ResultsObserverTest : public ::testing::TestWithParam<ObserverCase> {};

const std::string kObserverFixed =
    "Seq\tlambda\tmode\tExitval\tSignal\tHost\tJobRuntime\tMaxRSS_KiB\tCPU_s\tFolder";

TEST_P(ResultsObserverTest, WritesARowForEachRunAsItsLastTryEnds) {
    const ObserverCase& c = GetParam();
    TempDir dir;
    for (const auto& [nSeq, content] : c.outputs)
        WriteWholeFile(dir / (std::to_string(nSeq) + ".out"), content);
    const TwoParameterRuns runs(static_cast<std::size_t>(c.jobs));

    CResultsTable table;
    std::string error;
    ASSERT_TRUE(table.Open(dir.File("results.tsv"), CResultsObserver::FixedColumns(runs), c.names,
                           c.known, false, &error))
        << error;
    RESULTSCOLLECT collect;
    collect.eMode = c.mode;
    if (c.mode == RESULTSCOLLECT::REGEX) {
        unsigned int nGroups = 0;
        ASSERT_TRUE(CompileCollectRegex(c.regex, &collect.regex, &nGroups, &error)) << error;
    }
    if (c.mode != RESULTSCOLLECT::NONE) {
        collect.pathOf = [&dir](const PROCJOB& job) {
            return dir.File(std::to_string(job.nIndex + 1) + ".out");
        };
    }
    CResultsObserver observer(table, "results.tsv", runs, "thishost", collect);

    FakeClock clock;
    FakeInterrupts interrupts;
    EventTrace trace(clock);
    FakeRunner runner(clock, interrupts, trace);
    for (const auto& s : c.scripts) runner.Script(s.index, s.attempt) = s.script;
    for (const ScriptedInterrupt& interrupt : c.interrupts) runner.InterruptAt(interrupt);
    Lists lists(c.jobs, c.folders);
    CScheduler scheduler(c.plan, runner, clock, interrupts);
    scheduler.AddObserver(&observer);
    testing::internal::CaptureStderr();
    scheduler.Run(&lists.todo, &lists.work, &lists.done);
    const std::string notes = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(observer.Failed());
    EXPECT_FALSE(table.IsOpen()) << "closed as the sweep ended";
    std::string header = kObserverFixed;
    for (const std::string& name : c.names) header += "\t" + name;
    const std::string content = ReadWholeFile(dir / "results.tsv");
    const std::size_t nHeaderEnd = content.find('\n');
    ASSERT_NE(std::string::npos, nHeaderEnd) << content;
    if (c.known) {
        EXPECT_EQ(header, content.substr(0, nHeaderEnd));
    } else {
        EXPECT_EQ(0u, content.rfind(kObserverFixed, 0)) << content;
    }
    EXPECT_EQ(c.table, content.substr(nHeaderEnd + 1)) << trace.Text();
    std::string expectedNotes;
    for (std::size_t nStart = 0; nStart < c.notes.size();) {
        const std::size_t nEnd = c.notes.find('\n', nStart);
        expectedNotes +=
            "runmultiproc: results.tsv: " + c.notes.substr(nStart, nEnd - nStart) + "\n";
        nStart = nEnd == std::string::npos ? c.notes.size() : nEnd + 1;
    }
    EXPECT_EQ(expectedNotes, notes);
}

std::string ObserverCaseName(const ::testing::TestParamInfo<ObserverCase>& info) {
    return info.param.name;
}

// One slot: the last run starts first, and each row is written as its run ends.
INSTANTIATE_TEST_SUITE_P(
    Runs, ResultsObserverTest,
    ::testing::Values(
        ObserverCase("EachWayARunEnds")
            .Jobs(6)
            .LimitMs(50)
            .Collect(RESULTSCOLLECT::LAST_LINE, {"E", "H"})
            .Run(0, Used(Script().Runs(20 * kMs), 2048, 1.5))
            .Run(1, Script().Exits(3))
            .Run(2, OnNode(Used(Script().Signal(11), 0, 0.0), "node7"))
            .Run(3, Script().Runs(kNever).EndsAfterAsk(2 * kMs))
            .Run(4, Script().PrepareFails(kPrepareError))
            .Run(5, Used(Script().Runs(7 * kMs), 123456789, 61.0625))
            .Folder(0, "runs/1")
            .Folder(4, "runs/5")
            .Output(1, "header\n1.25 -3\n")
            .Output(2, "error: no convergence\n")
            .Output(3, "")
            .Output(4, "halfway 9\n")
            .Output(5, "never read")
            .Output(6, "6 7\n")
            .Expect("6\t5.5\tTM\t0\t0\tthishost\t0.007\t123456789\t61.063\t\t6\t7\n"
                    "5\t4.5\tTE\t-1\t0\tthishost\t\t\t\truns/5\t\t\n"
                    "4\t3.5\tTM\t-1\t15\tthishost\t0.052\t\t\t\thalfway\t9\n"
                    "3\t2.5\tTE\t-1\t11\tnode7\t0.010\t0\t0.000\t\t\t\n"
                    "2\t1.5\tTM\t3\t0\tthishost\t0.010\t\t\t\terror:\tno\n"
                    "1\t0.5\tTE\t0\t0\tthishost\t0.020\t2048\t1.500\truns/1\t1.25\t-3\n",
                    "run 3: no values: 3.out is empty\n"
                    "run 2: 3 values for 2 columns; the last 1 left out"),
        ObserverCase("MissingOutputIsSaidAndTheRowWrittenAllTheSame")
            .Jobs(2)
            .Collect(RESULTSCOLLECT::LAST_LINE, {"E"})
            .Output(1, "0.5\n")
            .Expect("2\t1.5\tTM\t0\t0\tthishost\t0.010\t\t\t\t\n"
                    "1\t0.5\tTE\t0\t0\tthishost\t0.010\t\t\t\t0.5\n",
                    "run 2: no values: 2.out does not exist"),
        ObserverCase("RetriedRunHasOneRowForItsLastTry")
            .Jobs(2)
            .Retries(2)
            .Collect(RESULTSCOLLECT::LAST_LINE, {"E"})
            .Try(0, 1, Script().Exits(1))
            .Try(1, 0, Used(Script().Exits(4), 100, 0.5))
            .Output(1, "1\nrunmultiproc: try 2 follows\n2\n")
            .Output(2, "9\nrunmultiproc: try 2 follows\nrunmultiproc: try 3 follows\n")
            .Expect("2\t1.5\tTM\t4\t0\tthishost\t0.010\t100\t0.500\t\t\n"
                    "1\t0.5\tTE\t0\t0\tthishost\t0.010\t\t\t\t2\n",
                    "run 2: no values: the last try printed nothing"),
        // The running one is asked to end (it ends with the signal that asks); the one that
        // never started has no row.
        ObserverCase("InterruptedRun")
            .Jobs(2)
            .Collect(RESULTSCOLLECT::LAST_LINE, {"E"})
            .Run(1, Script().Runs(kNever))
            .InterruptAtMs(5)
            .Output(2, "step 1\n")
            .Expect("2\t1.5\tTM\t-1\t15\tthishost\t0.006\t\t\t\tstep\n",
                    "run 2: 2 values for 1 column; the last 1 left out"),
        ObserverCase("CountFixedByTheFirstRunWithValues")
            .Jobs(4)
            .Collect(RESULTSCOLLECT::LAST_LINE, {}, false)
            .Run(3, Script().PrepareFails(kPrepareError))
            .Output(3, "a b\n")
            .Output(2, "c d e\n")
            .Output(1, "f\n")
            .Expect("4\t3.5\tTM\t-1\t0\tthishost\t\t\t\t\t\t\n"
                    "3\t2.5\tTE\t0\t0\tthishost\t0.010\t\t\t\ta\tb\n"
                    "2\t1.5\tTM\t0\t0\tthishost\t0.010\t\t\t\tc\td\n"
                    "1\t0.5\tTE\t0\t0\tthishost\t0.010\t\t\t\tf\t\n",
                    "run 2: 3 values for 2 columns; the last 1 left out\n"
                    "run 1: 1 value for 2 columns; the other cells left empty"),
        ObserverCase("CountNeverFixed")
            .Jobs(2)
            .Collect(RESULTSCOLLECT::LAST_LINE, {}, false)
            .Expect("2\t1.5\tTM\t0\t0\tthishost\t0.010\t\t\t\n"
                    "1\t0.5\tTE\t0\t0\tthishost\t0.010\t\t\t\n",
                    "run 2: no values: 2.out does not exist\n"
                    "run 1: no values: 1.out does not exist"),
        ObserverCase("RegexGroups")
            .Jobs(2)
            .Regex("E=(\\S+)(?: H=(\\S+))?", {"E", "H"})
            .Output(1, "E=1 H=2\nE=3\nend\n")
            .Output(2, "nothing here\n")
            .Expect("2\t1.5\tTM\t0\t0\tthishost\t0.010\t\t\t\t\t\n"
                    "1\t0.5\tTE\t0\t0\tthishost\t0.010\t\t\t\t3\t\n",
                    "run 2: no values: no line matches"),
        ObserverCase("NothingCollected")
            .Jobs(1)
            .Collect(RESULTSCOLLECT::NONE, {})
            .Output(1, "1 2 3\n")
            .Expect("1\t0.5\tTE\t0\t0\tthishost\t0.010\t\t\t\n")),
    ObserverCaseName);

}  // namespace
