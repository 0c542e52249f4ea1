// Splitting command lines by the Windows rules.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

std::string Show(const Args& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "]";
    return text;
}

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    struct Case {
        const char* line;
        Args expected;
    };
    const Case cases[] = {
        {"velmor_tarsin.exe 0.500000 0 -3", {"velmor_tarsin.exe", "0.500000", "0", "-3"}},
        {"  prog \t a   b\t ", {"prog", "a", "b"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        // Backslashes not before a quote are literal.
        {R"(prog a\b a\\b c:\dir\)", {"prog", R"(a\b)", R"(a\\b)", R"(c:\dir\)"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        {R"(prog a\"b a\\\"b)", {"prog", R"(a"b)", R"(a\"b)"}},
        // 2n backslashes and a quote: n backslashes, and the quote groups.
        {R"(prog a\\"b c" "d\\")", {"prog", R"(a\b c)", R"(d\)"}},
        // The program name has no backslash rule: a quoted path may end in a backslash.
        {R"("C:\dir with\prog.exe" x)", {R"(C:\dir with\prog.exe)", "x"}},
        {R"("dir\" y)", {R"(dir\)", "y"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases) {
        Args actual = SplitCommandLine(c.line);
        EXPECT_EQ(actual, c.expected) << "line <" << c.line << "> gave " << Show(actual);
    }
    EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

}  // namespace
