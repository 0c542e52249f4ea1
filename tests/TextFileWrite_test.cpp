// Writing typed values into CTextFile lines: SetValue, InsertValue, AddValue.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "FileBackend.h"
#include "TempDir.h"
#include "TextFile.h"
#include "WrittenText.h"

namespace {

// Read-write access lets a changed store be written back to its file when the CTextFile is
// destroyed. Tests that start from an empty file add modeCreate; the others first put the text
// there with WriteWholeFile.
constexpr unsigned int kOpenFlags = CFile::modeReadWrite | CFile::typeText;
// Nine 0xCD bytes that the tests put on a line of their own. Text after that line is not taken
// into the store, so "trailing junk" counts neither as a line nor towards the rewritten file.
const std::string kEndMark(9, '\xCD');

// Goes through the C string of the line, so the result stops at the first zero byte. The zero-byte
// test therefore compares CString::str() instead of using this helper.
std::string LineAt(const CTextFile& file, int nIndex) {
    CString strLine;
    file.GetLine(nIndex, strLine);
    return strLine.GetString();
}

std::vector<std::string> AllLines(const CTextFile& file) {
    std::vector<std::string> lines;
    for (int i = 0; i < file.GetLineCount(); ++i) lines.push_back(LineAt(file, i));
    return lines;
}

// Storage for a value of any code; For() hands out the pointer that the code expects.
struct Value {
    // Every member starts at zero or empty, so a factory below needs to fill just the one its code
    // reads. The arrays fit the longest value written through them: six reals for TF_REAL6, two
    // floats for TF_COMPLEX, two ints for TF_INT2.
    int an[2] = {};
    double ad[6] = {};
    float af[2] = {};
    CString str;
    TFINTREAL2 intReal2{};
    TFINT2REAL2 int2Real2{};

    // The pointer leads into this object, so the Value has to outlive the call that uses it.
    // Nothing ties the code to the member that was filled: Ints({7}) asked for TF_REAL would hand
    // out six zero doubles.
    const void* For(int nType) const {
        switch (nType) {
            case TF_REAL:
            case TF_REAL2:
            case TF_REAL3:
            case TF_REAL4:
            case TF_REAL5:
            case TF_REAL6:
            case TF_DOUBLE:
                return ad;
            case TF_COMPLEX:
                return af;
            case TF_STRING:
            case TF_TEXT:
                return &str;
            case TF_INT_REAL2:
                return &intReal2;
            case TF_INT2_REAL2:
                return &int2Real2;
            default:
                // Besides TF_INT, TF_BOOL and TF_INT2, codes such as 16 and -1 end here, so the
                // refusal tests also pass a non-null pointer and the code alone is the reason for
                // the refusal.
                return an;
        }
    }
};

// The list is copied without a bounds check, so it may hold at most two values here and at most
// six in Doubles.
Value Ints(std::initializer_list<int> values) {
    Value v;
    int i = 0;
    for (int n : values) v.an[i++] = n;
    return v;
}
Value Doubles(std::initializer_list<double> values) {
    Value v;
    int i = 0;
    for (double d : values) v.ad[i++] = d;
    return v;
}
Value Complex(float fReal, float fImaginary) {
    Value v;
    v.af[0] = fReal;
    v.af[1] = fImaginary;
    return v;
}
Value Text(const char* psz) {
    Value v;
    v.str = psz;
    return v;
}
Value IntReal2(int n, double d1, double d2) {
    Value v;
    v.intReal2 = {n, d1, d2};
    return v;
}
Value Int2Real2(int n1, int n2, double d1, double d2) {
    Value v;
    // The order follows the record's members: both integers first, then both reals.
    v.int2Real2 = {n1, n2, d1, d2};
    return v;
}

// Standard output and standard error of one call, captured apart.
struct Output {
    std::string out;
    std::string err;
};

// Runs f with both streams redirected. GoogleTest allows one capture per stream at a time, so
// calls must not be nested. A failing EXPECT inside f prints into the captured standard output,
// which is why several callers store the result in a variable and check it after the capture has
// ended.
template <class F>
Output Capture(F&& f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    Output output;
    output.err = ::testing::internal::GetCapturedStderr();
    output.out = ::testing::internal::GetCapturedStdout();
    return output;
}

// Checks the report for a value code that the called method refuses. The report goes to standard
// error and execution continues after it, since the callers go on to check the return value.
void ExpectInvalidTypeReport(const Output& output) {
    EXPECT_EQ(output.out, "") << "the trace must not reach standard output";
    // rfind with start position 0 can match at the very beginning only, so this also fails if
    // anything is printed before the trace.
    EXPECT_EQ(output.err.rfind("CTextFile: Invalid value type\n", 0), 0u) << output.err;
    EXPECT_NE(output.err.find("TextFile"), std::string::npos) << output.err;
    EXPECT_NE(output.err.find("assertion failed"), std::string::npos) << output.err;
}

// GoogleTest builds a new fixture for each test, so file names can repeat between tests. The
// directory is a member and thus outlives every CTextFile local to a test body, which may still
// write its file on destruction.
class TextFileWriteTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string Path(const char* name) const { return dir_.File(name); }
};

