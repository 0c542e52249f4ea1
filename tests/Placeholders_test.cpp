// Placeholders in a run's command and templates: what each becomes, and what is refused.
#include "Placeholders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Index and seq beyond 32 signed bits: a narrowing on the way to text would show.
PLACEHOLDERVALUES Values() {
    PLACEHOLDERVALUES values;
    values.strValue = "0.500000";
    values.nIndex = 12345678901LL;
    values.nSeq = 4294967295u;
    values.strDir = "runs/0007";
    return values;
}

TEST(Placeholders, ExpandEachPlaceholderAndLiteralBrace) {
    struct Case {
        std::string text;
        std::string expected;
        bool hasPlaceholder;
    };
    const Case cases[] = {
        {"{}", "0.500000", true},
        {"{wavelength}", "0.500000", true},
        {"{index}", "12345678901", true},
        {"{seq}", "4294967295", true},
        {"{dir}", "runs/0007", true},
        {"{{", "{", false},
        {"}}", "}", false},
        {"{{}}", "{}", false},
        {"{{seq}}", "{seq}", false},
        {"{{{seq}}}", "{4294967295}", true},
        {"a}}b{{c", "a}b{c", false},
        {"", "", false},
        {"no braces at all", "no braces at all", false},
        // At a line's start, inside words, twice on a line, side by side.
        {"{seq} first\n{index} second\n", "4294967295 first\n12345678901 second\n", true},
        {"out_{seq}.dat", "out_4294967295.dat", true},
        {"lambda={}um", "lambda=0.500000um", true},
        {"{} and {wavelength}", "0.500000 and 0.500000", true},
        {"{dir}/{seq}{index}", "runs/0007/429496729512345678901", true},
        {"int main() {{ return {index}; }}\n", "int main() { return 12345678901; }\n", true},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(CheckPlaceholders(c.text, true, &error, nullptr)) << c.text << ": " << error;
        EXPECT_EQ(ExpandPlaceholders(c.text, Values()), c.expected) << c.text;
        EXPECT_EQ(HasPlaceholder(c.text), c.hasPlaceholder) << c.text;
    }
}

TEST(Placeholders, CheckNamesTheFirstProblemAndItsLine) {
    const std::string longName(60, 'r');
    std::string longUtf8Name;  // 45 two-byte characters: a cut by bytes would split one
    for (int i = 0; i < 45; ++i) longUtf8Name += "\xC3\xA9";
    const std::string shownUtf8 = longUtf8Name.substr(0, 80) + "...";
    const std::string loneOpen = "a lone '{': write '{{' for a literal brace";
    const std::string loneClose = "a lone '}': write '}}' for a literal brace";
    struct Case {
        std::string text;
        bool dirKnown;
        std::string error;
        int line;
    };
    const Case cases[] = {
        {"{radius}", true, "unknown placeholder '{radius}'", 1},
        {"{Wavelength}", true, "unknown placeholder '{Wavelength}'", 1},
        {"{ }", true, "unknown placeholder '{ }'", 1},
        {"{dir}", false, "'{dir}' needs --run-dirs", 1},
        {"{seq} {dir}", false, "'{dir}' needs --run-dirs", 1},
        {"a { b", true, loneOpen, 1},
        {"a } b", true, loneClose, 1},
        {"{abc", true, loneOpen, 1},
        {"{ {seq}", true, loneOpen, 1},
        {"{seq}}", true, loneClose, 1},
        {"}}}", true, loneClose, 1},
        {"{{{", true, loneOpen, 1},
        {"{", true, loneOpen, 1},
        {"}", true, loneClose, 1},
        // The first problem counts, on the line where it begins.
        {"one\n{seq}\nthree {x} {y}\n", true, "unknown placeholder '{x}'", 3},
        {"ok\n}\n{radius}\n", true, loneClose, 2},
        {"x\r\n{r}\r\n", true, "unknown placeholder '{r}'", 2},
        {"{seq}\n\nint f() {\n  return 0;\n}\n", true, "unknown placeholder '{?  return 0;?}'", 3},
        // What the message shows of a name stays one short line.
        {"a\n{ab\ncd}", true, "unknown placeholder '{ab?cd}'", 2},
        {"{a\tb\x1b\x7f}", true, "unknown placeholder '{a?b??}'", 1},
        {"{" + longName + "}", true, "unknown placeholder '{" + longName.substr(0, 40) + "...}'",
         1},
        {"{" + longUtf8Name + "}", true, "unknown placeholder '{" + shownUtf8 + "}'", 1},
    };
    for (const Case& c : cases) {
        std::string error;
        int line = 0;
        EXPECT_FALSE(CheckPlaceholders(c.text, c.dirKnown, &error, &line)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(CheckPlaceholders(c.text, c.dirKnown, nullptr, nullptr)) << c.text;
    }
}

TEST(Placeholders, CheckLeavesErrorAndLineAloneWhenTheTextPasses) {
    std::string error = "earlier";
    int line = -5;
    EXPECT_TRUE(CheckPlaceholders("{dir}\n{}", true, &error, &line));
    EXPECT_EQ(error, "earlier");
    EXPECT_EQ(line, -5);
}

TEST(Placeholders, ExpandCopiesWhatTheCheckWouldRefuse) {
    PLACEHOLDERVALUES noDir = Values();
    noDir.strDir.clear();
    EXPECT_EQ(ExpandPlaceholders("{radius} {} { } {abc", noDir), "{radius} 0.500000 { } {abc");
    EXPECT_EQ(ExpandPlaceholders("a } b }}}", noDir), "a } b }}");
    EXPECT_EQ(ExpandPlaceholders("[{dir}]", noDir), "[]");
    EXPECT_FALSE(HasPlaceholder("{radius} { } }"));
}

TEST(Placeholders, ExpandALargeTemplate) {
    const std::string chunk = "line {seq}: {{x}} = {}\n";
    const std::string expandedChunk = "line 4294967295: {x} = 0.500000\n";
    std::string text;
    std::string expected;
    for (int i = 0; i < 50000; ++i) {
        text += chunk;
        expected += expandedChunk;
    }
    int line = 0;
    std::string error;
    ASSERT_TRUE(CheckPlaceholders(text, false, &error, &line)) << error;
    EXPECT_EQ(ExpandPlaceholders(text, Values()), expected);
    // A problem at the very end is found on its line.
    text += "{dir}";
    EXPECT_FALSE(CheckPlaceholders(text, false, &error, &line));
    EXPECT_EQ(line, 50001);
}

}  // namespace
