// A sweep's runs from a table file or from --grid.
#include "SweepTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "LauncherTestSupport.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every run's values, run by run: what a caller sees through ISweepRuns.
Rows AllRuns(const ISweepRuns& runs) {
    // Stays empty when there are no runs, whatever the columns, so a header-only table and a table
    // with nothing in it look alike here. Tests that care about the difference check GetNames() as
    // well.
    Rows rows;
    for (std::size_t i = 0; i < runs.GetCount(); ++i) {
        std::vector<std::string> row;
        // The run's index goes first and the column's second, both from 0. Going through GetValue
        // lets the same helper check a parsed table and a grid.
        for (std::size_t j = 0; j < runs.GetNames().size(); ++j) row.push_back(runs.GetValue(i, j));
        rows.push_back(row);
    }
    return rows;
}

// Makes a case's text readable in a failure message: control bytes become escapes, so byte 0x01
// shows as the four characters \x01, while bytes from 0x80 pass through and UTF-8 stays legible. A
// backslash already in the text is not escaped, so the result is for reading and cannot be turned
// back into the input.
std::string Printable(const std::string& text) {
    std::string shown;
    for (char ch : text) {
        // The cast has to come before the comparison: where char is signed, a byte such as 0xCE is
        // negative, would count as below 0x20 and would be escaped as a control character.
        const unsigned char uch = static_cast<unsigned char>(ch);
        if (uch < 0x20 || uch == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", uch);
            shown += hex;
        } else {
            shown += ch;
        }
    }
    return shown;
}

// Passed wherever the row limit is not what is being tested; no count of type size_t can exceed
// it.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// A table that a failed read must empty.
void FillWithTwoRuns(CSweepTable* table) {
    // Two columns and two rows, so that a later check for no runs and no names can only hold if
    // the failing call cleared them. On a fresh table the same check would prove nothing.
    const std::string text = "a,b\n1,2\n3,4\n";
    std::string error;
    // ASSERT_EQ returns from the function it stands in, which is why this helper returns void. A
    // failure here is recorded but does not stop the test that called it.
    ASSERT_EQ(SWEEP_OK, table->Parse(text.data(), text.size(), "fill.csv", kNoLimit, &error))
        << error;
    ASSERT_EQ(2u, table->GetCount());
}

// Parses each text whole and compares names, count and values exactly. Values are compared as
// strings, so "2.50" has to come back as "2.50" and not as 2.5.
TEST(SweepTableTest, ReadsTablesOfOneTwoAndThreeColumns) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
        Rows rows;
    };
    const Case cases[] = {
        {"radius\n1\n2.50\n", {"radius"}, {{"1"}, {"2.50"}}},
        {"a,b\n1,x\n2,y\n", {"a", "b"}, {{"1", "x"}, {"2", "y"}}},
        {"a\tb\tc\n1\t2\t3\n", {"a", "b", "c"}, {{"1", "2", "3"}}},
        // Blanks around unquoted fields go; tabs too in a comma-separated table.
        {" a , b ,c\n 1 , 2,\t3\t\n", {"a", "b", "c"}, {{"1", "2", "3"}}},
        {"a\tb\n 1 \t 2 \n", {"a", "b"}, {{"1", "2"}}},
        // Quoted fields: the separator and "" inside, blanks kept, blanks after the quote.
        {"a,b\n\"1,5\",\"say \"\"hi\"\"\"\n", {"a", "b"}, {{"1,5", "say \"hi\""}}},
        {"a\tb\n\"x,y\"\t\" q \"\n", {"a", "b"}, {{"x,y", " q "}}},
        {"a,b\n \"1\" ,\"2\"\t\n", {"a", "b"}, {{"1", "2"}}},
        {"\"a\",\"b_2\"\n1,2\n", {"a", "b_2"}, {{"1", "2"}}},
        // A quoted "" is the empty value.
        {"a,b\n\"\",2\n", {"a", "b"}, {{"", "2"}}},
        // Line ends, a byte-order mark, blank lines anywhere, no end on the last line.
        {"a,b\r\n1,2\r\n3,4\r\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"\xEF\xBB\xBF"
         "a\n1\n",
         {"a"},
         {{"1"}}},
        {"\n \na,b\n1,2\n\n \t\n3,4\n\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"a\tb\n1\t2\n\t\n", {"a", "b"}, {{"1", "2"}}},
        {"a\n1", {"a"}, {{"1"}}},
        // Text of any bytes but control characters, as written.
        {"mesh,lambda\ncoarse,\xCE\xBB\n", {"mesh", "lambda"}, {{"coarse", "\xCE\xBB"}}},
        // A header alone: no runs.
        {"a,b\n", {"a", "b"}, {}},
    };
    for (const Case& c : cases) {
        CSweepTable table;
        std::string error;
        // A failed parse ends the whole test here, since the checks below would otherwise compare
        // against a table that was never filled. Those checks use EXPECT, so one wrong case does
        // not hide the next.
        ASSERT_EQ(SWEEP_OK, table.Parse(c.text.data(), c.text.size(), "t.csv", kNoLimit, &error))
            << Printable(c.text) << ": " << error;
        EXPECT_EQ(c.names, table.GetNames()) << Printable(c.text);
        EXPECT_EQ(c.rows.size(), table.GetCount()) << Printable(c.text);
        EXPECT_EQ(c.rows, AllRuns(table)) << Printable(c.text);
        // FindName gives the column's position from 0 as an int: in a table of a, b and c, 'c' is
        // 2. The cast keeps the comparison between two signed values.
        for (std::size_t j = 0; j < c.names.size(); ++j)
            EXPECT_EQ(static_cast<int>(j), table.FindName(c.names[j])) << Printable(c.text);
        EXPECT_EQ(-1, table.FindName("absent"));
    }
}

