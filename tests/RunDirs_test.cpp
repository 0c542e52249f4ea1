// Every run in a folder of its own (--run-dirs), any command after "--", and templates: the
// real runmultiproc with the stand-in solver, on the real file system.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "RunMultiProcTestSupport.h"
#include "support/WrittenText.h"

namespace {

using namespace launchertest;

const char* const kControlFile = "'solver.inp'\n";
const char* const kInputFile =
    "// solver input\n"
    "'case'\n"
    "2\n"
    "0.040 0.055\n"
    "0.532   // wavelength in micrometres\n"
    "7\n";
const char* const kWavelengths = "4\n0.5 0.6 0.7 0.8\n";
const char* const kValues[] = {"0.500000", "0.600000", "0.700000", "0.800000"};

// Every file under dir (not under the folders named in skip), by its path relative to dir,
// with its content: what "byte for byte as before" compares.
std::map<std::string, std::string> Snapshot(const fs::path& dir,
                                            const std::set<std::string>& skip = {}) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), dir).generic_string();
        if (skip.count(name) != 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[name] = ReadWholeFile(it->path());
    }
    return files;
}

// The folder of run seq under runs.
fs::path RunFolder(const fs::path& runs, int seq) {
    std::string digits = std::to_string(seq);
    digits.insert(0, 6 - digits.size(), '0');
    return runs / digits.substr(0, 3) / digits;
}

std::string Line5(const fs::path& resultFile) {
    return Field(Lines(ReadWholeFile(resultFile)), "input_line5").value_or("<none>");
}

class RunDirsTest : public LauncherCase {
protected:
    RunDirsTest() : fixedName_("VELMOR_STANDIN_RESULT_NAME", "result.txt") {}

    void WriteSweep() {
        Write("wavelengths.txt", kWavelengths);
        Write("velmor.ctr", kControlFile);
        Write("solver.inp", kInputFile);
    }
    fs::path Runs() const { return caseDir_ / "runs"; }

    ScopedEnv fixedName_;  // a solver that writes the same file name in every run
};

// A solver that reads its wavelength from its input file and writes a fixed-name result: with
// a folder per run each result holds its own wavelength, and the sweep folder is only read.
// Without one, the same sweep shows why the folders are needed: one shared input file holding
// the last wavelength, and one result file that the runs overwrote.
TEST_F(RunDirsTest, EachRunReadsItsOwnValueAndTheSweepFolderIsOnlyRead) {
    WriteSweep();
    Write("mesh.dat", std::string(100000, 'm'));
    const auto before = Snapshot(caseDir_);

    const RunResult result = RunLauncherWith("-j 2 --run-dirs runs --joblog j.log");

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(before, Snapshot(caseDir_, {"runs", "j.log"}));
    for (int seq = 1; seq <= 4; ++seq) {
        SCOPED_TRACE("run " + std::to_string(seq));
        const fs::path folder = RunFolder(Runs(), seq);
        const std::string value = kValues[seq - 1];
        EXPECT_EQ(value + "   // wavelength in micrometres", Line5(folder / "result.txt"));
        const std::vector<std::string> input = Lines(ReadWholeFile(folder / "solver.inp"));
        ASSERT_EQ(6u, input.size());
        EXPECT_EQ("7", input[5]);  // the rest of the file as it was
        EXPECT_EQ(AsWritten(kControlFile), ReadWholeFile(folder / "velmor.ctr"));
        EXPECT_EQ(std::string(100000, 'm'), ReadWholeFile(folder / "mesh.dat"));
        // Its output went into its folder, the job log is not staged.
        EXPECT_NE(ReadWholeFile(folder / "stdout.txt").find("wavelength " + value),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(folder / "j.log"));
    }
    EXPECT_EQ(5u, Lines(ReadWholeFile(caseDir_ / "j.log")).size());

    // The same sweep in the shared folder: every run read the last wavelength.
    const RunResult shared = RunLauncherWith("-j 2");
    EXPECT_EQ(0, shared.exitCode) << shared.out << shared.err;
    EXPECT_EQ("0.800000   // wavelength in micrometres", Line5(caseDir_ / "result.txt"));
    EXPECT_EQ("0.800000   // wavelength in micrometres",
              Lines(ReadWholeFile(caseDir_ / "solver.inp"))[4]);
}