// ---- SetValue ----

struct SetCase {
    const char* line;
    int nType;
    Value value;
    const char* expected;
};

TEST_F(TextFileWriteTest, SetValueReplacesOnlyTheOldValue) {
    // The rows fit these rules. A number, flag or complex value ends at the first blank, tab or
    // carriage return, so "0.5//comment" is replaced whole and "(1.0, 2.0)" is cut after its
    // comma. With a leading blank the old value is empty, and 7 lands in front of " 0.5". A string
    // runs through the first quote found after the first character, or to the end of the line
    // without one: "x'y z" loses "x'" and becomes "'n'y z". TF_BOOL gives .t. for 1 alone; 2, 0
    // and -1 give .f.
    const std::vector<SetCase> rows = {
        {"0.5  // comment", TF_REAL, Doubles({1.25}), "1.250000  // comment"},
        {"0.5//comment", TF_REAL, Doubles({1.25}), "1.250000"},
        {"0.5// comment", TF_REAL, Doubles({1.25}), "1.250000 comment"},
        {"0.5", TF_REAL, Doubles({1.25}), "1.250000"},
        {"0.5\t// tab", TF_REAL, Doubles({-2}), "-2.000000\t// tab"},
        {"", TF_REAL, Doubles({0.1}), "0.100000"},
        {"", TF_STRING, Text("new"), "'new'"},
        {" 0.5 // lead", TF_INT, Ints({7}), "7 0.5 // lead"},
        {" 'old' // lead", TF_STRING, Text("x"), "'x'old' // lead"},
        {"'old' // c", TF_STRING, Text("new"), "'new' // c"},
        {"'old text' // c", TF_STRING, Text("n"), "'n' // c"},
        {"'unterminated // c", TF_STRING, Text("n"), "'n'"},
        {"abc def", TF_STRING, Text("n"), "'n'"},
        {"x'y z", TF_STRING, Text("n"), "'n'y z"},
        {"'a' // c", TF_STRING, Text("it's"), "'it's' // c"},
        {"'a' // c", TF_STRING, Text(""), "'' // c"},
        {"(1.0, 2.0) // c", TF_COMPLEX, Complex(3, -0.5f), "(3.000000,-0.500000) 2.0) // c"},
        {"(1.0,2.0) // c", TF_COMPLEX, Complex(0.25f, 4), "(0.250000,4.000000) // c"},
        {"1.5 2.5 // pair", TF_REAL, Doubles({9}), "9.000000 2.5 // pair"},
        {"       7    1.500", TF_INT, Ints({8}), "8       7    1.500"},
        {".t. // flag", TF_BOOL, Ints({2}), ".f. // flag"},
        {".f. // flag", TF_BOOL, Ints({1}), ".t. // flag"},
        {".t.", TF_BOOL, Ints({0}), ".f."},
        {".t.", TF_BOOL, Ints({-1}), ".f."},
        {"5\tcount", TF_INT, Ints({-12}), "-12\tcount"},
        {"5 // c", TF_INT, Ints({INT_MIN}), "-2147483648 // c"},
        {"5\r", TF_INT, Ints({6}), "6\r"},
        {"1.0", TF_REAL, Doubles({1e20}), "100000000000000000000.000000"},
    };
    // The lines are appended rather than loaded from a file because loading drops empty lines and
    // leading blanks, which some rows depend on. Row i becomes line i.
    CTextFile file(Path("set.txt").c_str(), kOpenFlags | CFile::modeCreate);
    for (const SetCase& row : rows) ASSERT_EQ(file.AppendLine(row.line), 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const SetCase& row = rows[i];
        SCOPED_TRACE(std::string("line [") + row.line + "] type " + std::to_string(row.nType));
        EXPECT_EQ(file.SetValue(static_cast<int>(i), row.nType, row.value.For(row.nType)), 1);
        EXPECT_EQ(LineAt(file, static_cast<int>(i)), row.expected);
    }
    EXPECT_EQ(file.GetLineCount(), static_cast<int>(rows.size()));
}