TEST(SweepTableTest, RefusesFaultsWithTheirLine) {
    struct Case {
        // A std::string and not a char pointer, because two cases hold a zero byte. They are built
        // with an explicit length, and Parse gets the size separately, so the text does not end at
        // that byte.
        std::string text;
        std::string error;
    };
    // The header alone decides the separator. With the header "a\tb" the row "1,2" is one value
    // holding a comma, hence "1 value for 2 columns". A control character in a name is shown as
    // '?' and its code is given after it.
    const Case cases[] = {
        {"", "t.csv: no header line"},
        {"\n \t\r\n", "t.csv: no header line"},
        {"\xEF\xBB\xBF", "t.csv: no header line"},
        // The header's names.
        {"a,a\n", "t.csv: line 1: 'a' names columns 1 and 2"},
        {"\nx,y,x\n", "t.csv: line 2: 'x' names columns 1 and 3"},
        {"a,,b\n", "t.csv: line 1: column 2 has no name"},
        {"\"\",b\n", "t.csv: line 1: column 1 has no name"},
        {"a,seq\n", "t.csv: line 1: 'seq' is reserved for the run's number ({seq})"},
        {"index\n", "t.csv: line 1: 'index' is reserved for the run's index ({index})"},
        {"dir\n", "t.csv: line 1: 'dir' is reserved for the run's folder ({dir})"},
        {"3d\n", "t.csv: line 1: '3d' does not start with a letter or '_'"},
        {"a-b\n", "t.csv: line 1: 'a-b' holds '-', which is no letter, digit or '_'"},
        {"\"a b\"\n", "t.csv: line 1: 'a b' holds a blank, which is no letter, digit or '_'"},
        // A tab anywhere in the header makes the table tab-separated.
        {"a,b\t\n", "t.csv: line 1: 'a,b' holds ',', which is no letter, digit or '_'"},
        // Rows of the wrong length, missing values.
        {"a,b\n1\n", "t.csv: line 2: 1 value for 2 columns"},
        {"a,b\n1,2,3\n", "t.csv: line 2: 3 values for 2 columns"},
        {"a\r\n\r\n1,2\r\n", "t.csv: line 3: 2 values for 1 column"},
        {"a\tb\n1,2\n", "t.csv: line 2: 1 value for 2 columns"},
        {"a,b\n1,\n", "t.csv: line 2: no value for 'b'"},
        {"a,b\n  ,2\n", "t.csv: line 2: no value for 'a'"},
        {"a\tb\n1\t\n", "t.csv: line 2: no value for 'b'"},
        // Quotes out of place; a value never spans lines.
        {"a\n\"abc\n",
         "t.csv: line 2: value 1 opens a quote that does not close on its line (a "
         "value cannot hold a line end)"},
        {"a,b\n1,\"x\ny\"\n",
         "t.csv: line 2: value 2 opens a quote that does not close on its "
         "line (a value cannot hold a line end)"},
        {"a,b\n\"1\"x,2\n",
         "t.csv: line 2: text after the closing quote of value 1 (a quote "
         "inside quotes is written \"\")"},
        {"a\nab\"c\n",
         "t.csv: line 2: a quote inside the unquoted value 1 (put the value in "
         "quotes and write \"\" for each quote in it)"},
        // Control characters, which the results table cannot hold.
        {"a\nx\x01y\n",
         "t.csv: line 2: the value for 'a' holds a control character (0x01), "
         "which the results table cannot hold"},
        {"a\n\"x\ty\"\n",
         "t.csv: line 2: the value for 'a' holds a control character (0x09), "
         "which the results table cannot hold"},
        {"a\nx\ry\n",
         "t.csv: line 2: the value for 'a' holds a control character (0x0d), "
         "which the results table cannot hold"},
        {"a,b\n1,\"\x7f\"\n",
         "t.csv: line 2: the value for 'b' holds a control character "
         "(0x7f), which the results table cannot hold"},
        {std::string("a\nx\0y\n", 6),
         "t.csv: line 2: the value for 'a' holds a control "
         "character (0x00), which the results table cannot hold"},
        {std::string("a\0\n", 3),
         "t.csv: line 1: 'a?' holds the control character 0x00, which is no letter, digit or '_'"},
        // The first fault is the one named.
        {"a\n1\n2,3\n\"4\n", "t.csv: line 3: 2 values for 1 column"},
    };
    for (const Case& c : cases) {
        CSweepTable table;
        // Filled before every case, so the two emptiness checks at the end show that a refused
        // text also drops what the table held before.
        FillWithTwoRuns(&table);
        std::string error;
        EXPECT_EQ(SWEEP_BAD, table.Parse(c.text.data(), c.text.size(), "t.csv", kNoLimit, &error))
            << Printable(c.text);
        EXPECT_EQ(c.error, error) << Printable(c.text);
        EXPECT_EQ(0u, table.GetCount()) << Printable(c.text);
        EXPECT_TRUE(table.GetNames().empty()) << Printable(c.text);
    }
}

