// Reading typed values, value types, the dollar-marked line and comments of CTextFile.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "FileBackend.h"
#include "TempDir.h"
#include "TextFile.h"
#include "WrittenText.h"

namespace {

// Checks how CTextFile turns stored lines into typed values, type codes and comments. ReadingTable
// builds rows of a line, a question and the expected answer; the table test appends each line to
// one file and then asks about it by index. Numeric reads go into pattern-filled Storage, from
// which StoredNumbers decodes the result by type code, or Untouched shows that a refused read
// wrote nothing. The remaining tests load files from disk to cover the cleaning of lines, indexes
// out of range and the dollar mark, which a failed classification makes the file forget.
constexpr unsigned int kOpenFlags = CFile::modeReadWrite | CFile::typeText;

// Describe uses these values as indexes into its list of method names, so the two must keep the
// same order.
enum class Op { Value, Type, Comment };

// One row of the reading table. For Op::Value, nType is the requested code and
// numbers/text the values expected on success; for Op::Type, nType is the expected code;
// for Op::Comment, text is the expected comment.
struct ReadCase {
    const char* line;
    Op op;
    // Op::Comment rows do not use this. Op::Type rows that expect a failure hold -1, the value
    // GetValueType must then set.
    int nType;
    // 1 for success and 0 for failure, as the methods return it. After a failed read, numbers and
    // text are not compared.
    int nResult;
    std::vector<double> numbers;
    // May be null where the test does not look at it; a successful TF_STRING row and each
    // Op::Comment row need a text.
    const char* text;
};

std::string Describe(const ReadCase& row) {
    const char* ops[] = {"GetValue", "GetValueType", "GetComment"};
    return std::string(ops[static_cast<int>(row.op)]) + " type " + std::to_string(row.nType) +
           " on line [" + row.line + "]";
}

// Storage large enough for every value form, filled with a pattern that shows any write.
struct Storage {
    // Aligned for double because GetValue gets this address for double values as well as for int
    // and float. The largest form, six doubles, takes 48 bytes with 8-byte doubles, which leaves
    // room to notice a write past the end.
    alignas(double) unsigned char bytes[64];
    // The pattern is not zero, so a stored 0 or 0.0 shows up as well.
    Storage() { std::memset(bytes, 0xA5, sizeof bytes); }
    bool Untouched() const {
        for (unsigned char b : bytes)
            if (b != 0xA5) return false;
        return true;
    }
};

// The numbers GetValue stored for nType, widened to double.
std::vector<double> StoredNumbers(int nType, const Storage& storage) {
    std::vector<double> numbers;
    // memcpy takes the values out of the byte array without breaking the aliasing rules. Widening
    // a 32-bit int to double is exact, so the table can compare with ==, even at 2147483647.
    auto ints = [&](int n) {
        for (int i = 0; i < n; ++i) {
            int value;
            std::memcpy(&value, storage.bytes + i * sizeof(int), sizeof value);
            numbers.push_back(value);
        }
    };
    auto doubles = [&](int n) {
        for (int i = 0; i < n; ++i) {
            double value;
            std::memcpy(&value, storage.bytes + i * sizeof(double), sizeof value);
            numbers.push_back(value);
        }
    };
    switch (nType) {
        // A logical value is stored as one int: ".t." gives 1 and ".f." gives 0.
        case TF_INT:
        case TF_BOOL:
            ints(1);
            break;
        case TF_INT2:
            ints(2);
            break;
        case TF_INT3:
            ints(3);
            break;
        // Both codes store a double; in this function only TF_COMPLEX is read as float.
        case TF_REAL:
        case TF_DOUBLE:
            doubles(1);
            break;
        case TF_REAL2:
        case TF_REAL3:
        case TF_REAL4:
        case TF_REAL5:
        case TF_REAL6:
            // Needs TF_REAL2 to TF_REAL6 to be consecutive codes: TF_REAL4 lies 2 above TF_REAL2,
            // which gives 4 doubles.
            doubles(nType - TF_REAL2 + 2);
            break;
        case TF_COMPLEX:
            // Two floats, in the order written in the brackets. The table's values, such as 1.5
            // and -2, are exact in float; a value like 0.1 would not equal its double here.
            for (int i = 0; i < 2; ++i) {
                float value;
                std::memcpy(&value, storage.bytes + i * sizeof(float), sizeof value);
                numbers.push_back(value);
            }
            break;
        default:
            break;
    }
    return numbers;
}

// Every code GetValue is asked about in "any type" rows.
const int kEveryCode[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Number rows pin rules that are easy to break. A real needs a dot somewhere in the line: "3"
// fails for TF_REAL and "3." reads. A dot in the text after an integer makes the integer read
// fail: "5 items" gives 5, "5 items." nothing. Surplus numbers are ignored by TF_REAL and
// TF_REAL6, but "1.5 2.5 3.5" fails for TF_REAL2. A tab after "1.5" separates two reals, while
// "1\t2.5" fails. An integer outside the int range fails instead of wrapping, also in second or
// third place.
std::vector<ReadCase> ReadingTable() {
    // GetValue and GetValueType can differ on the same line, so a change to one must not be copied
    // blindly to the other. "'two words'" and "(1.5, -2)" read as values but get type -1 because
    // of the blank inside, and "5 1.000 2.000" is typed TF_INT although TF_INT cannot read it. A
    // comment starts at the first "//", even inside quotes: "'a//b' // c" gives "b' // c", while
    // the string value is still "a//b". One blank after the slashes is dropped, a second stays. A
    // line without a comment gives 1 and an empty text.
    std::vector<ReadCase> rows = {
        {"5 // count", Op::Value, TF_INT, 1, {5}, nullptr},
        {"5 // count", Op::Comment, 0, 1, {}, "count"},
        {"5 items", Op::Value, TF_INT, 1, {5}, nullptr},
        {"5 items.", Op::Value, TF_INT, 0, {}, nullptr},
        {"1e5", Op::Value, TF_INT, 1, {1}, nullptr},
        {"1e5", Op::Value, TF_REAL, 0, {}, nullptr},
        {"3", Op::Value, TF_REAL, 0, {}, nullptr},
        {"3.", Op::Value, TF_REAL, 1, {3.0}, nullptr},
        {"3.", Op::Value, TF_DOUBLE, 1, {3.0}, nullptr},
        {"1.5 2.5", Op::Value, TF_REAL, 1, {1.5}, nullptr},
        {"1.5 2.5", Op::Value, TF_REAL2, 1, {1.5, 2.5}, nullptr},
        {"1.5 2.5", Op::Value, TF_REAL3, 0, {}, nullptr},
        {"1.5 2.5 3.5", Op::Value, TF_REAL2, 0, {}, nullptr},
        {"1.5 2.5 3.5 4.5 5.5 6.5 7.5",
         Op::Value,
         TF_REAL6,
         1,
         {1.5, 2.5, 3.5, 4.5, 5.5, 6.5},
         nullptr},
        {"1.5 2 3 4 // four", Op::Value, TF_REAL4, 1, {1.5, 2, 3, 4}, nullptr},
        {"1.5 2 3 4 5", Op::Value, TF_REAL5, 1, {1.5, 2, 3, 4, 5}, nullptr},
        {"1 2.5", Op::Value, TF_REAL2, 1, {1.0, 2.5}, nullptr},
        {"1 2.5", Op::Value, TF_INT, 0, {}, nullptr},
        {"1 2.5", Op::Value, TF_INT2, 0, {}, nullptr},
        {"1 2 3", Op::Value, TF_INT2, 1, {1, 2}, nullptr},
        {"1 2 3", Op::Value, TF_INT3, 1, {1, 2, 3}, nullptr},
        {"1 2", Op::Value, TF_INT3, 0, {}, nullptr},
        {"1/2", Op::Value, TF_INT, 1, {1}, nullptr},
        {"1/2", Op::Value, TF_INT2, 0, {}, nullptr},
        {"1\t2.5", Op::Value, TF_REAL2, 0, {}, nullptr},
        {"1.5\t2.5", Op::Value, TF_REAL2, 1, {1.5, 2.5}, nullptr},
        {"1\t2", Op::Value, TF_INT2, 1, {1, 2}, nullptr},
        {"-7 +8 // signs", Op::Value, TF_INT2, 1, {-7, 8}, nullptr},
        {"(1.5, -2)", Op::Value, TF_COMPLEX, 1, {1.5, -2.0}, nullptr},
        {"(1.5 ,-2)", Op::Value, TF_COMPLEX, 0, {}, nullptr},
        {"()", Op::Value, TF_COMPLEX, 0, {}, nullptr},
        {"(1.5,-2)", Op::Value, TF_REAL, 0, {}, nullptr},
        {"(1.5,-2)", Op::Type, TF_COMPLEX, 1, {}, nullptr},
        {"(1.5, -2)", Op::Type, -1, 0, {}, nullptr},
        {".t.", Op::Value, TF_BOOL, 1, {1}, nullptr},
        {".f. // off", Op::Value, TF_BOOL, 1, {0}, nullptr},
        {".t.x", Op::Value, TF_BOOL, 1, {1}, nullptr},
        {".t.x", Op::Type, -1, 0, {}, nullptr},
        {".T.", Op::Value, TF_BOOL, 0, {}, nullptr},
        {".t.", Op::Value, TF_INT, 0, {}, nullptr},
        {".t. // on", Op::Type, TF_BOOL, 1, {}, nullptr},
        {"'two words' // c", Op::Value, TF_STRING, 1, {}, "two words"},
        {"'two words'", Op::Type, -1, 0, {}, nullptr},
        {"'word'", Op::Type, TF_STRING, 1, {}, nullptr},
        {"'", Op::Type, TF_STRING, 1, {}, nullptr},
        {"'a'b'", Op::Type, -1, 0, {}, nullptr},
        {"'abc", Op::Value, TF_STRING, 1, {}, "abc"},
        {"''", Op::Value, TF_STRING, 1, {}, ""},
        {"'a//b' // c", Op::Comment, 0, 1, {}, "b' // c"},
        {"'a//b' // c", Op::Value, TF_STRING, 1, {}, "a//b"},
        {"'abc'", Op::Value, TF_INT, 0, {}, nullptr},
        {"abc", Op::Value, TF_STRING, 0, {}, nullptr},
        {"abc", Op::Type, -1, 0, {}, nullptr},
        {"1.5 2.5", Op::Type, TF_REAL, 1, {}, nullptr},
        {"5 1.000 2.000", Op::Type, TF_INT, 1, {}, nullptr},
        {"5 1.000 2.000", Op::Value, TF_INT, 0, {}, nullptr},
        {"5 1.000 2.000", Op::Value, TF_REAL3, 1, {5.0, 1.0, 2.0}, nullptr},
        {"7 //  word", Op::Comment, 0, 1, {}, " word"},
        {"7 //word", Op::Comment, 0, 1, {}, "word"},
        {"7 // ", Op::Comment, 0, 1, {}, ""},
        {"7 / 2", Op::Comment, 0, 1, {}, ""},
        // A line set later may begin with a blank: numbers still read, nothing classifies.
        {" 1.5", Op::Value, TF_REAL, 1, {1.5}, nullptr},
        {" 12", Op::Value, TF_INT, 1, {12}, nullptr},
        {" 1.5", Op::Type, -1, 0, {}, nullptr},
        {" 'a'", Op::Value, TF_STRING, 0, {}, nullptr},
        {" .t.", Op::Value, TF_BOOL, 0, {}, nullptr},
        {" (1,2)", Op::Value, TF_COMPLEX, 0, {}, nullptr},
        // Integers outside the int range are no integers at all.
        {"2147483647", Op::Value, TF_INT, 1, {2147483647.0}, nullptr},
        {"-2147483648", Op::Value, TF_INT, 1, {-2147483648.0}, nullptr},
        {"2147483648", Op::Value, TF_INT, 0, {}, nullptr},
        {"-2147483649", Op::Value, TF_INT, 0, {}, nullptr},
        {"99999999999999999999999999", Op::Value, TF_INT, 0, {}, nullptr},
        {"2147483648", Op::Type, -1, 0, {}, nullptr},
        {"1 4294967297", Op::Value, TF_INT2, 0, {}, nullptr},
        {"1 2 -4294967296", Op::Value, TF_INT3, 0, {}, nullptr},
        {"4294967297 1", Op::Value, TF_INT2, 0, {}, nullptr},
        {"+", Op::Value, TF_INT, 0, {}, nullptr},
        {"-x", Op::Type, -1, 0, {}, nullptr},
    };
    // Lines that fail for every code, and codes that fail on every line.
    for (const char* line : {".", "// only a comment", "", "   ", "\t5", ".x. 1"}) {
        // Six lines with eighteen codes each add 108 rows. "\t5" is among them: a leading tab
        // stops a number, while a leading blank, as in " 12", does not.
        for (int nType : kEveryCode) rows.push_back({line, Op::Value, nType, 0, {}, nullptr});
    }
    for (const char* line : {"5", "1.5 2.5", "'s'", "       7    1.500    2.250"}) {
        // The last line holds one integer and two reals, yet TF_INT_REAL2 fails on it too.
        // Spelling out the element type lets named codes and plain numbers stand in one list.
        for (int nType : std::initializer_list<int>{TF_TEXT, TF_INT_REAL2, TF_INT2_REAL2, 16, -1})
            rows.push_back({line, Op::Value, nType, 0, {}, nullptr});
    }
    rows.push_back({"       7    1.500    2.250", Op::Value, TF_REAL3, 1, {7, 1.5, 2.25}, nullptr});
    // The 7 has no dot of its own, but the dots further along let it read as a real.
    rows.push_back({"       7    1.500    2.250", Op::Value, TF_REAL, 1, {7}, nullptr});
    rows.push_back({"", Op::Type, -1, 0, {}, nullptr});
    return rows;
}

class TextFileReadTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string Path(const char* name) const { return dir_.File(name); }
};

// The rows' lines are stored exactly as given (leading blanks included), the way lines
// set or appended later are stored; the loading of files is covered further down.
TEST_F(TextFileReadTest, ReadingTable) {
    const std::vector<ReadCase> rows = ReadingTable();
    // modeCreate starts from an empty file, so row i becomes line i. The appends are asserted
    // because one refused line would shift the index of each row after it.
    CTextFile file(Path("table.txt").c_str(), kOpenFlags | CFile::modeCreate);
    for (const ReadCase& row : rows) ASSERT_EQ(file.AppendLine(row.line), 1);

    for (size_t i = 0; i < rows.size(); ++i) {
        const ReadCase& row = rows[i];
        const int nIndex = static_cast<int>(i);
        // Names the method, code and line of a failing row. The checks below are EXPECTs, so the
        // loop goes on and one run shows all the rows that fail.
        SCOPED_TRACE(Describe(row));
        switch (row.op) {
            case Op::Value:
                if (row.nType == TF_STRING) {
                    // TF_STRING stores into a CString, so Storage cannot serve here. The starting
                    // text does the work of the byte pattern: a refused read must leave it as it
                    // was.
                    CString strValue("untouched");
                    EXPECT_EQ(file.GetValue(nIndex, row.nType, &strValue), row.nResult);
                    EXPECT_STREQ(strValue.GetString(), row.nResult ? row.text : "untouched");
                } else {
                    Storage storage;
                    EXPECT_EQ(file.GetValue(nIndex, row.nType, storage.bytes), row.nResult);
                    if (row.nResult)
                        EXPECT_EQ(StoredNumbers(row.nType, storage), row.numbers);
                    else
                        EXPECT_TRUE(storage.Untouched()) << "storage written on failure";
                }
                break;
            case Op::Type: {
                // No row expects 99, so a call that leaves the variable alone cannot pass. A
                // failure has to set it to -1.
                int nType = 99;
                EXPECT_EQ(file.GetValueType(nIndex, &nType), row.nResult);
                EXPECT_EQ(nType, row.nType);
                break;
            }
            case Op::Comment: {
                // Must be replaced even where the line has no comment: "7 / 2" expects an empty
                // text, not "stale".
                CString strComment("stale");
                EXPECT_EQ(file.GetComment(nIndex, strComment), row.nResult);
                EXPECT_STREQ(strComment.GetString(), row.text);
                break;
            }
        }
    }
}

TEST_F(TextFileReadTest, IndexOutOfRangeFailsEverywhere) {
    WriteWholeFile(Path("two.txt"), "5 // a\n'x' // b\n");
    CTextFile file(Path("two.txt").c_str(), kOpenFlags);
    ASSERT_EQ(file.GetLineCount(), 2);
    // With two lines, 2 is the first index past the end. The three methods treat their output
    // differently on failure: GetValue leaves it alone, GetValueType sets -1 and GetComment
    // empties the string.
    for (int nIndex : {-1, 2, 1000}) {
        SCOPED_TRACE("index " + std::to_string(nIndex));
        Storage storage;
        EXPECT_EQ(file.GetValue(nIndex, TF_INT, storage.bytes), 0);
        EXPECT_TRUE(storage.Untouched());
        int nType = 99;
        EXPECT_EQ(file.GetValueType(nIndex, &nType), 0);
        EXPECT_EQ(nType, -1);
        CString strComment("stale");
        EXPECT_EQ(file.GetComment(nIndex, strComment), 0);
        EXPECT_TRUE(strComment.IsEmpty()) << strComment.GetString();
    }
}

TEST_F(TextFileReadTest, LoadedLinesReadAfterCleaning) {
    // Leading blanks and the dollar mark are gone before a value is read.
    WriteWholeFile(Path("clean.txt"), "  \t 42 // answer\r\n\n   1.5 2.5$\n'path name'\n");
    CTextFile file(Path("clean.txt").c_str(), kOpenFlags);
    // The file has four lines, but the empty one is dropped on loading. The marked line is
    // therefore index 1 and the quoted one index 2.
    ASSERT_EQ(file.GetLineCount(), 3);
    int nValue = 0;
    EXPECT_EQ(file.GetValue(0, TF_INT, &nValue), 1);
    EXPECT_EQ(nValue, 42);
    int nType = -1;
    EXPECT_EQ(file.GetValueType(0, &nType), 1);
    EXPECT_EQ(nType, TF_INT);
    double adValues[2] = {};
    EXPECT_EQ(file.GetValue(1, TF_REAL2, adValues), 1);
    EXPECT_EQ(adValues[0], 1.5);
    EXPECT_EQ(adValues[1], 2.5);
    CString strPath;
    EXPECT_EQ(file.GetValue(2, TF_STRING, &strPath), 1);
    EXPECT_STREQ(strPath.GetString(), "path name");
}

TEST_F(TextFileReadTest, MarkedLineIsClassifiedWhenAskedFor) {
    WriteWholeFile(Path("mark.txt"), "1\n2.5$\n'x'\n");
    CTextFile file(Path("mark.txt").c_str(), kOpenFlags);
    // Null asks for the index alone. Passing a pointer also classifies the line, and that can cost
    // the file its mark, as the tests below show.
    EXPECT_EQ(file.GetMarkedLine(nullptr), 1);
    int nType = 99;
    EXPECT_EQ(file.GetMarkedLine(&nType), 1);
    EXPECT_EQ(nType, TF_REAL);
}

TEST_F(TextFileReadTest, NoMarkGivesMinusOne) {
    // A blank follows the dollar, so it is not the last character of its line and marks nothing.
    WriteWholeFile(Path("nomark.txt"), "1\n2$ \n");
    CTextFile file(Path("nomark.txt").c_str(), kOpenFlags);
    int nType = 99;
    EXPECT_EQ(file.GetMarkedLine(&nType), -1);
    EXPECT_EQ(nType, -1);
    EXPECT_EQ(file.GetMarkedLine(nullptr), -1);
}

TEST_F(TextFileReadTest, EmptyMarkedLineKeepsItsIndexWithoutClassification) {
    WriteWholeFile(Path("empty.txt"), "1\n  $\n3\n");
    CTextFile file(Path("empty.txt").c_str(), kOpenFlags);
    // "  $" is empty once cleaned, but it keeps its place, unlike a line that was empty in the
    // file. Without it "3" would move to index 1.
    ASSERT_EQ(file.GetLineCount(), 3);
    // Has to come before the classifying call further down, which forgets the mark.
    EXPECT_EQ(file.GetMarkedLine(nullptr), 1);
    Storage storage;
    for (int nType : kEveryCode) EXPECT_EQ(file.GetValue(1, nType, storage.bytes), 0) << nType;
    EXPECT_TRUE(storage.Untouched());
    int nType = 99;
    EXPECT_EQ(file.GetValueType(1, &nType), 0);
    EXPECT_EQ(nType, -1);
    // Classifying it fails, so the mark is then forgotten.
    EXPECT_EQ(file.GetMarkedLine(&nType), -1);
    EXPECT_EQ(file.GetMarkedLine(nullptr), -1);
}

TEST_F(TextFileReadTest, UnclassifiableMarkIsForgottenAndNotWrittenBack) {
    const std::string path = Path("words.txt");
    WriteWholeFile(path, "1\n'two words'$\n3\n");
    {
        CTextFile file(path.c_str(), kOpenFlags);
        int nType = 99;
        // The marked line reads as a string, but the blank between its words leaves it without a
        // type, and so the mark is lost.
        EXPECT_EQ(file.GetMarkedLine(&nType), -1);
        EXPECT_EQ(nType, -1);
        EXPECT_EQ(file.GetMarkedLine(nullptr), -1);
        // Changes a line so that the destruction writes the file. Without a change the old bytes,
        // dollar included, would stay on disk and the check below could not tell whether the mark
        // was gone.
        ASSERT_EQ(file.SetLine(2, "4"), 1);
    }
    EXPECT_EQ(ReadWholeFile(path), AsWritten("1\n'two words'\n4\n"));
}

TEST_F(TextFileReadTest, MarkBeyondTheLastLineIsForgotten) {
    const std::string path = Path("beyond.txt");
    WriteWholeFile(path, "1\n2\n3$\n");
    CTextFile file(path.c_str(), kOpenFlags);
    // Two lines are left, at indexes 0 and 1, but deleting does not move the mark, which stays at
    // 2.
    file.DeleteLine(0);
    // Without classification the stale index is given as it stands.
    EXPECT_EQ(file.GetMarkedLine(nullptr), 2);
    int nType = 99;
    EXPECT_EQ(file.GetMarkedLine(&nType), -1);
    EXPECT_EQ(nType, -1);
    EXPECT_EQ(file.GetMarkedLine(nullptr), -1);
}

TEST_F(TextFileReadTest, ReadingChangesNothing) {
    const std::string path = Path("same.txt");
    // Holds what loading cleans away: leading blanks, a tab, an empty line and the dollar. A
    // needless write on destruction would therefore change the bytes.
    const std::string original = "  5 // a\n\n1.5 2.5$\n\t'x'\n";
    WriteWholeFile(path, original);
    {
        CTextFile file(path.c_str(), kOpenFlags);
        Storage storage;
        CString strText;
        int nType;
        for (int nIndex = 0; nIndex < file.GetLineCount(); ++nIndex) {
            // Results are ignored, since successful and refused reads alike must leave the file
            // unchanged. The target is chosen by code because TF_STRING needs a CString and the
            // others raw bytes.
            for (int nCode : kEveryCode)
                file.GetValue(nIndex, nCode,
                              nCode == TF_STRING ? static_cast<void*>(&strText) : storage.bytes);
            file.GetValueType(nIndex, &nType);
            file.GetComment(nIndex, strText);
        }
        EXPECT_EQ(file.GetMarkedLine(&nType), 1);
    }
    // Compared with the raw bytes, not through AsWritten, because the file must not have been
    // written again at all.
    EXPECT_EQ(ReadWholeFile(path), original);
}

}  // namespace
