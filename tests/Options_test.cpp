// The command line: argument lists to outcomes and settings.
#include "Options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Outcomes by name in failure messages.
void PrintTo(OPTIONS_OUTCOME outcome, std::ostream* pOut) {
    const char* const kNames[] = {"Run", "Help", "Version", "UsageError"};
    *pOut << kNames[static_cast<int>(outcome)];
}

namespace {

OPTIONS_RESULT Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"runmultiproc"};
    for (const std::string& str : args) argv.push_back(str.c_str());
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
}

RUNSETTINGS Settings(const std::function<void(RUNSETTINGS&)>& change = {}) {
    RUNSETTINGS settings;
    if (change) change(settings);
    return settings;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string str;
    for (const std::string& arg : args) str += " [" + arg + "]";
    return str;
}

std::string Describe(const RUNSETTINGS& s) {
    return "jobs=" + std::to_string(s.nJobs) + " joblog='" + s.strJobLog +
           "' resume=" + std::to_string(s.bResume) +
           " resume-failed=" + std::to_string(s.bResumeFailed) +
           " retries=" + std::to_string(s.nRetries) + " timeout=" + std::to_string(s.fTimeout) +
           " second=" + std::to_string(s.bSecondSolver) + " hidden=" + std::to_string(s.bHidden) +
           " dry-run=" + std::to_string(s.bDryRun) + " output-dir='" + s.strOutputDir +
           "' progress=" + std::to_string(s.bProgress) + " local=" + std::to_string(s.bLocal) +
           " run-dirs='" + s.strRunDirs + "' copy-inputs=" + std::to_string(s.bCopyInputs) +
           " templates=" + Joined(s.templates) + " command=" + Joined(s.command) + " sweep='" +
           s.strSweepFile + "' grid=" + Joined(s.grid) + " zip=" + std::to_string(s.bZip) +
           " lines=" + std::to_string(s.lines.size()) + " results='" + s.strResults +
           "' collect=" + std::to_string(s.bCollect) + " regex='" + s.strCollectRegex +
           "' collect-file='" + s.strCollectFile + "' names=" + Joined(s.collectNames);
}

bool Same(const RUNSETTINGS& a, const RUNSETTINGS& b) {
    return a.nJobs == b.nJobs && a.strJobLog == b.strJobLog && a.bResume == b.bResume &&
           a.bResumeFailed == b.bResumeFailed && a.nRetries == b.nRetries &&
           a.fTimeout == b.fTimeout && a.bSecondSolver == b.bSecondSolver &&
           a.bHidden == b.bHidden && a.bDryRun == b.bDryRun && a.strOutputDir == b.strOutputDir &&
           a.bProgress == b.bProgress && a.bLocal == b.bLocal && a.strRunDirs == b.strRunDirs &&
           a.bCopyInputs == b.bCopyInputs && a.templates == b.templates && a.command == b.command &&
           a.strSweepFile == b.strSweepFile && a.grid == b.grid && a.bZip == b.bZip &&
           a.lines == b.lines && a.strResults == b.strResults && a.bCollect == b.bCollect &&
           a.strCollectRegex == b.strCollectRegex && a.strCollectFile == b.strCollectFile &&
           a.collectNames == b.collectNames;
}