// The limit is inclusive: with a limit of 2, two rows are read and three are refused. Going over
// it has a result of its own, SWEEP_TOO_MANY, so a caller can tell it from a fault in the text,
// which gives SWEEP_BAD.
TEST(SweepTableTest, MoreRowsThanTheCallerHoldsAreRefused) {
    struct Case {
        std::string text;
        std::size_t maxRuns;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"a\n1\n2\n", 2, ""},
        {"a\n1\n\n2\n\n\n", 2, ""},  // blank lines are no rows
        {"a\n1\n2\n3\n", 2, "Not enough memory for 3 runs of t.csv"},
        {"a\n", 0, ""},
        {"a\n1\n", 0, "Not enough memory for 1 runs of t.csv"},
        // Counted before the values are read: a fault in them does not come first.
        {"a\n1\n2\n3,4\n", 2, "Not enough memory for 3 runs of t.csv"},
    };
    for (const Case& c : cases) {
        CSweepTable table;
        std::string error;
        const SWEEPREAD result =
            table.Parse(c.text.data(), c.text.size(), "t.csv", c.maxRuns, &error);
        if (c.error.empty()) {
            EXPECT_EQ(SWEEP_OK, result) << Printable(c.text) << ": " << error;
            // Works because each accepted case has exactly as many rows as its limit (2, 2 and 0).
            // A case with room to spare would need an expected count of its own.
            EXPECT_EQ(c.maxRuns, table.GetCount()) << Printable(c.text);
        } else {
            EXPECT_EQ(SWEEP_TOO_MANY, result) << Printable(c.text);
            EXPECT_EQ(c.error, error) << Printable(c.text);
            EXPECT_EQ(0u, table.GetCount());
            EXPECT_TRUE(table.GetNames().empty());
        }
    }

    // Many rows and a small limit: refused on their count alone.
    std::string big = "x\n";
    // Each pass adds one row of three bytes less the carriage return, that is "v" and a line end,
    // giving 200000 rows under the one-column header.
    for (int i = 0; i < 200000; ++i) big += "v\n";
    CSweepTable table;
    std::string error;
    // The limit is 1000, yet the message has to name all 200000 rows, so counting may not stop
    // once the limit is passed.
    EXPECT_EQ(SWEEP_TOO_MANY, table.Parse(big.data(), big.size(), "big.csv", 1000, &error));
    EXPECT_EQ("Not enough memory for 200000 runs of big.csv", error);
}