TEST_F(TextFileWriteTest, SetValueIsWrittenBackOnDestruction) {
    const std::string path = Path("solver.inp");
    // The empty line is not stored, so "3 // modes" has index 1 and the wavelength line index 4.
    // Leading blanks, the tab and the carriage return are there to show that the write-back leaves
    // them out.
    WriteWholeFile(path,
                   "# solver input\n\n   3 // modes\n\t'mesh.dat'  // grid\n.t.\n"
                   "0.5  // wavelength$\r\n(1.0,2.0) // eps\n" +
                       kEndMark + "\ntrailing junk\n");
    {
        CTextFile file(path.c_str(), kOpenFlags);
        ASSERT_EQ(file.GetLineCount(), 6);
        const int nModes = 12, bFlag = 0;
        const double dFirst = 0.75, dWavelength = 1.25;
        const CString strMesh("out file.dat");
        const float afEps[2] = {-1.0f, 0.5f};
        EXPECT_EQ(file.SetValue(1, TF_INT, &nModes), 1);
        EXPECT_EQ(file.SetValue(2, TF_STRING, &strMesh), 1);
        EXPECT_EQ(file.SetValue(3, TF_BOOL, &bFlag), 1);
        EXPECT_EQ(file.SetValue(4, TF_REAL, &dFirst), 1);
        // The second call has to find the text left by the first, "0.750000", and replace it up to
        // the blanks before the comment.
        EXPECT_EQ(file.SetValue(4, TF_REAL, &dWavelength), 1);  // the last form is written
        EXPECT_EQ(file.SetValue(5, TF_COMPLEX, afEps), 1);
    }
    // The inner block has ended, so the destructor has already written the file. Reading it inside
    // the block would be too early for this check.
    EXPECT_EQ(ReadWholeFile(path),
              AsWritten("# solver input\n12 // modes\n'out file.dat'  // grid\n.f.\n"
                        "1.250000  // wavelength$\n(-1.000000,0.500000) // eps\n"));

    CTextFile reread(path.c_str(), kOpenFlags);
    double dWavelength = 0;
    EXPECT_EQ(reread.GetValue(4, TF_REAL, &dWavelength), 1);
    // Exact comparison works because 1.25 has an exact binary form and needs fewer than the six
    // decimals written.
    EXPECT_EQ(dWavelength, 1.25);
    CString strMesh;
    EXPECT_EQ(reread.GetValue(2, TF_STRING, &strMesh), 1);
    EXPECT_STREQ(strMesh.GetString(), "out file.dat");
    // The trailing $ marks a line. The mark stayed on index 4 although the value on that line was
    // replaced twice.
    EXPECT_EQ(reread.GetMarkedLine(nullptr), 4);
}