// Where the control file's input file lies decides where its copy goes; the control file's
// copy names the copy, and no original changes.
TEST_F(RunDirsTest, TheInputFilesCopyGoesWhereTheControlFileCanFindIt) {
    const fs::path elsewhere = MakeDir(temp_.path() / "elsewhere");
    WriteFile(elsewhere / "abs.inp", kInputFile);
    struct Row {
        std::string control;   // the control file's first line
        std::string copyName;  // the copy in the run's folder, as the control copy names it
    };
    const Row rows[] = {
        {"'solver.inp'", "solver.inp"},
        // Named another way, the same file: its copy is no link to the original.
        {"'./solver.inp'", "./solver.inp"},
        {"'sub/deeper/in.inp'", "sub/deeper/in.inp"},
        {"'" + (elsewhere / "abs.inp").string() + "'", "abs.inp"},
        {"'../elsewhere/abs.inp'", "abs.inp"},
    };
    Write("wavelengths.txt", "2 0.5 0.6");
    Write("solver.inp", kInputFile);
    MakeDir(caseDir_ / "sub" / "deeper");
    WriteFile(caseDir_ / "sub" / "deeper" / "in.inp", kInputFile);
    WriteFile(caseDir_ / "sub" / "other.dat", "not staged");
    int nRow = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        // A folder of runs per row: Windows may hold the one before for a moment after its
        // runs have ended, so it is not removed.
        const std::string runs = "runs" + std::to_string(++nRow);
        Write("velmor.ctr", row.control + "\n");
        const RunResult result = RunLauncherWith("--run-dirs " + runs);
        EXPECT_EQ(0, result.exitCode) << result.out << result.err;
        for (int seq = 1; seq <= 2; ++seq) {
            const fs::path folder = RunFolder(caseDir_ / runs, seq);
            EXPECT_EQ(AsWritten("'" + row.copyName + "'\n"), ReadWholeFile(folder / "velmor.ctr"));
            EXPECT_EQ(std::string(kValues[seq - 1]) + "   // wavelength in micrometres",
                      Line5(folder / "result.txt"));
            // Subfolders of the sweep folder are not staged.
            EXPECT_FALSE(fs::exists(folder / "sub" / "other.dat"));
        }
        EXPECT_EQ(kInputFile, ReadWholeFile(caseDir_ / "sub" / "deeper" / "in.inp"));
        EXPECT_EQ(kInputFile, ReadWholeFile(elsewhere / "abs.inp"));
        EXPECT_EQ(kInputFile, Read("solver.inp"));
    }
}

// The sweep folder's other files are reachable in every run's folder: without a copy by
// default, and with --copy-inputs as copies of the run's own, which a solver may write into.
TEST_F(RunDirsTest, OtherFilesAreLinkedOrWithCopyInputsCopied) {
    WriteSweep();
    const std::string mesh(3 * 1024 * 1024, 'x');
    Write("mesh.dat", mesh);

    ASSERT_EQ(0, RunLauncherWith("-j 2 --run-dirs linked").exitCode);
    for (int seq = 1; seq <= 4; ++seq) {
        const fs::path staged = RunFolder(caseDir_ / "linked", seq) / "mesh.dat";
        // No copy: a link to the original, or on Windows another name of the same file.
        EXPECT_TRUE(fs::equivalent(staged, caseDir_ / "mesh.dat")) << staged;
    }

    const ScopedEnv append("VELMOR_STANDIN_APPEND", std::string("mesh.dat"));
    const RunResult result = RunLauncherWith("-j 2 --run-dirs copied --copy-inputs");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(mesh, Read("mesh.dat"));
    for (int seq = 1; seq <= 4; ++seq) {
        const fs::path staged = RunFolder(caseDir_ / "copied", seq) / "mesh.dat";
        EXPECT_FALSE(fs::is_symlink(staged));
        EXPECT_EQ(mesh + AsWritten("written by the run of " + std::string(kValues[seq - 1]) + "\n"),
                  ReadWholeFile(staged));
    }
}