TEST(OptionsTest, AcceptedLinesGiveTheirSettings) {
    struct Row {
        std::vector<std::string> args;
        RUNSETTINGS expected;
    };
    const Row rows[] = {
        {{}, Settings()},
        {{"-j", "4"}, Settings([](RUNSETTINGS& s) { s.nJobs = 4; })},
        {{"-j4"}, Settings([](RUNSETTINGS& s) { s.nJobs = 4; })},
        {{"--jobs", "4"}, Settings([](RUNSETTINGS& s) { s.nJobs = 4; })},
        {{"--jobs=007"}, Settings([](RUNSETTINGS& s) { s.nJobs = 7; })},
        {{"-j", "64"}, Settings([](RUNSETTINGS& s) { s.nJobs = 64; })},
        // Above the 64 handles of one Windows kernel wait too.
        {{"-j", "1000"}, Settings([](RUNSETTINGS& s) { s.nJobs = 1000; })},
        {{"--jobs=4294967295"}, Settings([](RUNSETTINGS& s) { s.nJobs = 4294967295u; })},
        {{"-j", "2", "--jobs=3"}, Settings([](RUNSETTINGS& s) { s.nJobs = 3; })},
        {{"--joblog", "runs.log"}, Settings([](RUNSETTINGS& s) { s.strJobLog = "runs.log"; })},
        {{"--joblog=a=b.log"}, Settings([](RUNSETTINGS& s) { s.strJobLog = "a=b.log"; })},
        {{"--joblog", "-odd.log"}, Settings([](RUNSETTINGS& s) { s.strJobLog = "-odd.log"; })},
        {{"--resume", "--joblog", "j.log"}, Settings([](RUNSETTINGS& s) {
             s.bResume = true;
             s.strJobLog = "j.log";
         })},
        {{"--joblog=j.log", "--resume-failed"}, Settings([](RUNSETTINGS& s) {
             s.bResumeFailed = true;
             s.strJobLog = "j.log";
         })},
        {{"--retries", "0"}, Settings()},
        {{"--retries=4294967295"}, Settings([](RUNSETTINGS& s) { s.nRetries = 4294967295u; })},
        {{"--timeout", "0.5"}, Settings([](RUNSETTINGS& s) { s.fTimeout = 0.5; })},
        {{"--timeout=10"}, Settings([](RUNSETTINGS& s) { s.fTimeout = 10.0; })},
        {{"--timeout", "2.25"}, Settings([](RUNSETTINGS& s) { s.fTimeout = 2.25; })},
        {{"--timeout", ".5"}, Settings([](RUNSETTINGS& s) { s.fTimeout = 0.5; })},
        {{"--second-solver", "--hidden", "--dry-run", "--"}, Settings([](RUNSETTINGS& s) {
             s.bSecondSolver = true;
             s.bHidden = true;
             s.bDryRun = true;
         })},
        {{"--run-dirs", "runs", "--copy-inputs", "--template", "a.nec", "--template=b.in"},
         Settings([](RUNSETTINGS& s) {
             s.strRunDirs = "runs";
             s.bCopyInputs = true;
             s.templates = {"a.nec", "b.in"};
         })},
        // The command keeps what looks like the launcher's options, blanks and braces.
        {{"-j", "2", "--", "nec2c", "-i", "{}.nec", "--jobs", "a b", "{{x}}"},
         Settings([](RUNSETTINGS& s) {
             s.nJobs = 2;
             s.command = {"nec2c", "-i", "{}.nec", "--jobs", "a b", "{{x}}"};
         })},
        {{"--run-dirs=r", "--", "/opt/my solver", "{dir}/out", "{seq}", "{index}", "{wavelength}"},
         Settings([](RUNSETTINGS& s) {
             s.strRunDirs = "r";
             s.command = {"/opt/my solver", "{dir}/out", "{seq}", "{index}", "{wavelength}"};
         })},
        {{"--output-dir", "out"}, Settings([](RUNSETTINGS& s) { s.strOutputDir = "out"; })},
        {{"--output-dir=a=b"}, Settings([](RUNSETTINGS& s) { s.strOutputDir = "a=b"; })},
        {{"--output-dir", "-o"}, Settings([](RUNSETTINGS& s) { s.strOutputDir = "-o"; })},
        {{"--output-dir=x", "--output-dir", "y"},
         Settings([](RUNSETTINGS& s) { s.strOutputDir = "y"; })},
        {{"--progress"}, Settings([](RUNSETTINGS& s) { s.bProgress = true; })},
        {{"--local"}, Settings([](RUNSETTINGS& s) { s.bLocal = true; })},
        {{"--local", "-j", "2", "--local"}, Settings([](RUNSETTINGS& s) {
             s.bLocal = true;
             s.nJobs = 2;
         })},
        // A sweep's parameters: their names and values are read when the sweep starts, the
        // command's placeholders checked then.
        {{"--grid", "r=1:3:1", "--grid=mesh=a,b", "--zip", "--line", "2=r", "--line=7=mesh", "--",
          "s", "{r}", "{mesh}"},
         Settings([](RUNSETTINGS& s) {
             s.grid = {"r=1:3:1", "mesh=a,b"};
             s.bZip = true;
             s.lines = {{1, "r"}, {6, "mesh"}};
             s.command = {"s", "{r}", "{mesh}"};
         })},
        {{"--sweep", "t.csv", "--", "s", "{anything}"}, Settings([](RUNSETTINGS& s) {
             s.strSweepFile = "t.csv";
             s.command = {"s", "{anything}"};
         })},
        {{"--results=r.tsv", "--output-dir", "o", "--collect", "--collect-names", "a,index,b"},
         Settings([](RUNSETTINGS& s) {
             s.strResults = "r.tsv";
             s.strOutputDir = "o";
             s.bCollect = true;
             s.collectNames = {"a", "index", "b"};
         })},
        {{"--results", "r.tsv", "--collect-regex", "x=([0-9.]+) y=(\\S+)", "--collect-file",
          "out{seq}.txt", "--collect-names", "x,y"},
         Settings([](RUNSETTINGS& s) {
             s.strResults = "r.tsv";
             s.strCollectRegex = "x=([0-9.]+) y=(\\S+)";
             s.strCollectFile = "out{seq}.txt";
             s.collectNames = {"x", "y"};
         })},
    };
    for (const Row& row : rows) {
        OPTIONS_RESULT result = Parse(row.args);
        EXPECT_EQ(result.outcome, OPTIONS_OUTCOME::Run)
            << Joined(row.args) << ": " << result.strMessage;
        EXPECT_TRUE(Same(result.settings, row.expected))
            << Joined(row.args) << ": got " << Describe(result.settings) << ", expected "
            << Describe(row.expected);
    }
}

