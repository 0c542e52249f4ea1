// Several parameters per run: a sweep table (--sweep) or a grid (--grid), each parameter a
// placeholder and, with --line, a line of the solver input file; resuming by parameters. The
// real runmultiproc with the stand-in solver, on the real file system.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RunMultiProcTestSupport.h"
#include "support/WrittenText.h"

namespace {

using namespace launchertest;

const char* const kInputFile =
    "'case'              // line 1\n"
    "1.0                 // line 2: radius\n"
    "0.1 0.2             // line 3: coating, then a second value that stays\n"
    "7\n"
    "0.532   // wavelength in micrometres\n"
    "9 last line\n";

// The folder of run seq under runs.
fs::path RunFolder(const fs::path& runs, int seq) {
    std::string digits = std::to_string(seq);
    digits.insert(0, 6 - digits.size(), '0');
    return runs / digits.substr(0, 3) / digits;
}

class ParameterSweepTest : public LauncherCase {
protected:
    ParameterSweepTest() : fixedName_("VELMOR_STANDIN_RESULT_NAME", "result.txt") {
        Write("velmor.ctr", "'solver.inp'\n");
        Write("solver.inp", kInputFile);
    }
    fs::path Runs() const { return caseDir_ / runs_; }
    std::vector<std::string> InputOf(int seq) const {
        return Lines(ReadWholeFile(RunFolder(Runs(), seq) / "solver.inp"));
    }
    std::string CmdlineOf(int seq) const {
        return Field(Lines(ReadWholeFile(RunFolder(Runs(), seq) / "result.txt")), "cmdline")
            .value_or("<none>");
    }
    // The job log's Command column, line by line after the header.
    std::vector<std::string> LoggedCommands(const char* name) const {
        std::vector<std::string> commands;
        const std::vector<std::string> lines = Lines(Read(name));
        for (size_t i = 1; i < lines.size(); ++i) commands.push_back(LogColumns(lines[i]).back());
        return commands;
    }