// A failed try's folder is kept under a name that says which try it was, and the next try
// starts afresh; a run that succeeded keeps its folder when the sweep is resumed.
TEST_F(RunDirsTest, FailedTriesKeepTheirFolders) {
    WriteSweep();
    {
        const ScopedEnv plan("VELMOR_STANDIN_PLAN", std::string("0.600000=exit:3"));
        const RunResult result = RunLauncherWith("--run-dirs runs --joblog j.log --retries 1");
        EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    }
    const fs::path run2 = RunFolder(Runs(), 2);
    const fs::path run1Result = RunFolder(Runs(), 1) / "result.txt";
    const std::string run1Before = ReadWholeFile(run1Result);
    for (const fs::path& folder : {run2, fs::path(run2.string() + ".try1")})
        EXPECT_TRUE(fs::exists(folder / "result.txt")) << folder;
    EXPECT_FALSE(fs::exists(run2.string() + ".try2"));

    const RunResult resumed = RunLauncherWith("--run-dirs runs --joblog j.log --resume-failed");
    EXPECT_EQ(0, resumed.exitCode) << resumed.out << resumed.err;
    // Both failed tries are kept, the run that now succeeded has its own folder again.
    for (const char* suffix : {".try1", ".try2"})
        EXPECT_TRUE(fs::exists(run2.string() + suffix + "/result.txt")) << suffix;
    EXPECT_EQ("0.600000   // wavelength in micrometres", Line5(run2 / "result.txt"));
    EXPECT_EQ(run1Before, ReadWholeFile(run1Result));
    EXPECT_FALSE(fs::exists(RunFolder(Runs(), 1).string() + ".try1"));
}

// Any command after "--": each placeholder replaced, arguments kept whole, and the job log
// holding the command as run, so that a changed command runs again on --resume.
TEST_F(RunDirsTest, ACommandAfterTheDashesGetsItsPlaceholders) {
    Write("wavelengths.txt", "2 0.5 0.6");
    const std::string runs = (caseDir_ / "runs").string();
    const RunResult result = RunLauncherWith(
        "--run-dirs runs --joblog j.log -- velmor_tarsin.exe {} 0 {index} {seq} "
        "\"two words\" {{literal}} {dir} {wavelength}");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    for (int seq = 1; seq <= 2; ++seq) {
        SCOPED_TRACE(seq);
        const fs::path folder = RunFolder(Runs(), seq);
        const std::string value = kValues[seq - 1];
        const std::string expected = "velmor_tarsin.exe " + value + " 0 " +
                                     std::to_string(seq - 3) + " " + std::to_string(seq) +
                                     " two words {literal} " + folder.string() + " " + value;
        EXPECT_EQ(expected, Field(Lines(ReadWholeFile(folder / "result.txt")), "cmdline"));
    }
    const std::string log = ReadWholeFile(caseDir_ / "j.log");
    EXPECT_NE(log.find("\"two words\" {literal} "), std::string::npos) << log;

    // The same command: nothing runs again. Another command: every run does.
    EXPECT_EQ(0, RunLauncherWith("--run-dirs runs --joblog j.log --resume -- velmor_tarsin.exe "
                                 "{} 0 {index} {seq} \"two words\" {{literal}} {dir} {wavelength}")
                     .exitCode);
    EXPECT_EQ(3u, Lines(ReadWholeFile(caseDir_ / "j.log")).size());
    EXPECT_EQ(0, RunLauncherWith("--run-dirs runs --joblog j.log --resume -- velmor_tarsin.exe "
                                 "{} 1 {index}")
                     .exitCode);
    EXPECT_EQ(5u, Lines(ReadWholeFile(caseDir_ / "j.log")).size());
}

