// The fault table on every platform: missing, unreadable and held files, solvers that fail
// or are missing, and slips in the wavelength list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FaultTableSupport.h"
#include "TextFile.h"

namespace {

using namespace launchertest;

// Runs the launcher against broken inputs, one FaultRow per fault, and leaves the judging to the
// fixture's Check. A row's setup starts from the sound sweep that Check has just written into the
// emptied case directory, so rows do not build on each other and can be reordered. The expected
// columns say how far a fault reaches: whether the runs still start, whether solver.inp is
// rewritten, and which exit code results. Objects that a setup captures by reference, such as the
// open control file or the oversized text, belong to the test body and must outlive its Check
// call.
const unsigned int kParameterFileMode = CFile::modeReadWrite | CFile::typeText;

void Remove(const char* name) { fs::remove(name); }
// The file has to go first, as no directory can be created under a name that a file still has.
void ReplaceByDirectory(const char* name) {
    fs::remove(name);
    fs::create_directory(name);
}
void WriteHere(const char* name, const std::string& content) { WriteFile(name, content); }

// The two runs take place and the exit code is 0 even when the control file gives no solver input
// path, but solver.inp must then stay untouched. The messages carry no line end, so several of
// them form one expected output line.
TEST_F(FaultTableTest, ControlFile) {
    const FaultRow rows[] = {
        {"missing",
         [] { Remove("velmor.ctr"); },
         {"File not found: {ctr}Read Error Read Error "},
         {},
         0,
         2},
        {"a directory in its place",
         [] { ReplaceByDirectory("velmor.ctr"); },
         {"Read Error {ctr}Read Error Read Error "},
         {},
         0,
         2},
        {"no quoted path on its first line",
         [] { WriteHere("velmor.ctr", "solver.inp\n"); },
         {"Read Error Read Error "},
         {"runmultiproc: {ctr}: its first line names no solver input file in single quotes; no "
          "wavelength is written"},
         0,
         2},
    };
    for (const FaultRow& row : rows) Check(row);
}

TEST_F(FaultTableTest, ControlFileHeldByASecondLauncher) {
    // The hold a second launcher in the same folder has while it prepares its jobs.
    std::unique_ptr<CTextFile> held;
    const FaultRow row{"held",
                       [&held] {
                           // The capture swallows whatever opening the file prints from the test's
                           // own process, and it is ended at once because gtest allows one stdout
                           // capture at a time.
                           testing::internal::CaptureStdout();
                           held = std::make_unique<CTextFile>("velmor.ctr", kParameterFileMode);
                           testing::internal::GetCapturedStdout();
                       },
                       {"Read Error {ctr}Read Error Read Error "},
                       {},
                       0,
                       2};
    Check(row);
    // Confirms that the file was really open during the run; otherwise the row would prove nothing
    // about a held file.
    ASSERT_TRUE(held && held->IsOpen());
}

// The short file has five lines, but one is empty and does not count, so four stored lines miss
// the minimum of 5.
TEST_F(FaultTableTest, SolverInputFile) {
    std::string overLimit;
    overLimit.reserve(2 * (TEXTFILE_MAX_LINES + 1));
    // The loop includes the limit itself and so makes one line too many: 655361 lines for a limit
    // of 655360, at two bytes each.
    for (int i = 0; i <= TEXTFILE_MAX_LINES; ++i) overLimit += "1\n";
    const FaultRow rows[] = {
        {"missing",
         [] { Remove("solver.inp"); },
         {"File not found: solver.inpFile not found: solver.inp"},
         {},
         0,
         2},
        {"fewer than five stored lines",
         [] { WriteHere("solver.inp", "1\n\n2\n3\n4 // four\n"); },
         {},
         {"runmultiproc: solver.inp: fewer than 5 lines; no wavelength is written into it"},
         0,
         2},
        {"beyond the line limit",
         [&overLimit] { WriteHere("solver.inp", overLimit); },
         {"File contains more than 655360 lines:", "File contains more than 655360 lines:"},
         {},
         0,
         2},
        {"a directory",
         [] { ReplaceByDirectory("solver.inp"); },
         {"Read Error solver.inpRead Error solver.inp"},
         {},
         0,
         2},
    };
    for (const FaultRow& row : rows) Check(row);
}

// A solver that ran and failed counts as a run, one that could not be started does not, hence 2
// and 0 runs under the same summary line. The launcher ends with 1, not with the solver's 3, and
// solver.inp has been rewritten in both cases. The reason after "cannot start" is left open by the
// '*'.
TEST_F(FaultTableTest, Solvers) {
    const FaultRow rows[] = {
        {"exits with 3",
         [] { SetEnv("VELMOR_STANDIN_EXIT", std::string("3")); },
         {"velmor_tarsin.exe 0.600000 0 -1: exit code 3",
          "velmor_tarsin.exe 0.500000 0 -2: exit code 3", "2 of 2 runs failed"},
         {},
         1,
         2,
         true},
        {"missing from PATH",
         [] { SetEnv("PATH", (fs::current_path() / "no-such-dir").string()); },
         {"cannot start velmor_tarsin.exe 0.600000 0 -1: *",
          "cannot start velmor_tarsin.exe 0.500000 0 -2: *", "2 of 2 runs failed"},
         {},
         1,
         0,
         true},
    };
    for (const FaultRow& row : rows) Check(row);
}

TEST_F(FaultTableTest, WavelengthList) {
    const FaultRow rows[] = {
        {"well formed, with CR LF line ends",
         [] { WriteHere("wavelengths.txt", "2\r\n0.5\r\n0.6\r\n"); },
         {},
         {},
         0,
         2,
         true},
        {"more values than the count",
         [] { WriteHere("wavelengths.txt", "2\n0.5 0.6 0.7 0.8\n"); },
         {},
         {"runmultiproc: wavelengths.txt: 2 more entries after the 2 values of the count are "
          "ignored"},
         0,
         2,
         true},
        {"a negative count",
         [] { WriteHere("wavelengths.txt", "-2\n0.5 0.6\n"); },
         {},
         {"runmultiproc: wavelengths.txt: negative count -2; nothing runs"},
         0,
         0},
        {"a count larger than the values",
         [] { WriteHere("wavelengths.txt", "3\n0.5 0.6\n"); },
         {},
         {"runmultiproc: wavelengths.txt: 2 values for a count of 3; the other 1 run at 0.0"},
         0,
         3,
         true},
        {"junk after some values",
         [] { WriteHere("wavelengths.txt", "2\n0.5 um 0.6\n"); },
         {},
         {"runmultiproc: wavelengths.txt: line 2: reading stopped at \"um\", which is not a "
          "number",
          "runmultiproc: wavelengths.txt: 1 value for a count of 2; the other 1 run at 0.0"},
         0,
         2,
         true},
        {"a decimal comma",
         [] { WriteHere("wavelengths.txt", "2\n0,5 0,6\n"); },
         {},
         {"runmultiproc: wavelengths.txt: line 2: \"0,5\" has a decimal comma and was read as 0; "
          "write 0.5",
          "runmultiproc: wavelengths.txt: 1 value for a count of 2; the other 1 run at 0.0"},
         0,
         2,
         true},
        {"a count of 2147483648",
         [] { WriteHere("wavelengths.txt", "2147483648\n0.5 0.6\n"); },
         {},
         {"runmultiproc: wavelengths.txt: no count at the start (found \"2147483648\"); "
          "nothing runs"},
         0,
         0},
        {"a count no memory holds",
         [] { WriteHere("wavelengths.txt", "2000000000\n0.5 0.6\n"); },
         {"Not enough memory for 2000000000 wavelengths of wavelengths.txt"},
         {},
         1,
         0},
        {"a byte-order mark in all three files",
         [] {
             // The mark stands in a literal of its own because a hex escape takes in every hex
             // digit that follows: a list starting with 2 in the same literal would turn \xBF into
             // \xBF2.
             WriteHere("wavelengths.txt", "\xEF\xBB\xBF" + std::string(kFaultWavelengths));
             WriteHere("velmor.ctr", "\xEF\xBB\xBF" + std::string(kFaultControl));
             WriteHere("solver.inp", "\xEF\xBB\xBF" + std::string(kFaultInput));
         },
         {},
         {},
         0,
         2,
         true},
    };
    for (const FaultRow& row : rows) Check(row);
}

}  // namespace
