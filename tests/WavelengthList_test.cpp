// Reading the wavelength list file.
#include "WavelengthList.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "LauncherTestSupport.h"

namespace {

// Writes small list files into a temporary directory, has CWavelengthList read them, and checks
// the values, the warnings, the captured output and the refusals. Most tests go through the
// fixture's ReadContent, which keeps what was printed in the fixture and returns the list's
// values; those that need the result of Read, a bound or the exact error text call Read
// themselves. The table tests reuse one list object for all their cases, so a read that left
// anything behind from the one before would show up as a wrong value or warning.
std::vector<double> Values(const CWavelengthList& list) {
    std::vector<double> values;
    for (int i = 0; i < list.GetCount(); ++i) values.push_back(list.GetAt(i));
    return values;
}

// A numeric punctuation that writes 1.234,5 as German does: a stream in it would read
// "0.5" as 5, if the reader did not insist on the classic conventions.
struct CommaDecimalPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The bytes of a grouping are group sizes, not digits: "\3" means groups of three. Without a
    // grouping a stream would not skip '.' as a thousands separator, and the trap for "0.5" would
    // not be set.
    std::string do_grouping() const override { return "\3"; }
};

class WavelengthListTest : public ::testing::Test {
protected:
    // Reads a list file of the given content, with stdout captured (stderr caught too).
    std::vector<double> ReadContent(const std::string& strContent) {
        const auto path = dir_.path() / "wavelengths.txt";
        launchertest::WriteFile(path, strContent);
        // Both captures start just before the read and end right after it: googletest allows one
        // capture per stream at a time, so one left open would abort the next call.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        list_.Read(path.string().c_str());
        errors_ = testing::internal::GetCapturedStderr();
        output_ = testing::internal::GetCapturedStdout();
        return Values(list_);
    }

    TempDir dir_;
    CWavelengthList list_;
    std::string output_;
    std::string errors_;
};

TEST_F(WavelengthListTest, ReadsCountAndValues) {
    struct Case {
        const char* pszContent;
        std::vector<double> expected;
    };
    // The byte-order mark stands in a literal of its own because a hex escape takes every hex
    // digit that follows: "\xBF3" would be one escape, not the mark's last byte and a '3'.
    const Case cases[] = {
        {"3\n0.5\n0.6\n0.7\n", {0.5, 0.6, 0.7}},
        {"3 0.5 0.6 0.7", {0.5, 0.6, 0.7}},
        {"  3\r\n\t0.5 0.6\r\n\r\n   0.7\r\n", {0.5, 0.6, 0.7}},
        {"3\n0.5 0.6\n", {0.5, 0.6, 0.0}},         // missing values stay 0.0
        {"0\n", {}},                               // no job
        {"0\n0.5 0.6\n", {}},                      // values without a count are ignored
        {"2\n0.5 0.6 0.7 0.8\n", {0.5, 0.6}},      // values beyond the count are ignored
        {"3.5\n0.6\n", {0.5, 0.6, 0.0}},           // the count stops at '.', ".5" is a value
        {"2\n0.5 abc 0.7\n", {0.5, 0.0}},          // reading stops at the first non-number
        {"2\n6.5e-1 -1.25E+2\n", {0.65, -125.0}},  // exponents and signs
        {"3\n1,5 2.0\n", {1.0, 0.0, 0.0}},         // a decimal comma ends the list
        {"+2 .5 5.\n", {0.5, 5.0}},
        {"-3\n0.5 0.6 0.7\n", {}},  // negative count: no job
        {"2147483648\n0.5\n", {}},  // beyond 32 bits: no job
        {"-2147483649\n0.5\n", {}},
        {"abc\n0.5\n", {}},
        {"", {}},
        // A UTF-8 byte-order mark at the very start is no part of the list; elsewhere it is.
        {"\xEF\xBB\xBF"
         "3\n0.5 0.6 0.7\n",
         {0.5, 0.6, 0.7}},
        {"\xEF\xBB\xBF"
         "\xEF\xBB\xBF"
         "3\n0.5\n",
         {}},
        {"2\n0.5\n\xEF\xBB\xBF"
         "0.6\n",
         {0.5, 0.0}},
    };
    for (const Case& c : cases) {
        // The doubles are compared exactly, so "6.5e-1" has to give the very same double as the
        // literal 0.65.
        EXPECT_EQ(c.expected, ReadContent(c.pszContent)) << "file: \"" << c.pszContent << '"';
        // Not implied by the check above: a list that reported a count of -3 would also give no
        // values there, and only fails here.
        EXPECT_EQ(static_cast<int>(c.expected.size()), list_.GetCount()) << c.pszContent;
        EXPECT_EQ("", output_) << "file: \"" << c.pszContent << '"';
    }
}