// A copy of the store for another file: written as the write-back would write it, from a
// store whose file was closed, and never written back to the original.
TEST_F(TextFileWriteTest, WriteCopyWritesTheStoreElsewhereAndLeavesTheFile) {
    const std::string path = Path("solver.inp");
    const std::string original =
        "\xEF\xBB\xBF# input\r\n0.5  // wavelength$\n\n" + kEndMark + "\nafter the end mark\n";
    WriteWholeFile(path, original);
    {
        CTextFile file(path.c_str(), CFile::modeRead | CFile::typeText);
        file.Close();
        // Two rounds show that each copy takes the current state of the store: the second SetValue
        // replaces "1.250000", and making the first copy does not use up or freeze the lines.
        for (const double dValue : {1.25, 2.5}) {
            ASSERT_EQ(file.SetValue(1, TF_REAL, &dValue), 1);
            const std::string copy = Path(dValue == 1.25 ? "copy1.inp" : "copy2.inp");
            CFileException error;
            EXPECT_EQ(file.WriteCopy(copy.c_str(), &error), 1);
            EXPECT_EQ(ReadWholeFile(copy),
                      AsWritten("\xEF\xBB\xBF# input\n" +
                                std::string(dValue == 1.25 ? "1.250000" : "2.500000") +
                                "  // wavelength$\n"));
        }
    }
    // Checked after destruction, because that is when a changed store could have been written
    // back. The file was opened for reading and closed before the changes.
    EXPECT_EQ(ReadWholeFile(path), original);

    // A copy that cannot be made says why and leaves nothing.
    CTextFile file(path.c_str(), CFile::modeRead | CFile::typeText);
    CFileException error;
    const std::string missing = Path("no such folder") + "/copy.inp";
    EXPECT_EQ(file.WriteCopy(missing.c_str(), &error), 0);
    EXPECT_NE(error.m_cause, CFileException::none);
    // The error object carries both a general cause and the system's own error number, so a caller
    // can report either.
    EXPECT_GT(error.m_lOsError, 0);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(TextFileWriteTest, SetValueOutsideTheLinesChangesNothing) {
    const std::string path = Path("range.txt");
    // The leading blanks and the empty line act as a detector: a write-back would drop them, so
    // even a rewrite with unchanged values would show up in the final comparison.
    const std::string original = "  1\n\n2 // two\n";
    WriteWholeFile(path, original);
    {
        CTextFile file(path.c_str(), kOpenFlags);
        const int nValue = 9;
        const Output output = Capture([&] {
            EXPECT_EQ(file.SetValue(-1, TF_INT, &nValue), 0);
            // Two lines are stored, at indexes 0 and 1, so 2 is the first index past the end.
            // Unlike a bad value code, a bad index is refused without any output.
            EXPECT_EQ(file.SetValue(2, TF_INT, &nValue), 0);
            EXPECT_EQ(file.SetValue(INT_MAX, TF_INT, &nValue), 0);
        });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(AllLines(file), (std::vector<std::string>{"1", "2 // two"}));
    }
    EXPECT_EQ(ReadWholeFile(path), original) << "an unchanged file must not be rewritten";
}

TEST_F(TextFileWriteTest, SetValueWithCodeItCannotWriteIsReportedAndChangesNothing) {
    const std::string path = Path("codes.txt");
    const std::string original = "  1.5 2.5 // pair\n\n'x'\n";
    WriteWholeFile(path, original);
    {
        CTextFile file(path.c_str(), kOpenFlags);
        const Value value = Doubles({7, 8, 9, 10, 11, 12});
        // SetValue accepts fewer codes than InsertValue: TF_REAL2, TF_REAL6, TF_TEXT, TF_DOUBLE
        // and TF_INT2 are refused here but are written by InsertValueFormatsEveryCode.
        for (int nType : std::initializer_list<int>{TF_REAL2, TF_REAL6, TF_TEXT, TF_DOUBLE, TF_INT2,
                                                    TF_INT3, 16, -1}) {
            SCOPED_TRACE("type " + std::to_string(nType));
            // Starting at -1 makes sure that the 0 checked below came from the call.
            int nResult = -1;
            const Output output =
                Capture([&] { nResult = file.SetValue(0, nType, value.For(nType)); });
            EXPECT_EQ(nResult, 0);
            ExpectInvalidTypeReport(output);
        }
        EXPECT_EQ(AllLines(file), (std::vector<std::string>{"1.5 2.5 // pair", "'x'"}));
    }
    EXPECT_EQ(ReadWholeFile(path), original) << "a refused SetValue must not cause a rewrite";
}

// ---- InsertValue and AddValue ----

struct InsertCase {
    int nType;
    Value value;
    const char* expected;
};

TEST_F(TextFileWriteTest, InsertValueFormatsEveryCode) {
    // Reals get six decimals, and values of a tuple are joined by one blank. The record codes use
    // columns instead: each number is right-aligned to 8 characters, reals have three decimals,
    // and one blank separates the columns. The width is a minimum, so -123456789 takes 10
    // characters and is not cut, and -0.0004 rounds to "-0.000" with its sign kept.
    const std::vector<InsertCase> rows = {
        {TF_INT, Ints({-12}), "-12"},
        {TF_INT, Ints({INT_MAX}), "2147483647"},
        {TF_BOOL, Ints({1}), ".t."},
        {TF_BOOL, Ints({0}), ".f."},
        {TF_BOOL, Ints({2}), ".f."},
        {TF_REAL, Doubles({0.1}), "0.100000"},
        {TF_REAL, Doubles({-1234.5}), "-1234.500000"},
        {TF_COMPLEX, Complex(1.5f, -0.25f), "(1.500000,-0.250000)"},
        {TF_STRING, Text("it's a // path"), "'it's a // path'"},
        {TF_REAL2, Doubles({1.5, -2.25}), "1.500000 -2.250000"},
        {TF_REAL3, Doubles({1, 2, 3}), "1.000000 2.000000 3.000000"},
        {TF_REAL4, Doubles({1, 2, 3, 4}), "1.000000 2.000000 3.000000 4.000000"},
        {TF_REAL5, Doubles({1, 2, 3, 4, 5}), "1.000000 2.000000 3.000000 4.000000 5.000000"},
        {TF_REAL6, Doubles({1, 2, 3, 4, 5, 6.5}),
         "1.000000 2.000000 3.000000 4.000000 5.000000 6.500000"},
        {TF_TEXT, Text("  raw 'text' // kept\t"), "  raw 'text' // kept\t"},
        {TF_TEXT, Text(""), ""},
        {TF_INT_REAL2, IntReal2(7, 1.5, 2.25), "       7    1.500    2.250"},
        {TF_INT_REAL2, IntReal2(-123456789, 12345.6789, -0.0004), "-123456789 12345.679   -0.000"},
        {TF_INT2_REAL2, Int2Real2(-3, 12, -0.5, 1000.125), "      -3       12   -0.500 1000.125"},
        {TF_DOUBLE, Doubles({3}), "3.000000"},
        {TF_INT2, Ints({4, -5}), "4 -5"},
    };
    CTextFile file(Path("insert.txt").c_str(), kOpenFlags | CFile::modeCreate);
    for (size_t i = 0; i < rows.size(); ++i) {
        const InsertCase& row = rows[i];
        SCOPED_TRACE("type " + std::to_string(row.nType) + ", expected [" + row.expected + "]");
        // A null comment leaves the value alone on its line, without padding or slashes.
        EXPECT_EQ(file.AddValue(row.nType, row.value.For(row.nType), nullptr), 1);
        EXPECT_EQ(file.GetLineCount(), static_cast<int>(i + 1));
        EXPECT_EQ(LineAt(file, static_cast<int>(i)), row.expected);
    }
}

TEST_F(TextFileWriteTest, InsertedValuesReadBack) {
    CTextFile file(Path("roundtrip.txt").c_str(), kOpenFlags | CFile::modeCreate);
    const double adReals[6] = {1.5, -2.25, 3.125, 4, 5, 6};
    // Counting through the codes relies on TF_REAL2 to TF_REAL6 being consecutive numbers.
    for (int nType = TF_REAL2; nType <= TF_REAL6; ++nType) {
        SCOPED_TRACE("type " + std::to_string(nType));
        ASSERT_EQ(file.AddValue(nType, adReals, "tuple"), 1);
        double adRead[6] = {};
        EXPECT_EQ(file.GetValue(file.GetLineCount() - 1, nType, adRead), 1);
        // The code gives the number of reals: for TF_REAL4 the bound is 2 + 2 = 4. The values have
        // exact binary forms and at most three decimals, so nothing is lost on the way through the
        // text.
        for (int i = 0; i < nType - TF_REAL2 + 2; ++i) EXPECT_EQ(adRead[i], adReals[i]) << i;
    }
    const int anInts[2] = {-4, 5};
    ASSERT_EQ(file.AddValue(TF_INT2, anInts, nullptr), 1);
    int anRead[2] = {};
    EXPECT_EQ(file.GetValue(file.GetLineCount() - 1, TF_INT2, anRead), 1);
    EXPECT_EQ(anRead[0], -4);
    EXPECT_EQ(anRead[1], 5);

    const float afComplex[2] = {1.5f, -0.25f};
    ASSERT_EQ(file.AddValue(TF_COMPLEX, afComplex, "eps"), 1);
    float afRead[2] = {};
    EXPECT_EQ(file.GetValue(file.GetLineCount() - 1, TF_COMPLEX, afRead), 1);
    EXPECT_EQ(afRead[0], 1.5f);
    EXPECT_EQ(afRead[1], -0.25f);
    int nType = -1;
    // The type is worked out from the text of the line, here the parenthesised pair, and the
    // comment behind it must not disturb that.
    EXPECT_EQ(file.GetValueType(file.GetLineCount() - 1, &nType), 1);
    EXPECT_EQ(nType, TF_COMPLEX);

    // The integer of an int-and-reals record reads back as a real.
    const TFINTREAL2 record = {7, 1.5, 2.25};
    ASSERT_EQ(file.AddValue(TF_INT_REAL2, &record, nullptr), 1);
    double adRecord[3] = {};
    // The line reads "       7    1.500    2.250". Its leading blanks stay in the store, since it
    // was not loaded from a file, so GetValue has to skip them.
    EXPECT_EQ(file.GetValue(file.GetLineCount() - 1, TF_REAL3, adRecord), 1);
    EXPECT_EQ(adRecord[0], 7.0);
    EXPECT_EQ(adRecord[1], 1.5);
    EXPECT_EQ(adRecord[2], 2.25);
}

struct CommentCase {
    int nType;
    Value value;
    const char* comment;
    const char* expected;
};

TEST_F(TextFileWriteTest, InsertValuePadsTheValueBeforeTheComment) {
    // The value is padded to 20 characters, then " // " and the comment follow. "5" thus gets 19
    // blanks of padding plus the separating one, while a value of 21 characters is kept whole and
    // just gets the separator. An empty comment still writes the slashes, a null one does not. The
    // "100% sure" row would come out wrong if the comment were used as a format string.
    const std::vector<CommentCase> rows = {
        {TF_INT, Ints({5}), "count", "5                    // count"},
        {TF_TEXT, Text("12345678901234567890"), "c", "12345678901234567890 // c"},
        {TF_TEXT, Text("123456789012345678901"), "c", "123456789012345678901 // c"},
        {TF_REAL2, Doubles({1, 2}), "pair", "1.000000 2.000000    // pair"},
        {TF_INT, Ints({5}), "", "5                    // "},
        {TF_INT, Ints({5}), "  two blanks", "5                    //   two blanks"},
        {TF_INT, Ints({5}), "100% sure", "5                    // 100% sure"},
        {TF_INT, Ints({5}), nullptr, "5"},
        {TF_TEXT, Text("a // b"), nullptr, "a // b"},
    };
    CTextFile file(Path("comments.txt").c_str(), kOpenFlags | CFile::modeCreate);
    for (size_t i = 0; i < rows.size(); ++i) {
        const CommentCase& row = rows[i];
        const int nIndex = static_cast<int>(i);
        SCOPED_TRACE(std::string("expected [") + row.expected + "]");
        EXPECT_EQ(file.AddValue(row.nType, row.value.For(row.nType), row.comment), 1);
        EXPECT_EQ(LineAt(file, nIndex), row.expected);
        // Raw text may contain slashes of its own, as in "a // b" with a null comment, so what
        // reads back as the comment need not be what was passed in.
        if (row.nType != TF_TEXT) {
            // The comment reads back as it was given.
            CString strComment;
            EXPECT_EQ(file.GetComment(nIndex, strComment), 1);
            // A null comment and an empty one both read back as an empty string. Just one blank
            // after the slashes belongs to the separator, so "  two blanks" keeps both of its own.
            EXPECT_STREQ(strComment.GetString(), row.comment ? row.comment : "");
        }
    }
}

TEST_F(TextFileWriteTest, InsertValueKeepsZeroBytesOfTheValueBeforeTheComment) {
    // fuzz/regressions/textfile-zero-byte-before-comment.inp: the value was cut at its
    // first zero byte, and a string lost its closing quote with it.
    const std::string strValue("a\0b", 3);
    struct Row {
        int nType;
        const char* comment;
        std::string expected;
    };
    // The zero byte counts towards the width of 20: three bytes of raw text need 17 blanks, and
    // five bytes with the quotes need 15.
    const Row rows[] = {
        {TF_TEXT, nullptr, strValue},
        {TF_TEXT, "c", strValue + std::string(17, ' ') + " // c"},
        {TF_STRING, "c", "'" + strValue + "'" + std::string(15, ' ') + " // c"},
    };
    CTextFile file(Path("zero.txt").c_str(), kOpenFlags | CFile::modeCreate);
    const CString strText(strValue);
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.nType));
        ASSERT_EQ(file.AddValue(row.nType, &strText, row.comment), 1);
        CString strLine;
        file.GetLine(file.GetLineCount() - 1, strLine);
        EXPECT_EQ(strLine.str(), row.expected);
    }
}

