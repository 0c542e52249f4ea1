// Reading the wavelength list file.
#include "WavelengthList.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "LauncherTestSupport.h"

namespace {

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
    std::string do_grouping() const override { return "\3"; }
};

class WavelengthListTest : public ::testing::Test {
protected:
    // Reads a list file of the given content, with stdout captured.
    std::vector<double> ReadContent(const std::string& strContent) {
        const auto path = dir_.path() / "wavelengths.txt";
        launchertest::WriteFile(path, strContent);
        testing::internal::CaptureStdout();
        list_.Read(path.string().c_str());
        output_ = testing::internal::GetCapturedStdout();
        return Values(list_);
    }

    TempDir dir_;
    CWavelengthList list_;
    std::string output_;
};

TEST_F(WavelengthListTest, ReadsCountAndValues) {
    struct Case {
        const char* pszContent;
        std::vector<double> expected;
    };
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, ReadContent(c.pszContent)) << "file: \"" << c.pszContent << '"';
        EXPECT_EQ(static_cast<int>(c.expected.size()), list_.GetCount()) << c.pszContent;
        EXPECT_EQ("", output_) << "file: \"" << c.pszContent << '"';
    }
}

TEST_F(WavelengthListTest, MissingFileGivesNoJob) {
    ReadContent("2 0.5 0.6");
    list_.Read((dir_.path() / "no-such-file.txt").string().c_str());
    EXPECT_EQ(0, list_.GetCount()) << "a second read starts afresh";
}

TEST_F(WavelengthListTest, LargeCountWithFewValues) {
    const std::vector<double> values = ReadContent("100000\n0.5 0.25\n");
    ASSERT_EQ(100000u, values.size());
    EXPECT_EQ(0.5, values[0]);
    EXPECT_EQ(0.25, values[1]);
    EXPECT_EQ(0.0, values[2]);
    EXPECT_EQ(0.0, values[99999]);
}

TEST_F(WavelengthListTest, CountWithoutMemoryGivesMessageAndNoJob) {
    classlib::CAllocationFailure fail(1);
    EXPECT_TRUE(ReadContent("2147483647\n0.5\n").empty());
    EXPECT_NE(std::string::npos, output_.find("2147483647")) << output_;
    EXPECT_NE(std::string::npos, output_.find("wavelengths.txt")) << output_;
    EXPECT_EQ('\n', output_.empty() ? 0 : output_.back()) << output_;
}

TEST_F(WavelengthListTest, IgnoresTheUsersLocale) {
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
    const std::vector<double> values = ReadContent("2\n0.5 1,5\n");
    std::locale::global(previous);
    EXPECT_EQ((std::vector<double>{0.5, 1.0}), values);
}

}  // namespace