    ScopedEnv fixedName_;  // a solver that writes the same file name in every run
    std::string runs_ = "runs";
};

// A table of three parameters, comma- or tab-separated: each run's values reach its command
// line and the lines of its own input file that --line names (from the first to the last),
// the wavelength its fifth line as always, and the rest of each line stays.
TEST_F(ParameterSweepTest, ATablesRowsReachTheCommandAndTheLinesOfEachRunsInputFile) {
    const struct {
        const char* name;
        const char* text;
    } tables[] = {
        {"sweep.csv", "wavelength,radius,label\n0.5,1.25,\"a, b\"\r\n0.75,2.5,c\n\n"},
        {"sweep.tsv", "wavelength\tradius\tlabel\n0.5\t1.25\ta, b\n0.75\t2.5\tc\n"},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        // A folder of runs per table: the one before may still be in use for a moment on
        // Windows after its runs have ended.
        runs_ = std::string("runs-") + table.name;
        Write(table.name, table.text);
        const RunResult result =
            RunLauncherWith(std::string("--sweep ") + table.name + " --run-dirs " + runs_ +
                            " --line 1=label --line 2=radius --line 6=radius -- "
                            "velmor_tarsin.exe {} 0 {index} r={radius} \"{label}\"");
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
        const char* const wavelengths[] = {"0.5", "0.75"};
        const char* const radii[] = {"1.25", "2.5"};
        const char* const labels[] = {"a, b", "c"};
        for (int seq = 1; seq <= 2; ++seq) {
            SCOPED_TRACE(seq);
            const std::vector<std::string> input = InputOf(seq);
            ASSERT_EQ(6u, input.size());
            EXPECT_EQ(std::string(labels[seq - 1]) + "              // line 1", input[0]);
            EXPECT_EQ(std::string(radii[seq - 1]) + "                 // line 2: radius", input[1]);
            EXPECT_EQ(Lines(kInputFile)[2], input[2]);
            EXPECT_EQ(std::string(wavelengths[seq - 1]) + "   // wavelength in micrometres",
                      input[4]);
            EXPECT_EQ(std::string(radii[seq - 1]) + " last line", input[5]);
            EXPECT_EQ(std::string("velmor_tarsin.exe ") + wavelengths[seq - 1] + " 0 " +
                          std::to_string(seq - 3) + " r=" + radii[seq - 1] + " " + labels[seq - 1],
                      CmdlineOf(seq));
        }
        // The sweep folder's own input file is only read.
        EXPECT_EQ(kInputFile, Read("solver.inp"));
    }
}

// Without folders of their own, --line rewrites the shared input file once per run before the
// first start, as the wavelength is rewritten: the last row's values stay.
TEST_F(ParameterSweepTest, WithoutRunFoldersTheSharedInputFileKeepsTheLastRowsValues) {
    Write("sweep.csv", "radius,wavelength\n1.5,0.5\n2.5,0.6\n");
    const RunResult result = RunLauncherWith("--sweep sweep.csv --line 2=radius");
    ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    const std::vector<std::string> input = Lines(Read("solver.inp"));
    ASSERT_EQ(6u, input.size());
    EXPECT_EQ("2.5                 // line 2: radius", input[1]);
    EXPECT_EQ("0.6   // wavelength in micrometres", input[4]);
}

// A grid's combinations in the order written, the last name varying fastest, or with --zip
// paired; the dry run shows each run's command line, folder and parameters and makes nothing.
TEST_F(ParameterSweepTest, AGridsCombinationsInOrderAndTheDryRunShowsTheirParameters) {
    const RunResult product = RunLauncherWith(
        "--dry-run --run-dirs runs --grid length=0.1:0.3:0.1 --grid "
        "wavelength=log:1e-3:1e-1:3 -- velmor_tarsin.exe {} 0 {length}");
    ASSERT_EQ(0, product.exitCode) << product.err;
    std::vector<std::string> lines = Lines(product.out);
    ASSERT_EQ(9u, lines.size()) << product.out;
    std::vector<std::string> expected;
    int seq = 0;
    for (const char* length : {"0.1", "0.2", "0.3"})
        for (const char* wavelength : {"0.001", "0.01", "0.1"})
            expected.push_back(std::string("velmor_tarsin.exe ") + wavelength + " 0 " + length +
                               "\t" + RunFolder(Runs(), ++seq).string() + "\tlength=" + length +
                               "\twavelength=" + wavelength);
    // Runs start last first.
    EXPECT_EQ(std::vector<std::string>(expected.rbegin(), expected.rend()), lines);
    EXPECT_FALSE(fs::exists(Runs()));

    const RunResult zipped = RunLauncherWith(
        "--dry-run --zip --grid wavelength=0.5,0.6 --grid mesh=coarse,fine -- velmor_tarsin.exe "
        "{} 0 {mesh}");
    ASSERT_EQ(0, zipped.exitCode) << zipped.err;
    EXPECT_EQ(
        (std::vector<std::string>{"velmor_tarsin.exe 0.6 0 fine\twavelength=0.6\tmesh=fine",
                                  "velmor_tarsin.exe 0.5 0 coarse\twavelength=0.5\tmesh=coarse"}),
        Lines(zipped.out));
    EXPECT_EQ(kInputFile, Read("solver.inp"));
}

// Rows added to a table later run on --resume, the earlier ones are skipped; a row whose
// values change is a new run, even where only its input file shows them: the job log's Command
// names such parameters before the command line.
TEST_F(ParameterSweepTest, ResumingRunsTheAddedRowsAndTheChangedOnes) {
    const std::string options =
        "-j 1 --sweep sweep.csv --run-dirs runs --line 2=radius --joblog j.log --resume -- "
        "velmor_tarsin.exe {wavelength} 0 {seq}";
    Write("sweep.csv", "wavelength,radius\n0.5,1\n0.6,2\n");
    ASSERT_EQ(0, RunLauncherWith(options).exitCode);
    EXPECT_EQ((std::vector<std::string>{"radius=2 velmor_tarsin.exe 0.6 0 2",
                                        "radius=1 velmor_tarsin.exe 0.5 0 1"}),
              LoggedCommands("j.log"));

    // Extended by a row: only the new one runs.
    Write("sweep.csv", "wavelength,radius\n0.5,1\n0.6,2\n0.7,3\n");
    const RunResult extended = RunLauncherWith(options);
    ASSERT_EQ(0, extended.exitCode) << extended.out << extended.err;
    EXPECT_NE(extended.err.find("2 of 3 runs are done already"), std::string::npos) << extended.err;
    std::vector<std::string> logged = LoggedCommands("j.log");
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ("radius=3 velmor_tarsin.exe 0.7 0 3", logged[2]);

    // The first row's radius changed: it alone runs again, and its folder holds the new value.
    Write("sweep.csv", "wavelength,radius\n0.5,1.5\n0.6,2\n0.7,3\n");
    ASSERT_EQ(0, RunLauncherWith(options).exitCode);
    logged = LoggedCommands("j.log");
    ASSERT_EQ(4u, logged.size());
    EXPECT_EQ("radius=1.5 velmor_tarsin.exe 0.5 0 1", logged[3]);
    EXPECT_EQ("1.5                 // line 2: radius", InputOf(1)[1]);
    EXPECT_TRUE(fs::exists(RunFolder(Runs(), 1).string() + ".try1"));
}

// What a named sweep cannot do is said before anything is touched: exit 2, no job log, no
// folder, the input file as it was.
TEST_F(ParameterSweepTest, WhatCannotWorkStopsTheSweepBeforeAnythingIsTouched) {
    Write("sweep.csv", "wavelength,radius\n0.5,1\n");
    Write("radius.csv", "radius\n1\n");
    Write("short.csv", "wavelength,radius\n0.5\n");
    const struct {
        const char* args;
        const char* message;
    } rows[] = {
        {"--sweep sweep.csv -- velmor_tarsin.exe {} 0 {length}", "unknown placeholder '{length}'"},
        {"--sweep radius.csv -- velmor_tarsin.exe {} 0 0",
         "'{}' stands for the wavelength, and the sweep has no 'wavelength' parameter"},
        {"--sweep radius.csv", "radius.csv: the solver takes each run's wavelength"},
        {"--sweep sweep.csv --line 7=radius", "--line 7=radius: solver.inp has 6 lines"},
        {"--sweep sweep.csv --line 2=length", "--line 2=length: sweep.csv has no parameter"},
        {"--sweep short.csv", "short.csv: line 2:"},
        {"--sweep missing.csv", "missing.csv"},
        {"--grid wavelength=0.1:0.3", "--grid wavelength=0.1:0.3: "},
        {"--sweep sweep.csv --run-dirs runs --template case.tpl", "case.tpl: line 1: unknown"},
    };
    Write("case.tpl", "{length}\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const RunResult result = RunLauncherWith(std::string(row.args) + " --joblog j.log");
        EXPECT_EQ(2, result.exitCode) << result.out << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(caseDir_ / "j.log"));
        EXPECT_FALSE(fs::exists(Runs()));
        EXPECT_FALSE(fs::exists(caseDir_ / "result.txt"));
        EXPECT_EQ(kInputFile, Read("solver.inp"));
    }
}