// Covers what Read adds to Parse: getting the bytes from a path, using that path as the name in
// messages, and refusing a path that is missing or a folder.
TEST(SweepTableTest, ReadsAFileAndRefusesWhatIsNone) {
    TempDir dir;
    const std::string path = dir.File("sweep.tsv");
    // Mixes a byte-order mark, tabs, CRLF line ends and a quoted value in one file. The mark's
    // escapes can stand right before "radius" only because 'r' is no hexadecimal digit; before a
    // name starting with a to f the last escape would swallow the letter, and the literal would
    // have to be split.
    launchertest::WriteFile(path, "\xEF\xBB\xBFradius\tmesh\r\n0.5\t\"coarse\"\r\n1.5\tfine\r\n");
    CSweepTable table;
    std::string error;
    ASSERT_EQ(SWEEP_OK, table.Read(path, kNoLimit, &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"radius", "mesh"}), table.GetNames());
    EXPECT_EQ((Rows{{"0.5", "coarse"}, {"1.5", "fine"}}), AllRuns(table));

    // The file's path names it in its messages.
    EXPECT_EQ(SWEEP_TOO_MANY, table.Read(path, 1, &error));
    EXPECT_EQ("Not enough memory for 2 runs of " + path, error);
    // Overwrites the same file. Its header has no tab now, so the comma separates, and the row
    // "1,2" gives two values for the single column.
    launchertest::WriteFile(path, "radius\n1,2\n");
    EXPECT_EQ(SWEEP_BAD, table.Read(path, kNoLimit, &error));
    EXPECT_EQ(path + ": line 2: 2 values for 1 column", error);

    const std::string missing = dir.File("missing.csv");
    // The failed read just above leaves nothing in the table to clear, so it is filled again
    // before each of the next two refusals.
    FillWithTwoRuns(&table);
    EXPECT_EQ(SWEEP_BAD, table.Read(missing, kNoLimit, &error));
    EXPECT_EQ(missing + ": No such file or directory", error);
    EXPECT_EQ(0u, table.GetCount());

    FillWithTwoRuns(&table);
    // Tested apart from the missing file because on POSIX a folder can be opened for reading and
    // only the read itself fails, so success in opening a path does not show that it is a file.
    EXPECT_EQ(SWEEP_BAD, table.Read(dir.path().string(), kNoLimit, &error));
    EXPECT_EQ(dir.path().string() + ": is a directory, not a regular file", error);
    EXPECT_EQ(0u, table.GetCount());
    EXPECT_TRUE(table.GetNames().empty());
}