TEST_F(WavelengthListTest, SlipsAreNamedAndChangeNothingElse) {
    struct Case {
        const char* pszContent;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        // Well-formed lists say nothing.
        {"3\n0.5\n0.6\n0.7\n", {}},
        {"\xEF\xBB\xBF"
         "2 0.5 0.6\n",
         {}},
        {"0\n", {}},
        // The count.
        {"", {"no count at the start (the file is empty); nothing runs"}},
        {" \r\n\t\n", {"no count at the start (the file is empty); nothing runs"}},
        {"\xEF\xBB\xBF", {"no count at the start (the file is empty); nothing runs"}},
        {"abc 0.5\n", {"no count at the start (found \"abc\"); nothing runs"}},
        {"\xEF\xBB\xBF"
         "\xEF\xBB\xBF"
         "3\n",
         {"no count at the start (found \"\xEF\xBB\xBF"
          "3\"); nothing runs"}},
        {"2147483648\n0.5\n", {"no count at the start (found \"2147483648\"); nothing runs"}},
        {"averyveryverylongwordindeed 1\n",
         {"no count at the start (found \"averyveryverylongwor\"); nothing runs"}},
        {"-3\n0.5 0.6 0.7\n", {"negative count -3; nothing runs"}},
        // Fewer values than the count, more, and what ends the list early.
        {"14\n0.5 0.6\n", {"2 values for a count of 14; the other 12 run at 0.0"}},
        {"2\n0.5\n", {"1 value for a count of 2; the other 1 run at 0.0"}},
        {"3\n", {"0 values for a count of 3; the other 3 run at 0.0"}},
        {"2\n0.5 0.6 0.7 0.8\n", {"2 more entries after the 2 values of the count are ignored"}},
        {"1\n0.5\n0.6\n", {"1 more entry after the 1 value of the count is ignored"}},
        {"0\n0.5\n", {"1 more entry after the 0 values of the count is ignored"}},
        // A count written as 3.5 gives the value .5; the list then holds one value too many.
        {"3.5\n0.6 0.7 0.8\n", {"1 more entry after the 3 values of the count is ignored"}},
        {"3\n0.5\n\n  0.6 abc 0.7\n",
         {"line 4: reading stopped at \"abc\", which is not a number",
          "2 values for a count of 3; the other 1 run at 0.0"}},
        {"2\n0.5xyz\n",
         {"line 2: reading stopped at \"xyz\", which is not a number",
          "1 value for a count of 2; the other 1 run at 0.0"}},
        {"2\n0.5 ,6\n",
         {"line 2: reading stopped at \",6\", which is not a number",
          "1 value for a count of 2; the other 1 run at 0.0"}},
        // A decimal comma, inside the count and at its end.
        {"3\n0,55 0,6 0,7\n",
         {"line 2: \"0,55\" has a decimal comma and was read as 0; write 0.55",
          "1 value for a count of 3; the other 2 run at 0.0"}},
        {"1\n0,55\n", {"line 2: \"0,55\" has a decimal comma and was read as 0; write 0.55"}},
        {"2\n0.5,0.6\n",
         {"line 2: \"0.5,0.6\" has a comma after 0.5; separate values by blanks",
          "1 value for a count of 2; the other 1 run at 0.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("file: \"") + c.pszContent + '"');
        ReadContent(c.pszContent);
        EXPECT_EQ(c.warnings, list_.GetWarnings());
        EXPECT_EQ("", output_) << "warnings never go to standard output";
    }
}