// A column that goes into no placeholder and no line only labels the runs: said, and the runs
// run.
TEST_F(ParameterSweepTest, AColumnThatGoesNowhereIsNoted) {
    Write("sweep.csv", "wavelength,note\n0.5,first\n");
    const RunResult result = RunLauncherWith("--sweep sweep.csv");
    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_NE(result.err.find("sweep.csv: 'note' goes into no placeholder and no line"),
              std::string::npos)
        << result.err;
    // The fixed solver takes the table's wavelength as the table gives it.
    EXPECT_EQ("velmor_tarsin.exe 0.5 0 -1", Field(Lines(Read("result.txt")), "cmdline"));
}

// The results table read back: a row per line after the header, each cell by its column.
std::vector<std::map<std::string, std::string>> ResultRows(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return rows;
    auto Split = [](const std::string& line) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        return cells;
    };
    const std::vector<std::string> header = Split(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = Split(lines[i]);
        EXPECT_EQ(header.size(), cells.size()) << lines[i];
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < header.size() && c < cells.size(); ++c) row[header[c]] = cells[c];
        rows.push_back(row);
    }
    return rows;
}

bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    size_t used = 0;
    try {
        std::stod(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size();
}

// One row per run, for its last try, in the columns the header names: every way a run ends,
// the solver's own values from a file of its folder by a regular expression's groups, and a
// resumed sweep's rows after the earlier ones.
TEST_F(ParameterSweepTest, TheResultsTableHasARowForEveryRunHoweverItEnded) {
    Write("sweep.csv",
          "prog,wavelength\n"
          "velmor_tarsin.exe,0.5\n"     // succeeds
          "velmor_tarsin.exe,0.6\n"     // exit code 3
          "velmor_tarsin.exe,0.7\n"     // ends by a signal
          "velmor_tarsin.exe,0.8\n"     // runs past its time
          "no_such_solver.exe,0.9\n");  // cannot start
    const ScopedEnv plan("VELMOR_STANDIN_PLAN", "0.6=exit:3;0.7=signal:9;0.8=ms:60000");
    const std::string options =
        "--sweep sweep.csv --run-dirs runs --timeout 3 --joblog j.log --results results.tsv "
        "--collect-file result.txt --collect-regex \"^cmdline: [^ ]+ ([^ ]+) 0 ([^ ]+)$\" "
        "--collect-names wl,index -- {prog} {} 0 {index}";
    const RunResult result = RunLauncherWith(options);
    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    const std::string text = Read("results.tsv");
    ASSERT_EQ(
        "Seq\tprog\twavelength\tExitval\tSignal\tHost\tJobRuntime\tMaxRSS_KiB\tCPU_s\tFolder"
        "\twl\tindex",
        Lines(text).at(0));
    std::map<std::string, std::map<std::string, std::string>> bySeq;
    for (const auto& row : ResultRows(text)) bySeq[row.at("Seq")] = row;
    ASSERT_EQ(5u, bySeq.size()) << text;
#ifdef _WIN32
    const std::string signalExit = std::to_string(0xC0000005u), signalCell = "0";
    const std::string timeoutExit, timeoutSignal;
#else
    const std::string signalExit = "137", signalCell = "9";
    const std::string timeoutExit = "143", timeoutSignal = "15";
#endif
    // A signal's end, as the job log has it: 128 + N on POSIX, the status on Windows, where a
    // run past its time is ended with an exit code of the launcher's.
    const struct {
        const char* seq;
        std::string exitval, signal;  // empty: not compared
        bool ran;
    } expected[] = {
        {"1", "0", "0", true},
        {"2", "3", "0", true},
        {"3", signalExit, signalCell, true},
        {"4", timeoutExit, timeoutSignal, true},
        {"5", "-1", "0", false},
    };
    for (const auto& want : expected) {
        SCOPED_TRACE(std::string("run ") + want.seq);
        const auto& row = bySeq[want.seq];
        if (!want.exitval.empty()) {
            EXPECT_EQ(want.exitval, row.at("Exitval"));
        }
        if (want.seq != std::string("1")) {
            EXPECT_NE("0", row.at("Exitval"));
        }
        if (!want.signal.empty()) {
            EXPECT_EQ(want.signal, row.at("Signal"));
        }
        EXPECT_FALSE(row.at("Host").empty());
        EXPECT_EQ(RunFolder(Runs(), std::stoi(want.seq)).string(), row.at("Folder"));
        // A run that ran has its time, memory and CPU; one that never ran has none.
        for (const char* column : {"JobRuntime", "MaxRSS_KiB", "CPU_s"})
            EXPECT_EQ(want.ran, IsNumber(row.at(column))) << column << ": " << row.at(column);
    }
    // The values the runs that got to write their result reported themselves.
    EXPECT_EQ("0.5", bySeq["1"].at("wl"));
    EXPECT_EQ("-5", bySeq["1"].at("index"));
    EXPECT_EQ("0.6", bySeq["2"].at("wl"));
    EXPECT_EQ("", bySeq["5"].at("wl"));
    // The run whose time was up wrote no result: said, and its row is there all the same.
    EXPECT_NE(result.err.find("results.tsv: run 4: no values: result.txt does not exist"),
              std::string::npos)
        << result.err;

    // Resumed, the failed runs run again and their rows follow the earlier ones.
    const ScopedEnv fixed("VELMOR_STANDIN_PLAN", std::nullopt);
    Write("sweep.csv",
          "prog,wavelength\nvelmor_tarsin.exe,0.5\nvelmor_tarsin.exe,0.6\nvelmor_tarsin.exe,0.7\n"
          "velmor_tarsin.exe,0.8\nvelmor_tarsin.exe,0.9\n");
    const RunResult resumed = RunLauncherWith("--resume-failed " + options);
    ASSERT_EQ(0, resumed.exitCode) << resumed.out << resumed.err;
    const auto rows = ResultRows(Read("results.tsv"));
    ASSERT_EQ(9u, rows.size()) << resumed.out << resumed.err;
    EXPECT_EQ(text, Read("results.tsv").substr(0, text.size()));
    for (size_t i = 5; i < rows.size(); ++i) EXPECT_EQ("0", rows[i].at("Exitval"));
}

// A run's peak resident memory and CPU seconds: on Linux at least what it used (a run that
// holds 200 MiB and spins a second of its own CPU time); on Windows numbers, whatever the job
// accounting there gives.
TEST_F(ParameterSweepTest, TheResultsTableHoldsARunsPeakMemoryAndCpuTime) {
    const ScopedEnv memory("VELMOR_STANDIN_ALLOC_MB", "200");
    const ScopedEnv spin("VELMOR_STANDIN_SPIN_MS", "1000");
    const RunResult result = RunLauncherWith(
        "--grid wavelength=0.5 --output-dir out --results results.tsv --collect -- "
        "velmor_tarsin.exe {} 0 {index}");
    ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    const auto rows = ResultRows(Read("results.tsv"));
    ASSERT_EQ(1u, rows.size());
    const auto& row = rows[0];
    ASSERT_TRUE(IsNumber(row.at("MaxRSS_KiB"))) << row.at("MaxRSS_KiB");
    ASSERT_TRUE(IsNumber(row.at("CPU_s"))) << row.at("CPU_s");
#ifndef _WIN32
    EXPECT_GE(std::stoll(row.at("MaxRSS_KiB")), 200 * 1024);
    EXPECT_GE(std::stod(row.at("CPU_s")), 0.9);
#endif
    // --collect: the words of the last line of its output, here the stand-in's "done" line.
    EXPECT_EQ("velmor_tarsin.exe:", row.at("out1"));
    EXPECT_EQ("wavelength", row.at("out2"));
    EXPECT_EQ("0.5", row.at("out3"));
}

}  // namespace