TEST(SweepTableTest, ParameterNames) {
    // "SEQ" and "dirs" are here because reserved words match only as a whole and in lower case. A
    // lone "_" is enough for a name, and digits are fine after the first character.
    for (const char* name : {"a", "_", "Z", "radius_2", "_x9", "wavelength", "SEQ", "dirs"}) {
        // A marker text: a name that is accepted must leave the caller's string as it was, not
        // clear it.
        std::string why = "untouched";
        EXPECT_TRUE(IsParameterName(name, &why)) << name << ": " << why;
        EXPECT_EQ("untouched", why);
    }
    struct Case {
        std::string name;
        std::string why;
    };
    // In the last case 39 letters are followed by a character of two bytes, which fills bytes 40
    // and 41. Cutting at 40 bytes would keep half of it, so the message stops after the 39
    // letters.
    const Case cases[] = {
        {"", "an empty name"},
        {"seq", "'seq' is reserved for the run's number ({seq})"},
        {"9a", "'9a' does not start with a letter or '_'"},
        {"-a", "'-a' does not start with a letter or '_'"},
        {"a.b", "'a.b' holds '.', which is no letter, digit or '_'"},
        {"a=b", "'a=b' holds '=', which is no letter, digit or '_'"},
        {"a{b}", "'a{b}' holds '{', which is no letter, digit or '_'"},
        {"r\xC3\xA4", "'r\xC3\xA4' holds a non-ASCII character, which is no letter, digit or '_'"},
        {"a\tb", "'a?b' holds the control character 0x09, which is no letter, digit or '_'"},
        // A long name is cut in the message, never inside a UTF-8 character.
        {std::string(39, 'x') + "\xC3\xA4" + "-tail",
         "'" + std::string(39, 'x') +
             "...' holds a non-ASCII character, which is no letter, "
             "digit or '_'"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(IsParameterName(c.name, &why)) << c.name;
        EXPECT_EQ(c.why, why) << Printable(c.name);
        // The reason is optional: with a null pointer the function still has to give its answer
        // and write nothing.
        EXPECT_FALSE(IsParameterName(c.name, nullptr)) << c.name;
    }
}

// Pins the text that computed values get: at most 15 significant digits where those read back as a
// finite number, without trailing zeros. That hides rounding noise, as 0.1 + 0.2 is
// 0.30000000000000004 in doubles but has to read "0.3".
TEST(SweepTableTest, ShortestNumberText) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain digits reach up to 15 places: 123456789012345 is written out, while 1e15 would need 16
    // and takes an exponent. Negative zero loses its sign. 5e-324 has to stay that short, although
    // 15 digits of the same double would be 4.94065645841247e-324.
    const Case cases[] = {
        {0.001, "0.001"},
        {1e-7, "1e-07"},
        {100, "100"},
        {2.5e20, "2.5e+20"},
        {0.1 + 2 * 0.1, "0.3"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {-1.5, "-1.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {1234567, "1234567"},
        {1500, "1500"},
        {123456789012345, "123456789012345"},
        {1e15, "1e+15"},
        {1e5 + 0.5, "100000.5"},
        {-2e14, "-200000000000000"},
        {123456789012345678.0, "1.23456789012346e+17"},
        {5e-324, "5e-324"},
        // 15 digits of the largest double read back as no double: it keeps its 17.
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, ShortestNumberText(c.value)) << c.text;
}

// Feeds one --grid argument at a time, so the runs are simply the values of its list. It covers
// the three forms: start:stop:step, log:start:stop:count and a list with commas.
TEST(SweepGridTest, MakesTheValuesOfEachForm) {
    struct Case {
        std::string argument;
        std::vector<std::string> values;
    };
    // Several ranges are chosen for their rounding. In doubles 0.7 / 0.1 is 6.999999999999999, so
    // plain truncation would lose the stop of 0:0.7:0.1, and -0.3 + 3 * 0.1 is about 5.6e-17,
    // which still has to read "0". For log:1:100:5 each value is the one before times the square
    // root of 10. A comma makes a list even where a colon occurs, as in "a:b,c", and a list may
    // repeat a value.
    const Case cases[] = {
        {"x=0.1:0.3:0.1", {"0.1", "0.2", "0.3"}},
        {"x=0:1:0.25", {"0", "0.25", "0.5", "0.75", "1"}},
        {"x=1:0:-0.5", {"1", "0.5", "0"}},
        {"x=0:1:0.3", {"0", "0.3", "0.6", "0.9"}},  // the stop between two steps
        {"x=0:0.7:0.1", {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7"}},
        {"x=-0.3:0.3:0.1", {"-0.3", "-0.2", "-0.1", "0", "0.1", "0.2", "0.3"}},
        {"x=-1000:-999.5:0.1", {"-1000", "-999.9", "-999.8", "-999.7", "-999.6", "-999.5"}},
        {"x=1e-7:3e-7:1e-7", {"1e-07", "2e-07", "3e-07"}},
        {"x=1e20:3e20:1e20", {"1e+20", "2e+20", "3e+20"}},
        {"x=+1:.5:-.25", {"1", "0.75", "0.5"}},
        {"x= 0 : 2 : 1 ", {"0", "1", "2"}},
        {"x=5:5:1", {"5"}},
        {"x=5:5:-1", {"5"}},
        {"x=log:1e-3:1e-1:3", {"0.001", "0.01", "0.1"}},
        {"x=log:1:1000:4", {"1", "10", "100", "1000"}},
        {"x=log:1000:1:4", {"1000", "100", "10", "1"}},
        {"x=log:1:100:5", {"1", "3.16227766016838", "10", "31.6227766016838", "100"}},
        {"x=log:2:2:1", {"2"}},
        // Lists are text as written, without the blanks around each item.
        {"mesh=coarse,fine", {"coarse", "fine"}},
        {"x= 1 , 2.50 ,1e3", {"1", "2.50", "1e3"}},
        {"x=1.0", {"1.0"}},
        {"x=1,1", {"1", "1"}},
        {"x=a:b,c", {"a:b", "c"}},
        {"x=\xCE\xBB", {"\xCE\xBB"}},
    };
    for (const Case& c : cases) {
        CSweepTable grid;
        std::string error;
        ASSERT_EQ(SWEEP_OK, grid.FromGrid({c.argument}, false, kNoLimit, &error))
            << c.argument << ": " << error;
        // Has to stop the test on failure, because the next check takes the first name and every
        // value is read from column 0.
        ASSERT_EQ(1u, grid.GetNames().size()) << c.argument;
        // The name ends at the first '=', so the expected one is cut from the argument itself.
        EXPECT_EQ(c.argument.substr(0, c.argument.find('=')), grid.GetNames()[0]);
        std::vector<std::string> values;
        for (std::size_t i = 0; i < grid.GetCount(); ++i) values.push_back(grid.GetValue(i, 0));
        EXPECT_EQ(c.values, values) << c.argument;
    }
}

// Without zip the runs are the product of the lists with the last argument varying fastest: 2, 3
// and 2 values give 12 runs. With zip, run i takes item i of every list, so three lists of 3 give
// 3 runs.
TEST(SweepGridTest, CombinesInOrderOrPairs) {
    struct Case {
        std::vector<std::string> arguments;
        bool zip;
        Rows rows;
    };
    // The last two cases fix the empty grid: no arguments mean no runs in either mode, although
    // the product of no lists could also be taken as one run without values.
    const Case cases[] = {
        {{"a=1,2", "b=x,y,z"},
         false,
         {{"1", "x"}, {"1", "y"}, {"1", "z"}, {"2", "x"}, {"2", "y"}, {"2", "z"}}},
        {{"a=1,2", "b=0:1:0.5", "c=p,q"},
         false,
         {{"1", "0", "p"},
          {"1", "0", "q"},
          {"1", "0.5", "p"},
          {"1", "0.5", "q"},
          {"1", "1", "p"},
          {"1", "1", "q"},
          {"2", "0", "p"},
          {"2", "0", "q"},
          {"2", "0.5", "p"},
          {"2", "0.5", "q"},
          {"2", "1", "p"},
          {"2", "1", "q"}}},
        {{"a=1,2,3", "b=0:1:0.5", "c=log:1:100:3"},
         true,
         {{"1", "0", "1"}, {"2", "0.5", "10"}, {"3", "1", "100"}}},
        {{"a=7"}, true, {{"7"}}},
        {{"a=7", "b=8"}, false, {{"7", "8"}}},
        {{}, false, {}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        CSweepTable grid;
        std::string error;
        ASSERT_EQ(SWEEP_OK, grid.FromGrid(c.arguments, c.zip, kNoLimit, &error)) << error;
        EXPECT_EQ(c.arguments.size(), grid.GetNames().size());
        EXPECT_EQ(c.rows.size(), grid.GetCount());
        // The message may not read the first argument when there is none, as indexing an empty
        // vector is undefined.
        EXPECT_EQ(c.rows, AllRuns(grid)) << (c.arguments.empty() ? "" : c.arguments[0]);
        // Taking one character as the name holds only while these cases use names of a single
        // letter; a longer name would be looked up by its first letter and not be found.
        for (std::size_t j = 0; j < c.arguments.size(); ++j)
            EXPECT_EQ(static_cast<int>(j), grid.FindName(c.arguments[j].substr(0, 1)));
    }
}

// Every message starts with "--grid" and the argument at fault. For a repeated name that is the
// later argument, and for lists of unequal length it is the one that differs from the first list.
TEST(SweepGridTest, RefusesFaultsNamingTheArgument) {
    struct Case {
        std::vector<std::string> arguments;
        bool zip;
        std::string error;
    };
    // Shared by every argument that has colons and no comma but is not three finite numbers: the
    // wrong number of parts, words, trailing letters, inf, nan, or 1e400, which is beyond what a
    // double holds.
    const std::string neither =
        ": neither a range start:stop:step of three numbers nor a list of values separated by "
        "commas";
    // 45 letters, more than the 40 that a message keeps, so both the argument and the name inside
    // the reason have to be cut.
    const std::string longName(45, 'n');
    // Ranges that would give the same text twice are refused: with a step of 1e-16 from 1, the
    // first two values both read "1" in 15 digits. An equal pair typed in a list is accepted,
    // because there the user wrote it.
    const Case cases[] = {
        {{"x"}, false, "--grid x: no '=': write NAME=VALUES"},
        {{"=1,2"}, false, "--grid =1,2: an empty name"},
        {{"seq=1,2"}, false, "--grid seq=1,2: 'seq' is reserved for the run's number ({seq})"},
        {{"2x=1"}, false, "--grid 2x=1: '2x' does not start with a letter or '_'"},
        {{"x =1"}, false, "--grid x =1: 'x ' holds a blank, which is no letter, digit or '_'"},
        {{"x=1,2", "y=3", "x=4"}, false, "--grid x=4: 'x' is given twice"},
        {{"x="}, false, "--grid x=: no values after '='"},
        {{"x= "}, false, "--grid x= : no values after '='"},
        {{"x=1,,2"}, false, "--grid x=1,,2: item 2 of the list is empty"},
        {{"x=1,"}, false, "--grid x=1,: item 2 of the list is empty"},
        {{"x=a\tb"},
         false,
         "--grid x=a?b: the value holds a control character (0x09), which "
         "the results table cannot hold"},
        {{"x=a,b\x01"},
         false,
         "--grid x=a,b?: item 2 of the list holds a control character "
         "(0x01), which the results table cannot hold"},
        {{"x=0.1:0.3"}, false, "--grid x=0.1:0.3" + neither},
        {{"x=1:2:3:4"}, false, "--grid x=1:2:3:4" + neither},
        {{"x=a:b:c"}, false, "--grid x=a:b:c" + neither},
        {{"x=0:1:0.1x"}, false, "--grid x=0:1:0.1x" + neither},
        {{"x=0:inf:1"}, false, "--grid x=0:inf:1" + neither},
        {{"x=nan:1:1"}, false, "--grid x=nan:1:1" + neither},
        {{"x=0:1e400:1"}, false, "--grid x=0:1e400:1" + neither},
        {{"x=0:1:0"}, false, "--grid x=0:1:0: a step of 0 never reaches its stop"},
        {{"x=0:1:-0.1"},
         false,
         "--grid x=0:1:-0.1: the step goes away from the stop: the range never reaches its stop"},
        {{"x=1:0:0.5"},
         false,
         "--grid x=1:0:0.5: the step goes away from the stop: the range never reaches its stop"},
        {{"x=log:1:10"}, false, "--grid x=log:1:10: a log range is log:start:stop:count"},
        {{"x=log:0:1:3"},
         false,
         "--grid x=log:0:1:3: a log range's start and stop are positive finite numbers"},
        {{"x=log:-1:1:3"},
         false,
         "--grid x=log:-1:1:3: a log range's start and stop are positive finite numbers"},
        {{"x=log:1:inf:3"},
         false,
         "--grid x=log:1:inf:3: a log range's start and stop are positive finite numbers"},
        {{"x=log:1:10:0"},
         false,
         "--grid x=log:1:10:0: a log range's count is a whole number from 1"},
        {{"x=log:1:10:2.5"},
         false,
         "--grid x=log:1:10:2.5: a log range's count is a whole number from 1"},
        {{"x=log:1:10:-3"},
         false,
         "--grid x=log:1:10:-3: a log range's count is a whole number from 1"},
        {{"x=log:1:10:1"}, false, "--grid x=log:1:10:1: a log range of 1 value needs start = stop"},
        // Steps too fine for 15 significant digits would repeat values.
        {{"x=log:2:2:3"},
         false,
         "--grid x=log:2:2:3: values 1 and 2 are both 2 in 15 significant digits: the values "
         "are too close together"},
        {{"x=1:1.0000000000000004:0.0000000000000001"},
         false,
         "--grid x=1:1.0000000000000004:0.000000000000000...: values 1 and 2 are both 1 in 15 "
         "significant digits: the values are too close together"},
        // --zip wants lists of one length.
        {{"a=1,2,3", "b=1,2"},
         true,
         "--grid b=1,2: 2 values, but 'a' has 3; --zip pairs lists "
         "of one length"},
        {{"a=1", "b=0:1:0.5"},
         true,
         "--grid b=0:1:0.5: 3 values, but 'a' has 1; --zip pairs "
         "lists of one length"},
        // A long argument is cut to 40 characters.
        {{longName + "-=1"},
         false,
         "--grid " + std::string(40, 'n') + "...: '" + std::string(40, 'n') +
             "...' holds '-', which is no letter, digit or '_'"},
    };
    for (const Case& c : cases) {
        CSweepTable grid;
        // As with Parse, a refused grid must also clear the runs of an earlier success, so the
        // table starts with two.
        FillWithTwoRuns(&grid);
        std::string error;
        EXPECT_EQ(SWEEP_BAD, grid.FromGrid(c.arguments, c.zip, kNoLimit, &error)) << c.error;
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(0u, grid.GetCount());
        EXPECT_TRUE(grid.GetNames().empty());
    }
}

// The count has to be known from the arguments alone, before values are made: some of these grids
// could never be held in memory, and the test would not end if they were built first.
TEST(SweepGridTest, TooManyRunsAreRefusedOnTheirCount) {
    // Built from the type's own maximum, because the message quotes it and its digits depend on
    // the width of size_t.
    const std::string sizeMax = std::to_string(std::numeric_limits<std::size_t>::max());
    // Both ends belong to the range, so this is exactly 1000000 values. Three such lists give
    // 10^18 runs, which a 64-bit size_t holds; four give 10^24, which it does not, and a product
    // that wrapped around would pass for a smaller count.
    const std::string million = "1:1000000:1";
    struct Case {
        std::vector<std::string> arguments;
        bool zip;
        std::size_t maxRuns;
        std::string error;      // empty: accepted
        // Defaults to 0 so that refused cases can leave it out; it is compared only when the error
        // is empty.
        std::size_t count = 0;  // when accepted
    };
    // 0:1e15:1 has one value more than 1e15, since 0 counts too. 9007199254740992 is 2^53, up to
    // which doubles hold every whole number; longer lists are refused as "more than" that, even
    // with the largest limit. From -1e308 to 1e308 the distance itself overflows a double to
    // infinity, and that has to end in the same refusal.
    const Case cases[] = {
        {{"a=1,2", "b=1,2,3"}, false, 6, "", 6},
        {{"a=1,2", "b=1,2,3"}, false, 5, "Not enough memory for 6 runs of the grid"},
        {{"a=1,2,3", "b=4,5,6"}, true, 3, "", 3},
        {{"a=1,2,3", "b=4,5,6"}, true, 2, "Not enough memory for 3 runs of the grid"},
        {{"a=1"}, false, 0, "Not enough memory for 1 runs of the grid"},
        {{}, false, 0, "", 0},
        // Far beyond what could be made: refused before any value is.
        {{"x=0:1e15:1"}, false, 1000000, "Not enough memory for 1000000000000001 runs of the grid"},
        {{"a=" + million, "b=" + million, "c=" + million},
         false,
         1000000000,
         "Not enough memory for 1000000000000000000 runs of the grid"},
        {{"a=" + million, "b=" + million, "c=" + million, "d=" + million},
         false,
         kNoLimit,
         "Not enough memory for more than " + sizeMax + " runs of the grid"},
        {{"x=0:1e300:1"},
         false,
         kNoLimit,
         "Not enough memory for more than 9007199254740992 runs of the grid"},
        {{"x=-1e308:1e308:1e-300"},
         false,
         kNoLimit,
         "Not enough memory for more than 9007199254740992 runs of the grid"},
        {{"x=log:1:10:99999999999999999999999"},
         false,
         kNoLimit,
         "Not enough memory for more than 9007199254740992 runs of the grid"},
    };
    for (const Case& c : cases) {
        CSweepTable grid;
        std::string error;
        const SWEEPREAD result = grid.FromGrid(c.arguments, c.zip, c.maxRuns, &error);
        if (c.error.empty()) {
            EXPECT_EQ(SWEEP_OK, result) << error;
            EXPECT_EQ(c.count, grid.GetCount());
        } else {
            EXPECT_EQ(SWEEP_TOO_MANY, result) << c.error;
            EXPECT_EQ(c.error, error);
            EXPECT_EQ(0u, grid.GetCount());
        }
    }
}

// A large grid is its lists: every run's value is where the product puts it.
TEST(SweepGridTest, LargeProductIsComputedNotStored) {
    CSweepTable grid;
    std::string error;
    // The lists have 100, 1000 and 2 values, so the product is 200000 runs.
    ASSERT_EQ(SWEEP_OK, grid.FromGrid({"a=0:99:1", "b=0:999:1", "c=x,y"}, false, kNoLimit, &error))
        << error;
    ASSERT_EQ(200000u, grid.GetCount());
    // Picks the first runs, the last one, and 1999 and 2000, between which 'a' steps from 0 to 1
    // while 'b' and 'c' start over. The explicit type on each number gives the braced list a
    // single element type.
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(1999),
                          std::size_t(2000), std::size_t(123457), std::size_t(199999)}) {
        // A run's index splits like a number with mixed digits: 'c' changes every run, 'b' every 2
        // and 'a' every 2 * 1000. Run 123457 gives a = 61, b = 61728 % 1000 = 728 and, being odd,
        // c = "y".
        EXPECT_EQ(std::to_string(i / 2000), grid.GetValue(i, 0)) << i;
        EXPECT_EQ(std::to_string(i / 2 % 1000), grid.GetValue(i, 1)) << i;
        EXPECT_EQ(i % 2 == 0 ? "x" : "y", grid.GetValue(i, 2)) << i;
    }
}

}  // namespace