TEST_F(WavelengthListTest, ReadPrintsEachWarningOnStandardError) {
    const auto path = dir_.path() / "wavelengths.txt";
    // One slip, two warnings: "0,5" counts as the value 0, so 1 of 3 values is there and the other
    // 2 are missing.
    launchertest::WriteFile(path, "3\n0,5\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Slips do not make the read fail; the list stays usable.
    EXPECT_TRUE(list_.Read(path.string().c_str()));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const std::string prefix = "runmultiproc: " + path.string() + ": ";
    EXPECT_EQ(prefix + "line 2: \"0,5\" has a decimal comma and was read as 0; write 0.5\n" +
                  prefix + "1 value for a count of 3; the other 2 run at 0.0\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(WavelengthListTest, ACountBeyondTheMemoryBoundIsRefused) {
    struct Case {
        const char* pszContent;
        std::size_t nMaxCount;
        bool bRefused;
    };
    // The bound is inclusive: 1000 passes a bound of 1000 and 1001 does not, and a count of 0
    // passes even a bound of 0. It applies to the count, not to the values present.
    const Case cases[] = {
        {"2000000000\n0.5 0.6\n", 1000, true},
        {"1001 0.5", 1000, true},
        {"1000 0.5", 1000, false},
        {"0", 0, false},
    };
    for (const Case& c : cases) {
        const auto path = dir_.path() / "wavelengths.txt";
        launchertest::WriteFile(path, c.pszContent);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool bUsable = list_.Read(path.string().c_str(), c.nMaxCount);
        const std::string out = testing::internal::GetCapturedStdout();
        // Ends the capture and drops the text: "1000 0.5" is accepted but still warns of its
        // missing values.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(!c.bRefused, bUsable) << c.pszContent;
        if (c.bRefused) {
            EXPECT_EQ(0, list_.GetCount()) << c.pszContent;
            // Cuts the count out of the content, up to the first blank or newline. A refused case
            // must have one of these after its count, or the length would be npos and the
            // constructor would throw.
            const std::string count(c.pszContent, std::string(c.pszContent).find_first_of(" \n"));
            EXPECT_EQ("Not enough memory for " + count + " wavelengths of " + path.string() + "\n",
                      out);
        } else {
            EXPECT_EQ("", out);
        }
    }
}

TEST_F(WavelengthListTest, MissingFileGivesNoJob) {
    // Fills the list first, so that the failed read has two values to clear.
    ReadContent("2 0.5 0.6");
    list_.Read((dir_.path() / "no-such-file.txt").string().c_str());
    EXPECT_EQ(0, list_.GetCount()) << "a second read starts afresh";
}

TEST_F(WavelengthListTest, LargeCountWithFewValues) {
    const std::vector<double> values = ReadContent("100000\n0.5 0.25\n");
    // Stops the test here on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(100000u, values.size());
    EXPECT_EQ(0.5, values[0]);
    EXPECT_EQ(0.25, values[1]);
    EXPECT_EQ(0.0, values[2]);
    EXPECT_EQ(0.0, values[99999]);
}

TEST_F(WavelengthListTest, CountWithoutMemoryGivesMessageAndNoJob) {
    classlib::CAllocationFailure fail(1);
    // 2147483647 is the largest 32-bit count, so it is still accepted as a number, unlike
    // 2147483648, and the message has to come from the lack of memory.
    EXPECT_TRUE(ReadContent("2147483647\n0.5\n").empty());
    EXPECT_NE(std::string::npos, output_.find("2147483647")) << output_;
    EXPECT_NE(std::string::npos, output_.find("wavelengths.txt")) << output_;
    // Calling back() on an empty string is undefined, hence the 0 for no output, which fails the
    // check as well.
    EXPECT_EQ('\n', output_.empty() ? 0 : output_.back()) << output_;
}

TEST_F(WavelengthListTest, IgnoresTheUsersLocale) {
    // The global locale belongs to the whole process, so the old one is kept to be put back before
    // the check. The new locale owns the facet and deletes it.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
    const std::vector<double> values = ReadContent("2\n0.5 1,5\n");
    std::locale::global(previous);
    // Both values tell the conventions apart: under the comma locale "0.5" would not be 0.5, and
    // "1,5" would be 1.5 instead of stopping at 1.
    EXPECT_EQ((std::vector<double>{0.5, 1.0}), values);
}

}  // namespace
