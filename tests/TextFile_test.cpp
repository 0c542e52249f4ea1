// CTextFile line store: loading and cleaning, the line operations, the write-back, and
// the messages for file and memory failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "RewriteCases.h"
#include "TempDir.h"
#include "TextFile.h"
#include "WrittenText.h"

namespace {

const unsigned int kOpenFlags = CFile::modeReadWrite | CFile::typeText;  // 0x4002
// Opening with modeCreate skips loading: the store starts empty and the old content of the file
// goes, even when no line is added before the destruction.
const unsigned int kCreateFlags = kOpenFlags | CFile::modeCreate;        // 0x5002

using Lines = std::vector<std::string>;

/// Gives the tests a view of the store's state that the public operations do not show.
class InspectableTextFile : public CTextFile {
public:
    using CTextFile::CTextFile;
    // Index of the marked line, or -1 for none. It is a position and not tied to a text, so after
    // a deletion it can name another line or lie past the last one.
    int MarkedLine() const { return m_nMarkedLine; }
    // Stays 0 after a load, even when cleaning dropped or trimmed lines. A successful set, append
    // or delete makes it 1, and WriteBack returns it to 0.
    int Modified() const { return m_bModified; }
    // Goes through GetLine, so it also works once the file is closed. A failed read is reported
    // with its index, but the loop goes on.
    Lines AllLines() const {
        Lines lines;
        CString line;
        for (int i = 0; i < GetLineCount(); ++i) {
            EXPECT_EQ(1, GetLine(i, line)) << i;
            lines.push_back(line.str());
        }
        return lines;
    }
};

/// What a block of code printed on standard output.
template <class F>
std::string StdoutOf(F&& f) {
    // GoogleTest allows one stdout capture at a time, so calls must not be nested. Objects created
    // inside f are destroyed before the capture ends, which is why messages from a destructor
    // count as output too.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::string Repeat(char ch, int n) { return std::string(static_cast<size_t>(n), ch); }
// Where char is signed, this byte is -51 and not 205; the cast gives Repeat and the string
// comparisons the same char value.
const char kCD = static_cast<char>(0xCD);
// Kept as a string of its own so that following text cannot run into the last hex escape: in one
// literal, a "b" after \xBF would be read as another hex digit.
const std::string kBom = "\xEF\xBB\xBF";

// GoogleTest builds a new fixture for each test, so the tests can share the name params.txt. Rows
// inside one test do share the file, and each row has to write its input again.
class TextFileTest : public ::testing::Test {
protected:
    // Returns the full path as a string. Callers keep it in a variable because the store's
    // constructor takes a plain character pointer into it.
    std::string Write(const std::string& content, const std::string& name = "params.txt") {
        WriteWholeFile(m_dir / name, content);
        return m_dir.File(name);
    }
    // Called only after the object on the file is closed or destroyed: the write-back may happen
    // as late as the destructor, and a held file cannot be opened on Windows.
    std::string Read(const std::string& name = "params.txt") { return ReadWholeFile(m_dir / name); }

    TempDir m_dir;
};

// ---- Loading and write-back, as data: the file as written, what loading stores, and
// ---- the file after a write-back.

struct RewriteCase {
    const char* name;
    std::string input;
    // The text as stored: leading blanks and a final dollar are gone, and the dollar survives only
    // as nMarkedLine.
    Lines lines;
    // Zero-based among the stored lines, not the lines of the input, or -1. In "a\n  $\nb\n" the
    // mark is 1; a dropped blank line before it would not have counted.
    int nMarkedLine;
    std::string rewritten;  // after SetLine(0, <line 0>) and destruction
};

// The rows pin the order of the cleaning steps. The end mark is looked for in the raw line, at its
// first or second character; then leading spaces and tabs go; then an empty line is dropped; last,
// a final dollar is taken off. So "  $" becomes "$", is not empty, and is stored as an empty
// marked line, while "  " vanishes. One blank before nine 0xCD still ends the file; with two, the
// run starts too late and the trimmed line is stored as text.
const RewriteCase kRewriteCases[] = {
    {"blank lines and leading blanks and tabs go", "a\n\n   \n\tb\n", {"a", "b"}, -1, "a\nb\n"},
    {"trailing blanks stay", "  x  \n", {"x  "}, -1, "x  \n"},
    {"only spaces and tabs are leading blanks", "\vx\n \f y\n", {"\vx", "\f y"}, -1, "\vx\n\f y\n"},
    {"a final dollar marks the line", "v $\nw\n", {"v ", "w"}, 0, "v $\nw\n"},
    {"a dollar before a blank is no mark", "v$ \n", {"v$ "}, -1, "v$ \n"},
    {"a dollar inside is text", "a$b\n", {"a$b"}, -1, "a$b\n"},
    {"a dollar-only line is an empty marked line", "a\n  $\nb\n", {"a", "", "b"}, 1, "a\n$\nb\n"},
    {"the last of several marks wins",
     "l0\nl1\nl2\nl3$\nl4\nl5\nl6\nl7$\nl8\n",
     {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"},
     7,
     "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7$\nl8\n"},
    {"any first character and nine 0xCD end the file",
     "a\nx" + Repeat(kCD, 9) + "\nb\n",
     {"a"},
     -1,
     "a\n"},
    {"a longer end-mark line ends the file",
     "a\n#" + Repeat(kCD, 12) + "tail\nb$\n",
     {"a"},
     -1,
     "a\n"},
    {"exactly nine 0xCD end the file", "a\n" + Repeat(kCD, 9) + "\nb\n", {"a"}, -1, "a\n"},
    {"the end mark is tested before trimming", "a\n " + Repeat(kCD, 9) + "\nb\n", {"a"}, -1, "a\n"},
    {"eight 0xCD are no end mark",
     "a\n" + Repeat(kCD, 8) + "\nb\n",
     {"a", Repeat(kCD, 8), "b"},
     -1,
     "a\n" + Repeat(kCD, 8) + "\nb\n"},
    {"two blanks and nine 0xCD are no end mark",
     "a\n  " + Repeat(kCD, 9) + "\nb\n",
     {"a", Repeat(kCD, 9), "b"},
     -1,
     "a\n" + Repeat(kCD, 9) + "\nb\n"},
    {"blank lines before the end mark do not matter",
     "\n\na\n\n" + Repeat(kCD, 10) + "\n",
     {"a"},
     -1,
     "a\n"},
    {"CR LF line ends", "a\r\n  b$\r\nx" + Repeat(kCD, 9) + "\r\nc\r\n", {"a", "b"}, 1, "a\nb$\n"},
    {"zero bytes are text",
     std::string("x\0y\n", 4),
     {std::string("x\0y", 3)},
     -1,
     std::string("x\0y\n", 4)},
    {"a CR not before LF is text", "a\rb\n", {"a\rb"}, -1, "a\rb\n"},
    {"a last line without line end", "a\nb", {"a", "b"}, -1, "a\nb\n"},
    {"an empty file", "", {}, -1, ""},
    {"only blank lines", "\n \n\t\n", {}, -1, ""},
    {"an end mark first", Repeat(kCD, 10) + "x\na\n", {}, -1, ""},
    // A UTF-8 byte-order mark at the very start is no text, and a rewrite keeps it.
    {"a byte-order mark",
     kBom + "'case.inp'\n2\n",
     {"'case.inp'", "2"},
     -1,
     kBom + "'case.inp'\n2\n"},
    {"a byte-order mark before blanks", kBom + "\n  \t x$\n", {"x"}, 0, kBom + "x$\n"},
    {"a byte-order mark before an end mark", kBom + Repeat(kCD, 9) + "\na\n", {}, -1, ""},
    {"only the first byte-order mark", kBom + kBom + "x\n", {kBom + "x"}, -1, kBom + kBom + "x\n"},
    {"a byte-order mark later is text",
     "a\n" + kBom + "b\n",
     {"a", kBom + "b"},
     -1,
     "a\n" + kBom + "b\n"},
    {"part of a byte-order mark is text", "\xEF\xBBx\n", {"\xEF\xBBx"}, -1, "\xEF\xBBx\n"},
    {"only a byte-order mark", kBom, {}, -1, ""},
};

// Each case is loaded and destroyed without a change. What the file holds afterwards is compared
// with the raw input, not the cleaned form.
TEST_F(TextFileTest, LoadCleansLinesAndAnUnchangedFileStaysByteForByte) {
    for (const RewriteCase& c : kRewriteCases) {
        const std::string path = Write(c.input);
        std::string output = StdoutOf([&] {
            InspectableTextFile file(path.c_str(), kOpenFlags);
            EXPECT_EQ(c.lines, file.AllLines()) << c.name;
            EXPECT_EQ(static_cast<int>(c.lines.size()), file.GetLineCount()) << c.name;
            EXPECT_EQ(c.nMarkedLine, file.MarkedLine()) << c.name;
            // Dropping blanks and marks while loading must not count as a change, or merely
            // opening a file would rewrite it on destruction.
            EXPECT_EQ(0, file.Modified()) << c.name;
            EXPECT_TRUE(file.IsOpen()) << c.name;
        });
        EXPECT_EQ("", output) << c.name;
        EXPECT_EQ(c.input, Read()) << c.name << ": an unchanged file was touched";
    }
}

TEST_F(TextFileTest, OneChangeRewritesTheWholeFileInCleanedForm) {
    for (const RewriteCase& c : kRewriteCases) {
        // Without a stored line, SetLine(0, ...) would be out of range and return 0, leaving the
        // file unmodified.
        if (c.lines.empty()) continue;  // nothing to change
        const std::string path = Write(c.input);
        std::string output = StdoutOf([&] {
            InspectableTextFile file(path.c_str(), kOpenFlags);
            CString first;
            file.GetLine(0, first);
            // Setting a line to the text it already has still counts as a change. That triggers
            // the write-back without altering the content, so the result shows the cleaned form
            // alone.
            EXPECT_EQ(1, file.SetLine(0, first)) << c.name;
        });
        EXPECT_EQ("", output) << c.name;
        // Most rewrites are shorter than the input: the file must be cut after them.
        EXPECT_EQ(AsWritten(c.rewritten), Read()) << c.name;
    }
}

// ---- The line operations.

TEST_F(TextFileTest, OutOfRangeIndexesChangeNothing) {
    // The blanks, the empty line and the mark make any rewrite visible: the cleaned form would be
    // "a\nb$\nc\n". Three lines are stored, so 3 is the first index past the end.
    const std::string input = "  a\nb$\n\nc\n";
    const std::string path = Write(input);
    {
        InspectableTextFile file(path.c_str(), kOpenFlags);
        // The two extreme values catch range checks that wrap around when they add to or subtract
        // from the index.
        for (int nIndex : {-1, 3, INT_MIN, INT_MAX}) {
            // Starts with text so that the test sees GetLine clear the caller's string on failure
            // and not just leave it alone.
            CString line("junk");
            EXPECT_EQ(0, file.GetLine(nIndex, line)) << nIndex;
            EXPECT_TRUE(line.IsEmpty()) << nIndex << ": " << line.str();
            EXPECT_EQ(0, file.SetLine(nIndex, "x")) << nIndex;
            file.DeleteLine(nIndex);
        }
        // Also the check on DeleteLine, whose effect shows only in the lines and the modified
        // flag.
        EXPECT_EQ((Lines{"a", "b", "c"}), file.AllLines());
        EXPECT_EQ(0, file.Modified());
    }
    EXPECT_EQ(input, Read());
}

TEST_F(TextFileTest, DeleteLineMovesLaterLinesButNotTheMark) {
    struct Row {
        std::string input;
        int nIndex;
        std::string rewritten;
    } rows[] = {
        {"a\nb\nc\n", 1, "a\nc\n"},
        {"a\nb$\nc\n", 0, "b\nc$\n"},  // the mark stays on index 1
        {"a\nb\nc$\n", 2, "a\nb\n"},   // the marked last line goes, and the mark with it
        {"a\n", 0, ""},
    };
    for (const Row& row : rows) {
        const std::string path = Write(row.input);
        {
            InspectableTextFile file(path.c_str(), kOpenFlags);
            // Taken before the deletion, since the rows have different marks: -1, 1, 2 and -1.
            const int nMarked = file.MarkedLine();
            file.DeleteLine(row.nIndex);
            EXPECT_EQ(1, file.Modified()) << row.input;
            // In the third row the mark stays 2 although only indexes 0 and 1 remain, so the
            // write-back puts a dollar on no line.
            EXPECT_EQ(nMarked, file.MarkedLine()) << row.input;
        }
        EXPECT_EQ(AsWritten(row.rewritten), Read()) << row.input;
    }
}

TEST_F(TextFileTest, SetAndAppendStoreTextExactlyAsGiven) {
    const std::string path = Write("first\nsecond\n");
    {
        InspectableTextFile file(path.c_str(), kOpenFlags);
        EXPECT_EQ(1, file.SetLine(0, "  lead"));
        // One call stores one line, line feed included. The dollar is plain text here and sets no
        // mark until the file is loaded again.
        EXPECT_EQ(1, file.AppendLine("two\nlines$"));
        // Loading drops empty lines, but AppendLine accepts one and the write-back keeps it as an
        // empty line in the file.
        EXPECT_EQ(1, file.AppendLine(""));
        EXPECT_EQ(1, file.AppendLine("last"));
        EXPECT_EQ((Lines{"  lead", "second", "two\nlines$", "", "last"}), file.AllLines());
        EXPECT_EQ(1, file.Modified());
    }
    EXPECT_EQ(AsWritten("  lead\nsecond\ntwo\nlines$\n\nlast\n"), Read());
    // The next load cleans what was stored verbatim.
    InspectableTextFile again(path.c_str(), kOpenFlags);
    EXPECT_EQ((Lines{"lead", "second", "two", "lines", "last"}), again.AllLines());
    // The stored line "two\nlines$" comes back as two lines and the empty one is dropped, so
    // "lines" is at index 3 behind "lead", "second" and "two", and its dollar is now a mark.
    EXPECT_EQ(3, again.MarkedLine());
}

TEST_F(TextFileTest, DestroyingThroughABasePointerStillWritesBack) {
    const std::string path = Write("a\nb\n");
    // Held as the base class on purpose: the write-back runs in the derived destructor, which is
    // reached from here only if CFile's destructor is virtual.
    std::unique_ptr<CFile> file(new CTextFile(path.c_str(), kOpenFlags));
    static_cast<CTextFile*>(file.get())->SetLine(1, "c");
    file.reset();
    EXPECT_EQ(AsWritten("a\nc\n"), Read());
}

TEST_F(TextFileTest, CloseBeforeDestructionDropsAllChanges) {
    const std::string input = "\ta\n\nb$\n";
    const std::string path = Write(input);
    {
        InspectableTextFile file(path.c_str(), kOpenFlags);
        file.SetLine(0, "changed");
        file.AppendLine("added");
        // Removes "b", the marked line. "added" moves up to index 1, which gives the two lines
        // expected below.
        file.DeleteLine(1);
        // Closing is how a caller gives up changes: the destructor then has no open file to write
        // to, although the store is still modified.
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ((Lines{"changed", "added"}), file.AllLines()) << "the store stays usable";
    }
    EXPECT_EQ(input, Read());
}

// ---- Staged write-backs: each goes beside the file; WriteBack or the destruction puts the
// ---- last in place.

/// What the file system says of the file's size, without opening it (a held file cannot be
/// opened on Windows).
std::uintmax_t SizeUnderName(const std::string& path) { return std::filesystem::file_size(path); }

TEST_F(TextFileTest, AStagedContentReachesTheNameOnlyThroughWriteBackOrTheDestruction) {
    const std::string input = "first\nsecond\n";
    struct Row {
        const char* name;
        // Each row decides when to stage. It gets the staging as a callback, so that every stage
        // also checks that the named file has not changed yet.
        std::function<void(InspectableTextFile&, const std::function<void()>&)> steps;
        std::string after;  // the file's bytes after the destruction
    } rows[] = {
        {"the destruction puts the last staged content in place, cut to its length",
         [](InspectableTextFile& file, const std::function<void()>& stage) {
             // The first staged content is longer than the second. If the second were laid over
             // the first without cutting, the end of the long one would stay in the file.
             file.SetLine(0, "a first line longer than before");
             stage();
             file.SetLine(0, "x");
             stage();
         },
         AsWritten("x\nsecond\n")},
        {"WriteBack puts it in place, and the destruction writes nothing more",
         [&](InspectableTextFile& file, const std::function<void()>& stage) {
             file.SetLine(0, "staged");
             stage();
             EXPECT_EQ(1, file.WriteBack());
             // Checked by size because the object still holds the file. This shows the content is
             // in place before the destruction.
             EXPECT_EQ(AsWritten("staged\nsecond\n").size(),
                       SizeUnderName(file.GetFilePath().str()));
             EXPECT_EQ(0, file.Modified());
             EXPECT_EQ(1, file.WriteBack()) << "nothing is left to write";
         },
         AsWritten("staged\nsecond\n")},
        {"a change after the last stage is written by WriteBack",
         [](InspectableTextFile& file, const std::function<void()>& stage) {
             file.SetLine(0, "staged");
             stage();
             // The staged content is now out of date. WriteBack has to write the store as it
             // stands and not merely move the staged file into place.
             file.SetLine(1, "changed since");
             EXPECT_EQ(1, file.WriteBack());
         },
         AsWritten("staged\nchanged since\n")},
        {"staging an unchanged store writes nothing",
         [](InspectableTextFile& file, const std::function<void()>&) {
             // With nothing modified, staging succeeds without making a file; the directory check
             // after the row would find one.
             EXPECT_EQ(1, file.StageWriteBack());
         },
         input},
        {"Close drops the staged content",
         [](InspectableTextFile& file, const std::function<void()>& stage) {
             file.SetLine(0, "dropped");
             stage();
             file.Close();
         },
         input},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Write(input);
        const std::string output = StdoutOf([&] {
            InspectableTextFile file(path.c_str(), kOpenFlags);
            const auto stage = [&] {
                EXPECT_EQ(1, file.StageWriteBack());
                // The size is enough to tell the contents apart: the input has 13 bytes, while
                // "staged\nsecond\n" has 14 with one-byte line ends.
                EXPECT_EQ(input.size(), SizeUnderName(path)) << "a staged content took the name";
            };
            row.steps(file, stage);
        });
        EXPECT_EQ("", output);
        EXPECT_EQ(row.after, Read());
        // Covers the dropped content as well: Close must remove the staged file, not just forget
        // it.
        EXPECT_EQ(std::set<std::string>{"params.txt"}, rewritetest::Names(m_dir.path()))
            << "a file was left beside the parameter file";
    }
}

// What a write-back ended outright leaves beside "params.txt": the backend's own names.
#ifdef _WIN32
const char* const kLeftoverNames[] = {".params.txt.new-0123abcd", ".params.txt.new-89abcdef"};
#else
// These must match the pattern the write-back looks for: six letters or digits after "new-" here,
// eight hex digits on Windows. The test below appends "7" to the first name to get one that is too
// long.
const char* const kLeftoverNames[] = {".params.txt.new-Ab3dE9", ".params.txt.new-x7Y2q1"};
#endif

TEST_F(TextFileTest, AWriteBackRemovesWhatEarlierOnesLeftBesideTheFileOnceAnHourOld) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const std::string path = Write("a\nb\n");
    struct Beside {
        std::string name;
        std::filesystem::file_time_type::duration age;
        // Whether the file must survive the write-back. Only a name of the right form that is also
        // old enough may go.
        bool bStays;
    } const beside[] = {
        {kLeftoverNames[0], hours(2), false},
        // Younger: a writer on another node of a shared file system may be at work on it.
        {kLeftoverNames[1], minutes(1), true},
        // Another file's, and names the backend never makes.
        {".other.txt.new-0123ab", hours(2), true},
        {".params.txt.old-0123ab", hours(2), true},
        {"params.txt.new-0123ab", hours(2), true},
        {std::string(kLeftoverNames[0]) + "7", hours(2), true},
    };
    // File times have their own clock in the standard library, so the ages are subtracted from
    // that clock's time and not the system clock's.
    const auto now = std::filesystem::file_time_type::clock::now();
    std::set<std::string> expected{"params.txt"};
    for (const Beside& b : beside) {
        WriteWholeFile(m_dir / b.name, "left\n");
        // Has to follow the writing, which would set the time back to the present.
        std::filesystem::last_write_time(m_dir / b.name, now - b.age);
        if (b.bStays) expected.insert(b.name);
    }
    EXPECT_EQ("", StdoutOf([&] {
                  CTextFile file(path.c_str(), kOpenFlags);
                  file.SetLine(0, "c");
              }));
    EXPECT_EQ(AsWritten("c\nb\n"), Read());
    // Comparing the whole set finds both a leftover that stayed and a foreign file that was
    // removed, and shows that this write-back left no file of its own.
    EXPECT_EQ(expected, rewritetest::Names(m_dir.path()));
}

// ---- Create flag.

TEST_F(TextFileTest, CreateLoadsNothingAndWritesOnlyWhatWasAdded) {
    const std::string path = Write("old$\nlines\n");
    std::string output = StdoutOf([&] {
        // The file holds two lines and a mark at this point; none of them may reach the store.
        InspectableTextFile file(path.c_str(), kCreateFlags);
        EXPECT_EQ(0, file.GetLineCount());
        EXPECT_EQ(-1, file.MarkedLine());
        file.AppendLine("x");
        file.AppendLine("  y");
    });
    EXPECT_EQ("", output);
    EXPECT_EQ(AsWritten("x\n  y\n"), Read());

    // A new name and no added line: the create flag alone must produce the file, and the
    // destruction leaves it empty.
    const std::string fresh = m_dir.File("fresh.txt");
    { CTextFile file(fresh.c_str(), kCreateFlags); }
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ("", Read("fresh.txt"));
}

// ---- Failures and their messages.

TEST_F(TextFileTest, MissingFileReportsAndNeverCreatesTheFile) {
    const std::string path = m_dir.File("missing.txt");
    std::string output = StdoutOf([&] {
        InspectableTextFile file(path.c_str(), kOpenFlags);
        EXPECT_EQ(0, file.GetLineCount());
        CString line("junk");
        EXPECT_EQ(0, file.GetLine(0, line));
        EXPECT_TRUE(line.IsEmpty());
        // The store works without a file. The line makes it modified, so the destruction has
        // something to write and must still not create the file.
        EXPECT_EQ(1, file.AppendLine("x"));
        EXPECT_EQ(1, file.Modified());
    });
    // The exact comparison also shows that the message comes once, without a line end, and that
    // the destructor adds nothing.
    EXPECT_EQ("File not found: " + path, output);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TextFileTest, OtherOpenFailuresReportReadError) {
    // Only "dir" is created. A missing file in an existing directory is "File not found", but a
    // missing directory on the way to it counts as a read error.
    std::filesystem::create_directory(m_dir / "dir");
    // A directory, and a file in a directory that does not exist (a bad path).
    for (const std::string& path : {m_dir.File("dir"), m_dir.File("missing/x.txt")}) {
        std::string output = StdoutOf([&] {
            InspectableTextFile file(path.c_str(), kOpenFlags);
            EXPECT_EQ(0, file.GetLineCount());
            EXPECT_FALSE(file.IsOpen());
        });
        EXPECT_EQ("Read Error " + path, output);
    }
}

TEST_F(TextFileTest, ASecondObjectOnAnOpenFileIsRefused) {
    const std::string path = Write("a\nb\n");
    // On the heap so that it can be destroyed before the file is read and opened a third time.
    auto first = std::make_unique<InspectableTextFile>(path.c_str(), kOpenFlags);
    // The create flag is the harder case: the refusal has to come before the file is emptied.
    for (unsigned int nFlags : {kOpenFlags, kCreateFlags}) {
        std::string output = StdoutOf([&] {
            InspectableTextFile second(path.c_str(), nFlags);
            EXPECT_EQ(0, second.GetLineCount());
            EXPECT_FALSE(second.IsOpen());
            // Gives the refused object a change, so its destruction would write if it did not
            // respect the refusal.
            second.AppendLine("from the second");
        });
        EXPECT_EQ("Read Error " + path, output) << "flags " << nFlags;
    }
    first.reset();  // unchanged: whatever the file holds now, the refused objects left
    EXPECT_EQ("a\nb\n", Read()) << "a refused object wrote or truncated the file";
    InspectableTextFile third(path.c_str(), kOpenFlags);
    EXPECT_TRUE(third.IsOpen()) << "the hold ends with the first object";
}

TEST_F(TextFileTest, MemoryFailureWhileLoadingKeepsThePartAndNeverWritesBack) {
    const std::string input = "l1\nl2\n\nl3\nl4\nl5\n";
    const std::string path = Write(input);
    std::string output = StdoutOf([&] {
        // Declared before the store so that it is active during the constructor. Only the third
        // allocation fails; the AppendLine below succeeds while this object still exists.
        classlib::CAllocationFailure fail(3);  // the third stored line
        InspectableTextFile file(path.c_str(), kOpenFlags);
        EXPECT_EQ((Lines{"l1", "l2"}), file.AllLines());
        // The file stays open and the store gets modified, which would normally lead to a
        // write-back. The failed load alone has to prevent it, or l3 to l5 would be lost.
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(1, file.SetLine(0, "changed"));
        EXPECT_EQ(1, file.AppendLine("added"));
    });
    EXPECT_EQ("Not enough memory!", output);
    EXPECT_EQ(input, Read()) << "a partial store replaced the file";
}

TEST_F(TextFileTest, AppendLineOutOfMemoryLeavesTheStoreUnchanged) {
    const std::string input = "a\nb\n";
    const std::string path = Write(input);
    std::string output = StdoutOf([&] {
        InspectableTextFile file(path.c_str(), kOpenFlags);
        {
            // Set up after the load, so the count starts with AppendLine's own allocation. The
            // inner block ends the failure before the lines are read back.
            classlib::CAllocationFailure fail(1);
            EXPECT_EQ(0, file.AppendLine("c"));
        }
        EXPECT_EQ((Lines{"a", "b"}), file.AllLines());
        // A failed append must not set the flag, or the destruction would rewrite an unchanged
        // file.
        EXPECT_EQ(0, file.Modified());
    });
    EXPECT_EQ("Not enough memory!", output);
    EXPECT_EQ(input, Read());
}

// The lines share their characters with the store's; they must stay whole when the store
// changes and goes, also after a load that ran out of memory part way.
TEST_F(TextFileTest, LinesTakenFromTheStoreOutliveItAlsoAfterAMemoryFailure) {
    const int nLines = 3000;  // several of the loader's blocks
    std::string input;
    for (int i = 0; i < nLines; ++i) input += "  line " + std::to_string(i) + "\n";
    const std::string path = Write(input);
    for (int nNth : {0, 1, 2, nLines / 2, nLines}) {  // 0: no failure
        // Declared outside the lambda so that the strings live on after the store is destroyed.
        std::vector<CString> kept;
        std::string output = StdoutOf([&] {
            classlib::CAllocationFailure fail(nNth);
            InspectableTextFile file(path.c_str(), kOpenFlags);
            CString line;
            // GetLine returns 0 at the first index past the end, which stops the loop. The same
            // CString is filled again each time, so the copies in the vector must not change with
            // it.
            for (int i = 0; file.GetLine(i, line); ++i) kept.push_back(line);
            if (nNth == 0) {
                file.SetLine(1, "changed");
                file.DeleteLine(0);
                file.Close();  // no write-back: the next round loads the same file
            }
        });
        // A failure at the n-th line keeps the n - 1 lines before it: none for 1, one for 2, 1499
        // for 1500 and 2999 for 3000.
        const size_t nExpected = nNth == 0 ? nLines : static_cast<size_t>(nNth - 1);
        EXPECT_EQ(nNth == 0 ? "" : "Not enough memory!", output) << nNth;
        ASSERT_EQ(nExpected, kept.size()) << nNth;
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ("line " + std::to_string(i), kept[i].str()) << nNth;
    }
}

#ifdef __linux__
TEST_F(TextFileTest, ReadErrorWhileLoadingIsReported) {
    // Offset 0 of a process's own memory is unmapped: reading it fails with EIO.
    const std::string path = "/proc/self/mem";
    std::string output = StdoutOf([&] {
        InspectableTextFile file(path.c_str(), kOpenFlags);
        EXPECT_EQ(0, file.GetLineCount());
        EXPECT_TRUE(file.IsOpen()) << "a read error leaves the file open";
        // Gives the destruction a change to write. The failed load has to suppress that, and the
        // only output is the one message from loading.
        file.AppendLine("never written");
    });
    EXPECT_EQ("Read Error " + path, output);
}
#endif

// ---- The line limit.

std::string NumberedLines(int nCount) {
    std::string content;
    // Enough for the largest count used: the numbers have at most six digits, so a line takes
    // seven bytes with its line feed.
    content.reserve(static_cast<size_t>(nCount) * 8);
    for (int i = 0; i < nCount; ++i) content += std::to_string(i) + "\n";
    return content;
}

TEST_F(TextFileTest, LoadingStopsAtTheLineLimitAndClosesTheFile) {
    // The number is written out and not built from TEXTFILE_MAX_LINES, so changing the constant
    // fails here until the message is changed as well.
    const std::string limitMessage = "File contains more than 655360 lines:\n";
    struct Row {
        int nLines;
        // Reaching the limit is enough: a file with exactly 655360 lines is loaded in full, yet it
        // is reported and closed like a longer one. Only one line fewer leaves it open.
        bool bLimited;
    } rows[] = {{TEXTFILE_MAX_LINES - 1, false},
                {TEXTFILE_MAX_LINES, true},
                {TEXTFILE_MAX_LINES + 3, true}};
    for (const Row& row : rows) {
        const std::string input = "\n  \n" + NumberedLines(row.nLines);  // blank lines don't count
        const std::string path = Write(input);
        std::string output = StdoutOf([&] {
            InspectableTextFile file(path.c_str(), kOpenFlags);
            const int nExpected = std::min(row.nLines, TEXTFILE_MAX_LINES);
            // An ASSERT in a lambda leaves only the lambda; the comparisons after it still run for
            // this row.
            ASSERT_EQ(nExpected, file.GetLineCount()) << row.nLines;
            CString last;
            file.GetLine(nExpected - 1, last);
            EXPECT_EQ(std::to_string(nExpected - 1), last.str()) << row.nLines;
            EXPECT_EQ(!row.bLimited, file.IsOpen()) << row.nLines;
            // Only for the closed files, where the change has nowhere to go. In the row below the
            // limit it would cause a regular rewrite and the input would no longer match.
            if (row.bLimited) file.SetLine(0, "never written");
        });
        EXPECT_EQ(row.bLimited ? limitMessage : "", output) << row.nLines;
        EXPECT_EQ(input, Read()) << row.nLines;
    }
}

TEST_F(TextFileTest, AppendedLinesMayPassTheLimitAndAreAllWritten) {
    const std::string path = m_dir.File("big.txt");
    // The limit belongs to loading, so AppendLine accepts both lines beyond it and the write-back
    // includes them.
    const int nLines = TEXTFILE_MAX_LINES + 2;
    {
        CTextFile file(path.c_str(), kCreateFlags);
        for (int i = 0; i < nLines; ++i) ASSERT_EQ(1, file.AppendLine(std::to_string(i).c_str()));
        EXPECT_EQ(nLines, file.GetLineCount());
    }
    EXPECT_EQ(AsWritten(NumberedLines(nLines)), Read("big.txt"));
    std::string output = StdoutOf([&] {
        CTextFile file(path.c_str(), kOpenFlags);
        // The same file no longer fits when loaded: the last two lines are left out and the limit
        // message appears.
        EXPECT_EQ(TEXTFILE_MAX_LINES, file.GetLineCount());
    });
    EXPECT_EQ("File contains more than 655360 lines:\n", output);
}

}  // namespace
