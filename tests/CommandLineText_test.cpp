// Command lines built from arguments: the exact quoting, and arguments that read back as they
// were, through our POSIX reader and through a real process's argv (the C run time's on
// Windows).
#include "CommandLineText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "Kernel.h"
#include "LauncherTestSupport.h"
#include "support/StartPastWineGlitch.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include "CommandLine.h"
#endif

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

std::string Show(const Args& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "]";
    return text;
}

// Arguments that must come back unchanged, each a trap for one rule of the reading.
const Args kRoundTrip = {
    "plain",
    "0.500000",
    "a b",
    "  blanks around  ",
    "a\tb",
    "line\nbreak",
    "vertical\vtab",
    "\"",
    "\"\"",
    "a\"b",
    "\"quoted words\"",
    "\\",
    "\\\\",
    "a\\",
    "a b\\",
    "a b\\\\",
    "a\\b",
    "a\\\\b",
    "a\\b c",
    "\\\"",
    "a\\\\\"b",
    "\\\\\" \\",
    "C:\\Program Files\\",
    "gr\xC3\xBC\xC3\x9F"
    "e \xCE\xBB=0.5 \xE6\x97\xA5\xE6\x9C\xAC",
    "{}",
    "",
    "x",
    "",
};

TEST(CommandLineText, QuoteArgumentOnlyWhereNeeded) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    const Case cases[] = {
        {"0.500000", "0.500000"},
        {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
        {"a\\", "a\\"},
        {"\\", "\\"},
        {"a\\\\b", "a\\\\b"},
        {"gr\xC3\xBC\xC3\x9F"
         "e",
         "gr\xC3\xBC\xC3\x9F"
         "e"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a b\\", "\"a b\\\\\""},
        {"a\\b c", "\"a\\b c\""},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << "[" << c.arg << "]";
}

TEST(CommandLineText, QuoteProgramWithoutTheBackslashRule) {
    struct Case {
        std::string program;
        bool ok;
        std::string field;
    };
    const Case cases[] = {
        {"prog", true, "prog"},
        {"C:\\dir\\prog.exe", true, "C:\\dir\\prog.exe"},
        {"C:\\Program Files\\prog.exe", true, "\"C:\\Program Files\\prog.exe\""},
        {"a\tb", true, "\"a\tb\""},
        {"", true, "\"\""},
        {"C:\\dir with\\", true, "\"C:\\dir with\\\""},
        {"pro\"g", false, "untouched"},
        {"\"C:\\quoted\\prog.exe\"", false, "untouched"},
    };
    for (const Case& c : cases) {
        std::string field = "untouched";
        EXPECT_EQ(QuoteProgram(c.program, &field), c.ok) << c.program;
        EXPECT_EQ(field, c.field) << c.program;
    }
}

TEST(CommandLineText, BuildCommandLineJoinsTheFields) {
    std::string line = "untouched";
    ASSERT_TRUE(BuildCommandLine({"C:\\My Solvers\\run.exe", "0.500000", "a b", ""}, &line));
    EXPECT_EQ(line, "\"C:\\My Solvers\\run.exe\" 0.500000 \"a b\" \"\"");
    ASSERT_TRUE(BuildCommandLine({"prog"}, &line));
    EXPECT_EQ(line, "prog");

    line = "untouched";
    EXPECT_FALSE(BuildCommandLine({}, &line));
    EXPECT_FALSE(BuildCommandLine({"pro\"g", "x"}, &line));
    EXPECT_EQ(line, "untouched");
}

#ifndef _WIN32
// The platform layer's CreateProcessA reads a command line with SplitCommandLine.
TEST(CommandLineText, ReadBackBySplitCommandLine) {
    for (const std::string& arg : kRoundTrip) {
        std::string line;
        ASSERT_TRUE(BuildCommandLine({"prog", arg}, &line));
        const Args back = SplitCommandLine(line.c_str());
        EXPECT_EQ(back, Args({"prog", arg})) << "line <" << line << "> gave " << Show(back);
    }
    for (const std::string& program :
         {std::string("prog"), std::string(""), std::string("/dir with blank/prog"),
          std::string("C:\\dir with\\"), std::string("a\tb"), std::string("tail\\")}) {
        Args args = kRoundTrip;
        args.insert(args.begin(), program);
        std::string line;
        ASSERT_TRUE(BuildCommandLine(args, &line)) << program;
        const Args back = SplitCommandLine(line.c_str());
        EXPECT_EQ(back, args) << "line <" << line << "> gave " << Show(back);
    }
}
#endif

// The argv a started copy of the print_args helper saw; empty when it could not be run.
Args ArgvOfChild(const Args& args, const TempDir& dir) {
    std::string line;
    if (!BuildCommandLine(args, &line)) {
        ADD_FAILURE() << "cannot build a command line for " << Show(args);
        return {};
    }
    const fs::path output = dir / "argv.bin";
    launchertest::ScopedEnv outputFile("PRINT_ARGS_FILE", output.string());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string buffer = line;  // CreateProcessA may write into the line
    if (!testsupport::StartPastWineGlitch([&] {
            buffer = line;
            return CreateProcessA(nullptr, &buffer[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &info) != FALSE;
        })) {
        ADD_FAILURE() << "cannot start " << line << ": " << PlatformErrorText(GetLastError());
        return {};
    }
    HANDLE process = info.hProcess;
    EXPECT_EQ(WaitForMultipleObjects(1, &process, FALSE, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(code, 0u) << line;
    const std::string text = ReadWholeFile(output);
    Args argv;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the child's last argument is cut: " << text.substr(start);
            break;
        }
        argv.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

// The program's own argument parsing (the C run time on Windows, SplitCommandLine beneath
// CreateProcessA elsewhere) hands the child exactly our arguments, its name included: once
// from where the build put it, once from a folder and under a name with blanks.
TEST(CommandLineText, ReadBackByAStartedProgram) {
    TempDir dir;
    const fs::path copied = dir.path() / "dir with blank" /
                            ("print args" + fs::path(PRINT_ARGS_PATH).extension().string());
    fs::create_directories(copied.parent_path());
    fs::copy_file(PRINT_ARGS_PATH, copied);
    for (const std::string& program : {std::string(PRINT_ARGS_PATH), copied.string()}) {
        Args args = kRoundTrip;
        args.insert(args.begin(), program);
        const Args argv = ArgvOfChild(args, dir);
        EXPECT_EQ(argv, args) << "the child saw " << Show(argv);
        // An argument alone, so that a fault shows which one it is.
        if (argv != args)
            for (const std::string& arg : kRoundTrip) {
                const Args one = ArgvOfChild({program, arg}, dir);
                EXPECT_EQ(one, Args({program, arg})) << "the child saw " << Show(one);
            }
    }
}

}  // namespace