// Help and version answer where they stand; a problem before them wins, as does the first of
// several problems.
TEST(OptionsTest, FirstProblemOrRequestInArgumentOrderDecides) {
    struct Row {
        std::vector<std::string> args;
        OPTIONS_OUTCOME outcome;
        const char* pszInMessage;  // for a UsageError: a piece of the message
    };
    const Row rows[] = {
        {{"-h"}, OPTIONS_OUTCOME::Help, ""},
        {{"--help", "--foo"}, OPTIONS_OUTCOME::Help, ""},
        {{"--resume", "--help"}, OPTIONS_OUTCOME::Help, ""},
        {{"--version", "-j", "0"}, OPTIONS_OUTCOME::Version, ""},
        {{"--foo", "--help"}, OPTIONS_OUTCOME::UsageError, "'--foo'"},
        {{"-j", "0", "--version"}, OPTIONS_OUTCOME::UsageError, "'0'"},
        {{"-j", "x", "--timeout", "0"}, OPTIONS_OUTCOME::UsageError, "-j: 'x'"},
        // After "--" all is the command, however it looks.
        {{"--", "--help"}, OPTIONS_OUTCOME::Run, ""},
        {{"--", "x", "{nope}", "--help"}, OPTIONS_OUTCOME::UsageError, "'{nope}'"},
    };
    for (const Row& row : rows) {
        OPTIONS_RESULT result = Parse(row.args);
        EXPECT_EQ(result.outcome, row.outcome) << Joined(row.args) << ": " << result.strMessage;
        EXPECT_NE(result.strMessage.find(row.pszInMessage), std::string::npos)
            << Joined(row.args) << ": " << result.strMessage;
    }
}