// A template gets each run's values wherever its placeholders stand; the template itself
// never changes, and one that cannot be filled stops the sweep before anything is made.
TEST_F(RunDirsTest, TemplatesAreFilledPerRunAndBadOnesStopTheSweep) {
    WriteSweep();
    const std::string text =
        "{} at the start\n"
        "in a word: x{seq}y, twice: {index} {index}\n"
        "{{literal braces}} and {dir}\r\n";
    Write("case.tpl", text);
    const RunResult result = RunLauncherWith("--run-dirs runs --template case.tpl");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    for (int seq = 1; seq <= 4; ++seq) {
        const fs::path folder = RunFolder(Runs(), seq);
        EXPECT_EQ(std::string(kValues[seq - 1]) + " at the start\nin a word: x" +
                      std::to_string(seq) + "y, twice: " + std::to_string(seq - 5) + " " +
                      std::to_string(seq - 5) + "\n{literal braces} and " + folder.string() +
                      "\r\n",
                  ReadWholeFile(folder / "case.tpl"));
    }
    EXPECT_EQ(text, Read("case.tpl"));

    struct Row {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"ok\n{radius}\n", "case.tpl: line 2: unknown placeholder '{radius}'"},
        {"{ \"json\": 1 }\n", "case.tpl: line 1:"},
    };
    for (const Row& row : rows) {
        Write("case.tpl", row.text);
        const RunResult bad =
            RunLauncherWith("--run-dirs fresh --template case.tpl --joblog b.log");
        EXPECT_EQ(2, bad.exitCode) << row.text;
        EXPECT_NE(bad.err.find(row.message), std::string::npos) << bad.err;
        EXPECT_FALSE(fs::exists(caseDir_ / "fresh"));
        EXPECT_FALSE(fs::exists(caseDir_ / "b.log"));
    }
    // The control and input files' copies are the launcher's: no template may take their names.
    for (const char* name : {"velmor.ctr", "solver.inp"}) {
        const RunResult clash = RunLauncherWith(std::string("--run-dirs fresh --template ") + name);
        EXPECT_EQ(2, clash.exitCode) << name;
        EXPECT_NE(clash.err.find(std::string(name) + ": each run's folder gets a copy"),
                  std::string::npos)
            << clash.err;
        EXPECT_FALSE(fs::exists(caseDir_ / "fresh"));
    }
    MakeDir(caseDir_ / "folder.tpl");
    for (const char* name : {"nowhere.tpl", "folder.tpl"}) {
        const RunResult unreadable =
            RunLauncherWith(std::string("--run-dirs fresh --template ") + name);
        EXPECT_EQ(2, unreadable.exitCode) << name;
        EXPECT_NE(unreadable.err.find(std::string(name) + ": cannot read the template"),
                  std::string::npos)
            << unreadable.err;
        EXPECT_FALSE(fs::exists(caseDir_ / "fresh"));
    }
}

// A dry run prints each command line with its folder and makes nothing.
TEST_F(RunDirsTest, DryRunShowsTheFoldersAndMakesNothing) {
    WriteSweep();
    const auto before = Snapshot(caseDir_);
    const RunResult result = RunLauncherWith("--dry-run --run-dirs runs");
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(4u, lines.size()) << result.out;
    for (int seq = 1; seq <= 4; ++seq)
        EXPECT_EQ("velmor_tarsin.exe " + std::string(kValues[seq - 1]) + " 0 " +
                      std::to_string(seq - 5) + "\t" + RunFolder(Runs(), seq).string(),
                  lines[4 - seq]);
    EXPECT_EQ(before, Snapshot(caseDir_));
}

}  // namespace