TEST_F(TextFileWriteTest, InsertValuePlacesTheLineAndIsWrittenBack) {
    const std::string path = Path("order.txt");
    {
        CTextFile file(path.c_str(), kOpenFlags | CFile::modeCreate);
        const int anValues[] = {1, 2, 3, 4};
        // The store grows from 2 to 2 4, then 1 2 4, and at last 1 2 3 4. Adding and inserting are
        // mixed so that a line put in the wrong place changes the final order.
        EXPECT_EQ(file.AddValue(TF_INT, &anValues[1], nullptr), 1);  // empty file: line 0
        EXPECT_EQ(file.AddValue(TF_INT, &anValues[3], nullptr), 1);
        EXPECT_EQ(file.InsertValue(0, TF_INT, &anValues[0], "first"), 1);
        EXPECT_EQ(LineAt(file, 1), "2") << "the old line 0 moves to index 1";
        EXPECT_EQ(file.InsertValue(2, TF_INT, &anValues[2], nullptr), 1);
        // -1 stands for a file without a marked line.
        EXPECT_EQ(file.GetMarkedLine(nullptr), -1);
    }
    EXPECT_EQ(ReadWholeFile(path), AsWritten("1                    // first\n2\n3\n4\n"));
}

TEST_F(TextFileWriteTest, InsertionDoesNotMoveTheMark) {
    struct Case {
        int nInsertAt;
        const char* expected;
    };
    // The mark stays on index 2: it then belongs to whatever line stands there.
    const Case cases[] = {
        {2, "a\nb\n'new'$\nc\nd\n"},
        {0, "'new'\na\nb$\nc\nd\n"},
        {3, "a\nb\nc$\n'new'\nd\n"},
        {4, "a\nb\nc$\nd\n'new'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("insert at " + std::to_string(c.nInsertAt));
        const std::string path = Path("mark.txt");
        // Every case reuses the same path, so the file is reset before each one.
        WriteWholeFile(path, "a\nb\nc$\nd\n");
        {
            CTextFile file(path.c_str(), kOpenFlags);
            const CString strNew("new");
            ASSERT_EQ(file.InsertValue(c.nInsertAt, TF_STRING, &strNew, nullptr), 1);
            EXPECT_EQ(file.GetMarkedLine(nullptr), 2);
        }
        EXPECT_EQ(ReadWholeFile(path), AsWritten(c.expected));
    }
}

TEST_F(TextFileWriteTest, InsertValueRefusesBadCodesAndIndexes) {
    const std::string path = Path("refuse.txt");
    // As a write-back would drop the tab and the empty line, the comparison at the end also
    // catches a rewrite that changed no value.
    const std::string original = "\t1\n\n2\n";
    WriteWholeFile(path, original);
    {
        CTextFile file(path.c_str(), kOpenFlags);
        const Value value = Ints({3, 4});
        for (int nType : std::initializer_list<int>{TF_INT3, 16, -1, 1000}) {
            SCOPED_TRACE("type " + std::to_string(nType));
            int nResult = -1;
            const Output output =
                Capture([&] { nResult = file.InsertValue(1, nType, value.For(nType), "c"); });
            EXPECT_EQ(nResult, 0);
            ExpectInvalidTypeReport(output);
            nResult = -1;
            const Output added =
                Capture([&] { nResult = file.AddValue(nType, value.For(nType), nullptr); });
            EXPECT_EQ(nResult, 0);
            ExpectInvalidTypeReport(added);
        }
        // With two lines, index 2 would still be accepted as an append, so 3 is the first one too
        // large.
        for (int nIndex : {-1, 3, INT_MAX}) {
            SCOPED_TRACE("index " + std::to_string(nIndex));
            int nResult = -1;
            const Output output =
                Capture([&] { nResult = file.InsertValue(nIndex, TF_INT, value.an, "c"); });
            EXPECT_EQ(nResult, 0);
            EXPECT_EQ(output.out, "");
            EXPECT_EQ(output.err, "");
        }
        EXPECT_EQ(AllLines(file), (std::vector<std::string>{"1", "2"}));
    }
    EXPECT_EQ(ReadWholeFile(path), original) << "refused insertions must not cause a rewrite";
}

TEST_F(TextFileWriteTest, InsertValueOutOfMemoryChangesNothing) {
    const std::string path = Path("memory.txt");
    const std::string original = "  1\n\n2$\n";
    WriteWholeFile(path, original);
    {
        CTextFile file(path.c_str(), kOpenFlags);
        const double dValue = 2.5;
        int nResult = -1;
        const Output output = Capture([&] {
            // The failure object lives inside the lambda, after the file was opened and read. It
            // therefore affects the insertion and is gone before the checks and the destructor
            // run.
            classlib::CAllocationFailure fail(1);
            nResult = file.InsertValue(1, TF_REAL, &dValue, "lost");
        });
        EXPECT_EQ(nResult, 0);
        // This message goes to standard output, while the report for an invalid code goes to
        // standard error.
        EXPECT_EQ(output.out, "Not enough memory!");
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(AllLines(file), (std::vector<std::string>{"1", "2"}));
    }
    EXPECT_EQ(ReadWholeFile(path), original) << "a failed insertion must not cause a rewrite";

    // After an earlier change the rewrite happens, without the line that failed.
    {
        CTextFile file(path.c_str(), kOpenFlags);
        const int nValue = 7;
        // This change makes the destructor rewrite the file, so the final comparison can show that
        // the failed line left no trace in the store.
        ASSERT_EQ(file.SetValue(0, TF_INT, &nValue), 1);
        int nResult = -1;
        const Output output = Capture([&] {
            classlib::CAllocationFailure fail(1);
            nResult = file.AddValue(TF_INT, &nValue, nullptr);
        });
        EXPECT_EQ(nResult, 0);
        EXPECT_EQ(output.out, "Not enough memory!");
        EXPECT_EQ(file.GetLineCount(), 2);
        EXPECT_EQ(file.AddValue(TF_INT, &nValue, "after"), 1) << "the failure is not sticky";
    }
    // The rewrite drops the leading blanks and the empty line, and the mark stays on index 1. One
    // added line is present, the one whose AddValue succeeded.
    EXPECT_EQ(ReadWholeFile(path), AsWritten("7\n2$\n7                    // after\n"));
}

}  // namespace