TEST(OptionsTest, RefusedLinesSayWhatIsWrongOnOneLine) {
    struct Row {
        std::vector<std::string> args;
        const char* pszInMessage;
    };
    const Row rows[] = {
        {{"-j", "0"}, "-j: '0' is not a whole number"},
        {{"-j", "-1"}, "'-1'"},
        {{"-j", "+4"}, "'+4'"},
        {{"-j", "4x"}, "'4x'"},
        {{"-j", " 4"}, "' 4'"},
        {{"--jobs="}, "--jobs: ''"},
        {{"--jobs=4294967296"}, "--jobs: '4294967296' is too large (at most 4294967295)"},
        {{"-j"}, "option '-j' needs a value"},
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"--joblog"}, "option '--joblog' needs a value"},
        {{"--joblog="}, "--joblog: the file name is empty"},
        {{"--joblog", ""}, "--joblog: the file name is empty"},
        {{"--resume"}, "--resume needs --joblog"},
        {{"--resume-failed", "--dry-run"}, "--resume-failed needs --joblog"},
        {{"--joblog=j", "--resume", "--resume-failed"}, "cannot be used together"},
        {{"--retries", "-1"}, "--retries: '-1'"},
        {{"--retries", "1.5"}, "--retries: '1.5'"},
        {{"--retries", "4294967296"}, "--retries: '4294967296' is too large"},
        {{"--timeout", "-1"}, "--timeout: '-1' is not a positive number of seconds"},
        {{"--timeout", "0"}, "--timeout: '0'"},
        {{"--timeout", "0.000"}, "--timeout: '0.000'"},
        {{"--timeout", "x"}, "--timeout: 'x'"},
        {{"--timeout", "1e400"}, "--timeout: '1e400'"},
        {{"--timeout", "1" + std::string(400, '0')}, "--timeout: '10000"},
        {{"--timeout", "inf"}, "--timeout: 'inf'"},
        {{"--timeout", "nan"}, "--timeout: 'nan'"},
        {{"--timeout", "1,5"}, "--timeout: '1,5'"},
        {{"--timeout", "1.2.3"}, "--timeout: '1.2.3'"},
        {{"--timeout", "."}, "--timeout: '.'"},
        {{"--timeout="}, "--timeout: ''"},
        {{"--output-dir"}, "option '--output-dir' needs a value"},
        {{"--output-dir="}, "--output-dir: the directory name is empty"},
        {{"--output-dir", ""}, "--output-dir: the directory name is empty"},
        {{"--progress=yes"}, "option '--progress' takes no value"},
        {{"--hidden=1"}, "option '--hidden' takes no value"},
        {{"--local=1"}, "option '--local' takes no value"},
        {{"--local", "yes"}, "unexpected argument 'yes'"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--foo"}, "unrecognized option '--foo'"},
        {{"--jobs4"}, "unrecognized option '--jobs4'"},
        {{"-x"}, "unrecognized option '-x'"},
        {{"-hj4"}, "unrecognized option '-hj4'"},
        {{"wavelengths.txt"}, "unexpected argument 'wavelengths.txt'"},
        {{"-"}, "unexpected argument '-'"},
        {{"--run-dirs"}, "option '--run-dirs' needs a value"},
        {{"--run-dirs="}, "--run-dirs: the directory name is empty"},
        {{"--template="}, "--template: the file name is empty"},
        {{"--copy-inputs"}, "--copy-inputs needs --run-dirs"},
        {{"--template", "t.in"}, "--template needs --run-dirs"},
        {{"--second-solver", "--", "x"}, "cannot be used together"},
        // Placeholders are checked before anything runs: a typo would run every run wrong.
        {{"--", "solver", "{wavelenght}"},
         "argument 1 of the command: unknown placeholder "
         "'{wavelenght}'"},
        {{"--", "{prog}"}, "the program: unknown placeholder '{prog}'"},
        {{"--", "solver", "{dir}"}, "'{dir}' needs --run-dirs"},
        {{"--", "solver", "a{b"}, "lone '{'"},
        {{"--", "solver", "}"}, "lone '}'"},
        {{"--", "so\"lver"}, "holds a double quote"},
        {{"line\nend"}, "unexpected argument 'line?end'"},
        {{"--sweep=t.csv", "--grid", "a=1"}, "--sweep and --grid cannot be used together"},
        {{"--grid", "a"}, "--grid: 'a' is not NAME=VALUES"},
        {{"--grid", "seq=1,2"}, "--grid: 'seq=1,2': 'seq' is reserved"},
        {{"--grid", "=1,2"}, "--grid: '=1,2'"},
        {{"--zip"}, "--zip needs --grid"},
        {{"--line", "2=r"}, "--line needs --sweep or --grid"},
        {{"--grid", "r=1", "--line", "0=r"}, "--line: '0=r' is not N=NAME"},
        {{"--grid", "r=1", "--line", "x=r"}, "--line: 'x=r'"},
        {{"--grid", "r=1", "--line", "2=r-1"}, "--line: '2=r-1'"},
        {{"--grid", "r=1", "--line", "2=r", "--line", "2=r"}, "line 2 is given twice"},
        {{"--collect"}, "--collect needs --results"},
        {{"--collect-regex", "(a)"}, "--collect-regex needs --results"},
        {{"--results", "r", "--collect-regex", "a"}, "--collect-regex:"},
        {{"--results", "r", "--collect-regex", "(a"}, "--collect-regex:"},
        {{"--results", "r", "--collect"}, "goes into a file only with --run-dirs or --output-dir"},
        {{"--results", "r", "--collect", "--collect-regex", "(a)"}, "cannot be used together"},
        {{"--results", "r", "--collect-names", "a"}, "--collect-names needs --collect"},
        {{"--results", "r", "--collect-file", "f"}, "--collect-file needs --collect"},
        {{"--results", "r", "--collect-file", "f", "--collect-regex", "(a)(b)", "--collect-names",
          "x"},
         "names 1 columns, and --collect-regex has 2 groups"},
        {{"--results", "r", "--output-dir", "o", "--collect", "--collect-names", "a,a"},
         "'a' is given twice"},
        {{"--results", "r", "--collect-file", "f{nope}", "--collect"},
         "--collect-file: unknown placeholder '{nope}'"},
        {{"--results="}, "--results: the file name is empty"},
    };
    for (const Row& row : rows) {
        OPTIONS_RESULT result = Parse(row.args);
        EXPECT_EQ(result.outcome, OPTIONS_OUTCOME::UsageError) << Joined(row.args);
        EXPECT_NE(result.strMessage.find(row.pszInMessage), std::string::npos)
            << Joined(row.args) << ": " << result.strMessage;
        EXPECT_EQ(result.strMessage.find('\n'), std::string::npos) << result.strMessage;
    }
}

TEST(OptionsTest, UsageNamesEveryOptionAndVersionNamesTheProject) {
    const std::string strUsage = UsageText();
    EXPECT_EQ(strUsage.rfind("Usage: runmultiproc [OPTION]... [-- PROGRAM [ARG]...]\n", 0), 0u)
        << strUsage;
    EXPECT_EQ(strUsage.back(), '\n');
    for (const char* psz : {"-j, --jobs",
                            "--joblog",
                            "--resume",
                            "--resume-failed",
                            "--retries",
                            "--timeout",
                            "--second-solver",
                            "--hidden",
                            "--dry-run",
                            "-h, --help",
                            "--version",
                            "--output-dir DIR",
                            "--progress",
                            "--local",
                            "--run-dirs DIR",
                            "--copy-inputs",
                            "--template FILE",
                            "{}",
                            "{wavelength}",
                            "{index}",
                            "{seq}",
                            "{dir}",
                            "{{",
                            "128+N",
                            "\"wavelengths.txt\""})
        EXPECT_NE(strUsage.find(psz), std::string::npos) << psz;

    EXPECT_EQ(VersionText(), "runmultiproc " RUNMULTIPROC_VERSION "\n");
}

}  // namespace
