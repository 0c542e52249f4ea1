// CString: the parts, spans, searches and formatting that the text-file code relies on;
// shared characters, the arena's blocks, and copies on several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CString.h"
#include "CStringArena.h"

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

// ---- Shared characters and the arena.

/// A string whose characters lie in an arena block; the arena goes at once, the block stays.
CString InArena(const char* psz) {
    CStringArena arena;
    CString str;
    arena.Assign(str, psz, static_cast<int>(std::strlen(psz)));
    return str;
}

TEST(CString, CopiesShareTheCharactersUntilOneChanges) {
    const char* const kText = "abc def ";
    struct Row {
        const char* name;
        std::function<void(CString&)> change;
        const char* expected;
    } rows[] = {
        {"SetString", [](CString& s) { s.SetString("xy", 2); }, "xy"},
        {"SetString of a part of itself", [](CString& s) { s.SetString(s.GetString() + 1, 2); },
         "bc"},
        {"assign a part of itself", [](CString& s) { s = s.GetString() + 2; }, "c def "},
        {"assign another", [](CString& s) { s = CString("other"); }, "other"},
        {"Truncate", [](CString& s) { s.Truncate(3); }, "abc"},
        {"TrimLeft", [](CString& s) { s.TrimLeft("ba"); }, "c def "},
        {"TrimRight", [](CString& s) { s.TrimRight(" "); }, "abc def"},
        {"append itself", [](CString& s) { s += s; }, "abc def abc def "},
        {"append a character", [](CString& s) { s += '!'; }, "abc def !"},
        {"Format with itself", [](CString& s) { s.Format("<%s>", s.GetString()); }, "<abc def >"},
        {"Empty", [](CString& s) { s.Empty(); }, ""},
    };
    const std::pair<const char*, std::function<CString()>> sources[] = {
        {"on the heap", [&] { return CString(kText); }},
        {"in an arena block", [&] { return InArena(kText); }},
    };
    for (const auto& source : sources) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + source.first);
            CString alone = source.second();
            row.change(alone);
            EXPECT_EQ(row.expected, alone.str());

            const CString original = source.second();
            CString copy(original);
            EXPECT_EQ(original.GetString(), copy.GetString()) << "a copy shares the characters";
            row.change(copy);
            EXPECT_EQ(row.expected, copy.str());
            EXPECT_EQ(kText, original.str()) << "the change reached the original";
        }
    }
}

TEST(CString, ArenaStringsOutliveTheArenaAndEachOther) {
    // Lengths that fill many blocks, empty ones, and long ones around the most a block takes.
    std::vector<std::string> texts;
    const size_t longLengths[] = {900, 8191, 8192, 40000};
    for (int i = 0; i < 4000; ++i)
        texts.push_back(i % 97 == 0 ? std::string(longLengths[i / 97 % 4], 'L')
                                    : std::string(static_cast<size_t>(i % 41), 'a' + i % 26));
    std::vector<CString> strings(texts.size());
    {
        // The first half with small blocks, so that the arena moves on often.
        CStringArena small(4096), usual;
        for (size_t i = 0; i < texts.size(); ++i)
            (i < texts.size() / 2 ? small : usual)
                .Assign(strings[i], texts[i].data(), static_cast<int>(texts[i].size()));
    }
    // Copies of every third string; then the originals go in an order unlike the blocks'.
    std::vector<CString> copies;
    for (size_t i = 0; i < strings.size(); i += 3) copies.push_back(strings[i]);
    for (size_t i = 0; i < strings.size(); i += 2) strings[i] = CString();
    for (size_t i = 1; i < strings.size(); i += 2) {
        EXPECT_EQ(texts[i], strings[i].str()) << i;
        strings[i].Empty();
    }
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(texts[i * 3], copies[i].str()) << i * 3;
}

TEST(CString, CopiesMayBeMadeAndDroppedOnManyThreads) {
    const CString heap("shared on the heap");
    const CString arena = InArena("shared in a block");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<CString> copies;
            for (int i = 0; i < 20000; ++i) {
                copies.push_back(i % 2 ? heap : arena);
                if (copies.size() == 50) {
                    for (const CString& copy : copies)
                        if (copy != heap && copy != arena) ++mismatches[t];
                    copies.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), mismatches);
    EXPECT_EQ("shared on the heap", heap.str());
    EXPECT_EQ("shared in a block", arena.str());
}

}  // namespace
