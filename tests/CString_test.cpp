// CString: the parts, spans, searches and formatting that the text-file code relies on.
#include <gtest/gtest.h>

#include <string>

#include "CString.h"

namespace {

TEST(CString, ConstructsFromNullAndCountedText) {
    EXPECT_TRUE(CString(static_cast<const char*>(nullptr)).IsEmpty());
    CString counted("abc\0def", 7);  // counted text keeps embedded zero bytes
    EXPECT_EQ(7, counted.GetLength());
    EXPECT_EQ('d', counted[4]);
    EXPECT_TRUE(CString("abc", -1).IsEmpty());
}

TEST(CString, PartsAreClampedToTheString) {
    const CString s("abcdef");
    struct Row {
        CString got;
        const char* expected;
    } rows[] = {
        {s.Left(2), "ab"},  {s.Left(0), ""},     {s.Left(-3), ""},     {s.Left(99), "abcdef"},
        {s.Right(2), "ef"}, {s.Right(0), ""},    {s.Right(-1), ""},    {s.Right(99), "abcdef"},
        {s.Mid(2), "cdef"}, {s.Mid(2, 2), "cd"}, {s.Mid(-5, 2), "ab"}, {s.Mid(4, 99), "ef"},
        {s.Mid(6), ""},     {s.Mid(99, 1), ""},  {s.Mid(1, -1), ""},
    };
    for (const Row& row : rows) EXPECT_EQ(std::string(row.expected), row.got.str());
}

TEST(CString, SpansAndSearchesOverCharacterSets) {
    const CString s("  \t12ab//c");
    EXPECT_EQ("  \t", s.SpanIncluding(" \t").str());
    EXPECT_EQ("", s.SpanIncluding("x").str());
    EXPECT_EQ(s.str(), s.SpanIncluding(" \t12abc/").str());  // all of it: no end found
    EXPECT_EQ("  \t12ab", s.SpanExcluding("/").str());
    EXPECT_EQ("", s.SpanExcluding(" ").str());
    EXPECT_EQ(s.str(), s.SpanExcluding("z").str());

    EXPECT_EQ(7, s.Find("//"));
    EXPECT_EQ(-1, s.Find("//", 8));
    EXPECT_EQ(8, s.Find('/', 8));
    EXPECT_EQ(-1, s.Find('z'));
    EXPECT_EQ(-1, s.Find('1', -1));
    EXPECT_EQ(-1, s.Find('1', 99));
    EXPECT_EQ(3, s.FindOneOf("21"));
    EXPECT_EQ(-1, s.FindOneOf("xyz"));
}

TEST(CString, TrimsOnlyTheGivenCharacters) {
    CString s(" \t \vx y\t ");
    s.TrimLeft(" \t");
    EXPECT_EQ("\vx y\t ", s.str());  // a vertical tab is not a target
    s.TrimRight(" ");
    EXPECT_EQ("\vx y\t", s.str());
    CString blanks("  \t ");
    blanks.TrimLeft(" \t");
    EXPECT_TRUE(blanks.IsEmpty()) << "'" << blanks.str() << "'";
    CString line("x$");
    line.Truncate(1);
    EXPECT_EQ("x", line.str());
    line.Truncate(5);
    EXPECT_EQ("x", line.str());
}

TEST(CString, FormatsInTheClassicConventions) {
    struct Row {
        CString got;
        const char* expected;
    };
    auto format = [](const char* pszFormat, auto... args) {
        CString s;
        s.Format(pszFormat, args...);
        return s;
    };
    Row rows[] = {
        {format("%f", 1.25), "1.250000"},
        {format("(%f,%f)", 1.5, -2.0), "(1.500000,-2.000000)"},
        {format("%8d %8.3lf %8.3lf", 7, 1.5, 2.25), "       7    1.500    2.250"},
        {format("%-20s // %s", "1", "c"), "1                    // c"},
        {format(".%c.", 't'), ".t."},
        {format("File contains more than %d lines:\n", 655360),
         "File contains more than 655360 lines:\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(std::string(row.expected), row.got.str());
}

TEST(CString, FormatsTextLongerThanAnyFixedBuffer) {
    const std::string longText(100000, 'x');
    CString s;
    s.Format("[%s]", longText.c_str());
    EXPECT_EQ("[" + longText + "]", s.str());
    s.Format("%f", 1e300);  // 301 digits before the point
    EXPECT_EQ(308, s.GetLength()) << s.str();
}

TEST(CString, FormatMayUseItsOwnTextAsArgument) {
    CString s("abc");
    s.Format("%s-%s", s.GetString(), s.GetString());
    EXPECT_EQ("abc-abc", s.str());
}

TEST(CString, ConcatenatesAndCompares) {
    CString s("a");
    s += CString("b");
    s += "c";
    s += 'd';
    EXPECT_TRUE(s == "abcd");
    EXPECT_TRUE("ab" + CString("cd") == s);
    EXPECT_TRUE(CString("ab") + "cd" == s);
    EXPECT_TRUE(s != "abc");
    EXPECT_TRUE(CString() == static_cast<const char*>(nullptr));
}

}  // namespace
