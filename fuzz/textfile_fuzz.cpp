// Fuzz target for CTextFile. The input becomes a parameter file on disk. It is loaded; every
// reading operation runs on every line and on the indexes just outside, with every type code;
// a few edits that the input's bytes choose follow; destruction writes the file back, and it
// is loaded again. A failed check prints what it saw and aborts, so libFuzzer keeps the input.
//
// Only Linux builds it (libFuzzer): the write-back ends each line with "\n".
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TextFile.h"
#include "Trace.h"

namespace {

[[noreturn]] void Fail(int nLine, const char* pszCheck, const std::string& strSeen) {
    std::fprintf(stderr, "textfile_fuzz.cpp:%d: %s does not hold\n  %s\n", nLine, pszCheck,
                 strSeen.c_str());
    std::abort();
}

// The second argument says what was seen; it is only built when the check fails.
#define CHECK(cond, seen) ((cond) ? (void)0 : Fail(__LINE__, #cond, (seen)))

/// Printable form of bytes for a failure message; of a long string, its start and its end.
std::string Shown(const std::string& str) {
    auto escaped = [](const std::string& strPart) {
        std::string strShown;
        for (unsigned char ch : strPart) {
            if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
                strShown += static_cast<char>(ch);
            } else {
                char achEscape[8];
                std::snprintf(achEscape, sizeof achEscape, "\\x%02X", ch);
                strShown += achEscape;
            }
        }
        return strShown;
    };
    if (str.size() <= 200) return "\"" + escaped(str) + "\"";
    return "\"" + escaped(str.substr(0, 120)) + "\"...\"" + escaped(str.substr(str.size() - 60)) +
           "\" (" + std::to_string(str.size()) + " bytes)";
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string strShown = std::to_string(lines.size()) + " lines:";
    for (std::size_t i = 0; i < lines.size() && i < 20; ++i) strShown += " " + Shown(lines[i]);
    return strShown + (lines.size() > 20 ? " ..." : "");
}

bool StartsWith(const std::string& str, const std::string& strHead) {
    return str.compare(0, strHead.size(), strHead) == 0;
}

const unsigned int kOpenFlags = CFile::modeReadWrite | CFile::typeText;
const std::string kByteOrderMark = "\xEF\xBB\xBF";

std::string g_strDirectory;  // of this process alone; holds the parameter file
std::string g_strPath;
int g_nReports = 0;  // trace messages and failed assertions of the class library

const char kDirectoryPrefix[] = "textfile_fuzz.";  // and the process id

void RemoveDirectory() {
    std::error_code error;
    std::filesystem::remove_all(g_strDirectory, error);
}

/// Removes the directories of processes that have ended: a crash skips the atexit handler.
void RemoveStaleDirectories(const std::filesystem::path& base) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
        const std::string strName = it->path().filename().string();
        if (!StartsWith(strName, kDirectoryPrefix)) continue;
        char* pszRest = nullptr;
        const long nPid = std::strtol(strName.c_str() + sizeof kDirectoryPrefix - 1, &pszRest, 10);
        if (nPid <= 0 || *pszRest != '\0') continue;
        std::error_code removeError;
        if (kill(static_cast<pid_t>(nPid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(it->path(), removeError);
    }
}

/// Shows the protected state that the checks need.
class CInspectedTextFile : public CTextFile {
public:
    using CTextFile::CTextFile;
    int MarkedLine() const { return m_nMarkedLine; }
    bool Modified() const { return m_bModified != 0; }
    bool ByteOrderMark() const { return m_bByteOrderMark; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        CString strLine;
        for (int i = 0; i < GetLineCount(); ++i) {
            CHECK(GetLine(i, strLine) == 1, "line " + std::to_string(i));
            lines.push_back(strLine.str());
        }
        return lines;
    }
};

// ---- What loading keeps.

/// An end mark: the 2nd to 10th bytes are 0xCD, or the line is exactly nine 0xCD.
bool IsEndMarkLine(const std::string& strLine) {
    auto allCD = [&](std::size_t nFrom, std::size_t nTo) {
        for (std::size_t i = nFrom; i < nTo; ++i)
            if (static_cast<unsigned char>(strLine[i]) != 0xCD) return false;
        return true;
    };
    return (strLine.size() >= 10 && allCD(1, 10)) || (strLine.size() == 9 && allCD(0, 9));
}

/// A line as a file holds it: its text, and whether a '$' follows as the mark.
struct WrittenLine {
    std::string strText;
    bool bMarked;
};

/// The lines of a file's bytes as written: after a byte-order mark at the very start, split
/// at each LF, with a CR right before it and a final '$' (the mark) taken off.
std::vector<WrittenLine> SplitLines(const std::string& strBytes) {
    std::vector<WrittenLine> lines;
    std::size_t nStart = StartsWith(strBytes, kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (nStart < strBytes.size()) {
        const std::size_t nLineFeed = strBytes.find('\n', nStart);
        const std::size_t nEnd = nLineFeed == std::string::npos ? strBytes.size() : nLineFeed;
        WrittenLine line{strBytes.substr(nStart, nEnd - nStart), false};
        if (nLineFeed != std::string::npos && !line.strText.empty() && line.strText.back() == '\r')
            line.strText.pop_back();
        if (!line.strText.empty() && line.strText.back() == '$') {
            line.strText.pop_back();
            line.bMarked = true;
        }
        lines.push_back(line);
        nStart = nEnd + 1;
    }
    return lines;
}

/// Checks a load of these bytes against the format's rules: loading ends at the first end
/// mark; a line of only blanks and tabs is skipped; every other line is kept without its
/// leading blanks and tabs; the last marked one is the marked line. (The files here are far
/// below the line limit.)
void CheckLoadFollowsTheRules(const std::string& strBytes, const CInspectedTextFile& file,
                              const char* pszWhat) {
    std::vector<std::string> expected;
    int nExpectedMark = -1;
    for (const WrittenLine& line : SplitLines(strBytes)) {
        if (IsEndMarkLine(line.strText + (line.bMarked ? "$" : ""))) break;
        const std::size_t nFirst = line.strText.find_first_not_of(" \t");
        if (nFirst == std::string::npos && !line.bMarked) continue;
        if (line.bMarked) nExpectedMark = static_cast<int>(expected.size());
        expected.push_back(nFirst == std::string::npos ? "" : line.strText.substr(nFirst));
    }
    const std::vector<std::string> lines = file.Lines();
    CHECK(lines == expected && file.MarkedLine() == nExpectedMark,
          std::string(pszWhat) + ": loaded " + Shown(lines) + " marked " +
              std::to_string(file.MarkedLine()) + ", expected " + Shown(expected) + " marked " +
              std::to_string(nExpectedMark));
    CHECK(file.ByteOrderMark() == StartsWith(strBytes, kByteOrderMark), pszWhat);
}

/// Whether a stored line, written back as its text, a '$' when it is the marked one, and a
/// LF, loads back as exactly one stored line of the same text, marked when it was.
bool ComesBackAsIs(const std::string& strText, bool bMarked, bool bStartsFile) {
    const std::string strRaw = strText + (bMarked ? "$" : "");
    if (strText.find('\n') != std::string::npos) return false;  // loading splits it
    if (strRaw.empty()) return false;                           // an empty line is skipped
    if (strRaw[0] == ' ' || strRaw[0] == '\t') return false;    // leading blanks and tabs go
    if (strRaw.back() == '\r') return false;                    // a CR before the LF goes
    if (!bMarked && strRaw.back() == '$') return false;         // a final '$' is taken for a mark
    if (IsEndMarkLine(strRaw)) return false;                    // loading stops there
    // A byte-order mark at the very start of the file is no text.
    return !(bStartsFile && StartsWith(strRaw, kByteOrderMark));
}

/// Checks the load of a rewrite of these lines: the lines before the first one that cannot
/// come back as is come back exactly; when all of them can, nothing else comes, and the mark
/// and the byte-order mark come back too.
void CheckRoundTrip(const std::vector<std::string>& stored, int nMarked, bool bByteOrderMark,
                    const CInspectedTextFile& file) {
    std::size_t nKept = 0;
    while (nKept < stored.size() && ComesBackAsIs(stored[nKept], static_cast<int>(nKept) == nMarked,
                                                  nKept == 0 && !bByteOrderMark))
        ++nKept;
    const std::vector<std::string> lines = file.Lines();
    const int nLoadedMark = file.MarkedLine();
    const std::string strSeen = std::to_string(nKept) + " of " + std::to_string(stored.size()) +
                                " lines come back, loaded " + Shown(lines) + " marked " +
                                std::to_string(nLoadedMark) + ", stored " + Shown(stored) +
                                " marked " + std::to_string(nMarked);
    CHECK(lines.size() >= nKept, strSeen);
    for (std::size_t i = 0; i < nKept; ++i) CHECK(lines[i] == stored[i], strSeen);
    const bool bMarkKept = nMarked >= 0 && nMarked < static_cast<int>(nKept);
    if (nKept == stored.size()) {
        CHECK(lines.size() == nKept && nLoadedMark == (bMarkKept ? nMarked : -1), strSeen);
        CHECK(file.ByteOrderMark() == bByteOrderMark, strSeen);
    } else {
        // Lines from the first lost one on may take the mark; nothing takes it away.
        CHECK(nLoadedMark == (bMarkKept ? nMarked : -1) || nLoadedMark >= static_cast<int>(nKept),
              strSeen);
    }
}

// ---- Reading values.

/// The storage behind a type code: a CString, or plain bytes of this size (0: no form).
struct Form {
    bool bString;
    std::size_t nSize;
};

Form FormOf(int nType) {
    switch (nType) {
        case TF_INT:
        case TF_BOOL:
            return {false, sizeof(int)};
        case TF_REAL:
        case TF_DOUBLE:
            return {false, sizeof(double)};
        case TF_COMPLEX:
            return {false, 2 * sizeof(float)};
        case TF_STRING:
        case TF_TEXT:
            return {true, 0};
        case TF_REAL2:
        case TF_REAL3:
        case TF_REAL4:
        case TF_REAL5:
        case TF_REAL6:
            return {false, static_cast<std::size_t>(nType - TF_REAL2 + 2) * sizeof(double)};
        case TF_INT_REAL2:
            return {false, sizeof(TFINTREAL2)};
        case TF_INT2_REAL2:
            return {false, sizeof(TFINT2REAL2)};
        case TF_INT2:
            return {false, 2 * sizeof(int)};
        case TF_INT3:
            return {false, 3 * sizeof(int)};
        default:
            return {false, 0};
    }
}

// Codes that no operation accepts.
const int kBadCodes[] = {-1, 16, INT_MIN, INT_MAX};
constexpr unsigned char kUntouched = 0xA5;
const char kUntouchedString[] = "untouched";

/// Element nIndex of plain storage holding Ts.
template <class T>
T Element(const std::vector<unsigned char>& bytes, std::size_t nIndex) {
    T value;
    std::memcpy(&value, bytes.data() + nIndex * sizeof(T), sizeof(T));
    return value;
}

struct ReadValue {
    bool bRead = false;
    std::vector<unsigned char> bytes;  // the plain storage afterwards
    std::string str;                   // the CString afterwards

    bool SameStart(const ReadValue& other, std::size_t nBytes) const {
        return std::memcmp(bytes.data(), other.bytes.data(), nBytes) == 0;
    }
};

/// GetValue into storage of exactly the code's form (64 bytes when it has none), so that a
/// write beyond it is caught; a failed read must leave it as it was.
ReadValue Read(const CTextFile& file, int nIndex, int nType) {
    const Form form = FormOf(nType);
    auto where = [&] {
        return "GetValue(" + std::to_string(nIndex) + ", " + std::to_string(nType) + ") of " +
               std::to_string(file.GetLineCount()) + " lines";
    };
    ReadValue value;
    int nResult;
    if (form.bString) {
        CString strValue(kUntouchedString);
        nResult = file.GetValue(nIndex, nType, &strValue);
        value.str = strValue.str();
        CHECK(nResult == 1 || value.str == kUntouchedString, where() + " failed and wrote");
    } else {
        value.bytes.assign(form.nSize > 0 ? form.nSize : 64, kUntouched);
        nResult = file.GetValue(nIndex, nType, value.bytes.data());
        bool bUntouched = true;
        for (unsigned char ch : value.bytes) bUntouched = bUntouched && ch == kUntouched;
        CHECK(nResult == 1 || bUntouched, where() + " failed and wrote");
    }
    CHECK(nResult == 0 || nResult == 1, where() + " gave " + std::to_string(nResult));
    value.bRead = nResult == 1;
    return value;
}

/// The reading operations on line nIndex, which lies just outside the store.
void CheckReadingOutside(const CTextFile& file, int nIndex) {
    const std::string strWhere = "index " + std::to_string(nIndex);
    for (int nType = -1; nType <= TF_INT3 + 1; ++nType)
        CHECK(!Read(file, nIndex, nType).bRead, strWhere + ", code " + std::to_string(nType));
    int nType = 0;
    CHECK(file.GetValueType(nIndex, &nType) == 0 && nType == -1, strWhere);
    CString strText(kUntouchedString);
    CHECK(file.GetLine(nIndex, strText) == 0 && strText.IsEmpty(), strWhere);
    strText = kUntouchedString;
    CHECK(file.GetComment(nIndex, strText) == 0 && strText.IsEmpty(), strWhere);
}

/// The reading operations on stored line nIndex, checked against the format's rules and
/// against each other.
void CheckReadingLine(const CTextFile& file, int nIndex, const std::string& strLine) {
    const std::string strWhere = "line " + std::to_string(nIndex) + " " + Shown(strLine);
    ReadValue v[TF_INT3 + 1];
    for (int nType = 0; nType <= TF_INT3; ++nType) v[nType] = Read(file, nIndex, nType);
    for (int nType : kBadCodes) CHECK(!Read(file, nIndex, nType).bRead, strWhere);
    CHECK(!v[TF_TEXT].bRead && !v[TF_INT_REAL2].bRead && !v[TF_INT2_REAL2].bRead,
          strWhere + ": an insert-only code was read");

    // A quoted string runs to the next quote or the line end; nothing is escaped.
    const bool bQuoted = !strLine.empty() && strLine[0] == '\'';
    CHECK(v[TF_STRING].bRead == bQuoted, strWhere);
    if (bQuoted) {
        const std::size_t nClose = strLine.find('\'', 1);
        CHECK(v[TF_STRING].str ==
                  strLine.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1),
              strWhere + ": read " + Shown(v[TF_STRING].str));
    }
    if (v[TF_BOOL].bRead) {
        const int nBool = Element<int>(v[TF_BOOL].bytes, 0);
        CHECK(nBool == 0 || nBool == 1, strWhere);
    }

    // Tuples begin with the single value of their kind.
    if (v[TF_INT2].bRead)
        CHECK(v[TF_INT].bRead && v[TF_INT2].SameStart(v[TF_INT], sizeof(int)), strWhere);
    if (v[TF_INT3].bRead)
        CHECK(v[TF_INT2].bRead && v[TF_INT3].SameStart(v[TF_INT2], 2 * sizeof(int)), strWhere);
    CHECK(v[TF_DOUBLE].bRead == v[TF_REAL].bRead &&
              (!v[TF_REAL].bRead || v[TF_DOUBLE].SameStart(v[TF_REAL], sizeof(double))),
          strWhere + ": TF_REAL and TF_DOUBLE differ");
    int nRealTuples = 0;
    for (int nType = TF_REAL2; nType <= TF_REAL6; ++nType) {
        if (!v[nType].bRead) continue;
        ++nRealTuples;
        CHECK(v[TF_REAL].bRead && v[nType].SameStart(v[TF_REAL], sizeof(double)),
              strWhere + ": tuple code " + std::to_string(nType));
    }
    CHECK(nRealTuples <= 1, strWhere + ": a real tuple of more than one length");

    // One line holds one kind of value, and only a real has a '.' before the first tab,
    // slash or line end.
    const bool bInteger = v[TF_INT].bRead;
    const bool bReal = v[TF_REAL].bRead;
    const int nKinds = bInteger + v[TF_BOOL].bRead + bReal + v[TF_COMPLEX].bRead + bQuoted;
    CHECK(nKinds <= 1, strWhere + ": read as " + std::to_string(nKinds) + " kinds");
    const std::string strHead = strLine.substr(0, strLine.find_first_of("\t\r\n/"));
    const bool bPoint = strHead.find('.') != std::string::npos;
    CHECK(!bInteger || !bPoint, strWhere + ": an integer with a '.'");
    CHECK(!bReal || bPoint, strWhere + ": a real without a '.'");

    int nType = INT_MIN;
    const int nClassified = file.GetValueType(nIndex, &nType);
    CHECK((nClassified == 1 && nType >= TF_INT && nType <= TF_STRING) ||
              (nClassified == 0 && nType == -1),
          strWhere + ": classified " + std::to_string(nClassified) + " " + std::to_string(nType));
    CHECK(nType != TF_STRING || bQuoted, strWhere + ": a string without its quote");

    CString strText(kUntouchedString);
    CHECK(file.GetLine(nIndex, strText) == 1 && strText.str() == strLine, strWhere);
    CHECK(file.GetComment(nIndex, strText) == 1, strWhere);
    const std::string strComment = strText.str();
    CHECK(
        strComment.size() <= strLine.size() &&
            strLine.compare(strLine.size() - strComment.size(), std::string::npos, strComment) == 0,
        strWhere + ": comment " + Shown(strComment));
}

void CheckReading(CInspectedTextFile& file, const std::vector<std::string>& lines) {
    const int nLines = static_cast<int>(lines.size());
    for (int i = 0; i < nLines; ++i) CheckReadingLine(file, i, lines[static_cast<std::size_t>(i)]);
    CheckReadingOutside(file, -1);
    CheckReadingOutside(file, nLines);

    const int nMarked = file.MarkedLine();
    CHECK(file.GetMarkedLine(nullptr) == nMarked, "mark " + std::to_string(nMarked));
    int nMarkedType = INT_MIN;
    int nTypeThere = -1;
    const bool bClassified = nMarked >= 0 && file.GetValueType(nMarked, &nTypeThere) == 1;
    // A mark that cannot be classified is forgotten for good.
    const int nStillMarked = file.GetMarkedLine(&nMarkedType);
    CHECK(nStillMarked == (bClassified ? nMarked : -1) && nMarkedType == nTypeThere &&
              file.MarkedLine() == nStillMarked,
          "mark " + std::to_string(nMarked) + " gave " + std::to_string(nStillMarked));
}

// ---- Edits.

/// A value for a writing operation, in storage of exactly its code's form.
struct Value {
    std::vector<unsigned char> bytes;
    CString str;
    bool bString = false;

    const void* Pointer() const {
        return bString ? static_cast<const void*>(&str) : static_cast<const void*>(bytes.data());
    }
    template <class T>
    T At(std::size_t nIndex) const {
        return Element<T>(bytes, nIndex);
    }
};

Value MakeValue(FuzzedDataProvider& input, int nType) {
    const Form form = FormOf(nType);
    Value value;
    value.bString = form.bString;
    if (form.bString) {
        value.str = CString(input.ConsumeRandomLengthString(48));
    } else {
        // Any bit pattern: NaN, infinities and huge numbers are values to write too.
        value.bytes = input.ConsumeBytes<unsigned char>(form.nSize > 0 ? form.nSize : 64);
        value.bytes.resize(form.nSize > 0 ? form.nSize : 64);
    }
    return value;
}

/// The text that writing the value puts at the start of its line ("%d", "%f", quotes), where
/// the format is plain enough to restate; the padded columns of the records are not.
std::optional<std::string> ValueText(int nType, const Value& value) {
    auto joined = [&](int nCount) {
        std::string strText;
        for (int i = 0; i < nCount; ++i)
            strText += (i ? " " : "") + std::to_string(value.At<double>(static_cast<size_t>(i)));
        return strText;
    };
    switch (nType) {
        case TF_INT:
            return std::to_string(value.At<int>(0));
        case TF_BOOL:
            return value.At<int>(0) == 1 ? ".t." : ".f.";
        case TF_REAL:
        case TF_DOUBLE:
            return joined(1);
        case TF_COMPLEX:
            return "(" + std::to_string(static_cast<double>(value.At<float>(0))) + "," +
                   std::to_string(static_cast<double>(value.At<float>(1))) + ")";
        case TF_STRING:
            return "'" + value.str.str() + "'";
        case TF_REAL2:
        case TF_REAL3:
        case TF_REAL4:
        case TF_REAL5:
        case TF_REAL6:
            return joined(nType - TF_REAL2 + 2);
        case TF_TEXT:
            return value.str.str();
        case TF_INT2:
            return std::to_string(value.At<int>(0)) + " " + std::to_string(value.At<int>(1));
        default:
            return std::nullopt;
    }
}

std::string LineAt(const CTextFile& file, int nIndex) {
    CString strLine;
    file.GetLine(nIndex, strLine);
    return strLine.str();
}

/// Applies one edit chosen by the input to the file and to the model of its lines; true
/// when the edit changed the store.
bool Edit(FuzzedDataProvider& input, CInspectedTextFile& file, std::vector<std::string>& model) {
    const int nLines = static_cast<int>(model.size());
    const int nReports = g_nReports;
    const int nOperation = input.ConsumeIntegralInRange(0, 5);
    const int nIndex = input.ConsumeIntegralInRange(-2, nLines + 1);
    const bool bInRange = nIndex >= 0 && nIndex < nLines;
    const auto at = [&](int i) -> std::string& { return model[static_cast<std::size_t>(i)]; };
    static const char* const apszOperations[] = {"SetLine",  "AppendLine",  "DeleteLine",
                                                 "SetValue", "InsertValue", "AddValue"};
    std::string strWhere = std::string(apszOperations[nOperation]) + " at " +
                           std::to_string(nIndex) + " of " + std::to_string(nLines) + " lines";
    bool bChanged = false;
    switch (nOperation) {
        case 0: {
            const std::string strLine = input.ConsumeRandomLengthString(48);
            bChanged = file.SetLine(nIndex, strLine) == 1;
            CHECK(bChanged == bInRange, strWhere);
            if (bChanged) at(nIndex) = strLine;
            break;
        }
        case 1: {
            const std::string strLine = input.ConsumeRandomLengthString(48);
            CHECK(file.AppendLine(strLine) == 1, strWhere);
            model.push_back(strLine);
            bChanged = true;
            break;
        }
        case 2:
            file.DeleteLine(nIndex);
            bChanged = bInRange;
            if (bChanged) model.erase(model.begin() + nIndex);
            break;
        case 3: {
            const int nType = input.ConsumeIntegralInRange(-1, 16);
            const Value value = MakeValue(input, nType);
            strWhere += ", code " + std::to_string(nType);
            bChanged = file.SetValue(nIndex, nType, value.Pointer()) == 1;
            const bool bGoodType = nType >= TF_INT && nType <= TF_STRING;
            CHECK(bChanged == (bInRange && bGoodType), strWhere);
            CHECK((g_nReports > nReports) == (bInRange && !bGoodType),
                  strWhere + ": a bad code is reported on the trace, nothing else");
            if (bChanged) {
                at(nIndex) = LineAt(file, nIndex);
                CHECK(StartsWith(at(nIndex), *ValueText(nType, value)),
                      strWhere + ": " + Shown(at(nIndex)) + " for " + *ValueText(nType, value));
            }
            break;
        }
        default: {  // InsertValue, or AddValue for 5
            const int nType = input.ConsumeIntegralInRange(-1, 16);
            const Value value = MakeValue(input, nType);
            std::optional<std::string> comment;
            if (input.ConsumeBool()) comment = input.ConsumeRandomLengthString(24);
            const char* pszComment = comment ? comment->c_str() : nullptr;
            const int nAt = nOperation == 5 ? nLines : nIndex;
            strWhere += ", code " + std::to_string(nType) + " at " + std::to_string(nAt) +
                        (comment ? " with comment" : "");
            bChanged =
                (nOperation == 5 ? file.AddValue(nType, value.Pointer(), pszComment)
                                 : file.InsertValue(nAt, nType, value.Pointer(), pszComment)) == 1;
            const bool bGoodType = nType >= TF_INT && nType <= TF_INT2;
            CHECK(bChanged == (bGoodType && nAt >= 0 && nAt <= nLines), strWhere);
            CHECK((g_nReports > nReports) == !bGoodType,
                  strWhere + ": a bad code is reported on the trace, nothing else");
            if (!bChanged) break;
            const std::string strLine = LineAt(file, nAt);
            model.insert(model.begin() + nAt, strLine);
            const std::optional<std::string> text = ValueText(nType, value);
            if (text) CHECK(StartsWith(strLine, *text), strWhere + ": " + Shown(strLine));
            if (comment) {
                // The value is padded to 20 characters, then " // " and the comment.
                const std::string strTail = " // " + std::string(pszComment);
                CHECK(strLine.size() >= 20 + strTail.size() &&
                          strLine.compare(strLine.size() - strTail.size(), std::string::npos,
                                          strTail) == 0,
                      strWhere + ": " + Shown(strLine));
            } else if (text) {
                CHECK(strLine == *text, strWhere + ": " + Shown(strLine));
            }
            break;
        }
    }
    CHECK(g_nReports == nReports || nOperation >= 3, strWhere + ": a report");
    return bChanged;
}

std::string ReadFile() {
    std::ifstream in(g_strPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

// The class library's trace and assertion, counted instead of printed: a bad type code must
// be reported, and nothing else may be.
void ClasslibTrace(const char*, ...) { ++g_nReports; }
void ClasslibAssertFailed(const char*, int) { ++g_nReports; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library reports on standard output; libFuzzer speaks on standard error.
    const int nNull = open("/dev/null", O_WRONLY);
    if (nNull >= 0) {
        dup2(nNull, STDOUT_FILENO);
        close(nNull);
    }
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    RemoveStaleDirectories(base);
    const std::filesystem::path directory = base / (kDirectoryPrefix + std::to_string(getpid()));
    g_strDirectory = directory.string();
    RemoveDirectory();  // left by an earlier process of the same id
    std::filesystem::create_directory(directory);
    g_strPath = (directory / "params.inp").string();
    std::atexit(RemoveDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    {
        std::ofstream out(g_strPath, std::ios::binary | std::ios::trunc);
        out << strInput;
        if (!out.flush()) Fail(__LINE__, "writing the input file", g_strPath);
    }
    const bool bByteOrderMark = StartsWith(strInput, kByteOrderMark);

    std::vector<std::string> loaded;  // as the first load stored them
    int nLoadedMark;
    std::vector<std::string> model;  // the lines after the edits
    int nMarked;
    bool bModified = false;
    int nReportsAfterEdits;
    {
        CInspectedTextFile file(g_strPath.c_str(), kOpenFlags);
        CHECK(file.IsOpen() && !file.Modified(), "after loading");
        CHECK(file.ByteOrderMark() == bByteOrderMark, "byte-order mark");
        CheckLoadFollowsTheRules(strInput, file, "loading the input");
        loaded = file.Lines();
        nLoadedMark = file.MarkedLine();
        CHECK(nLoadedMark >= -1 && nLoadedMark < static_cast<int>(loaded.size()),
              "mark " + std::to_string(nLoadedMark));

        const int nReports = g_nReports;
        CheckReading(file, loaded);
        CHECK(g_nReports == nReports, "a report while reading");
        nMarked = file.MarkedLine();

        // The same bytes choose the edits: FuzzedDataProvider takes numbers from the end of
        // the input and strings from its start.
        FuzzedDataProvider input(pData, nSize);
        model = loaded;
        const int nEdits = input.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < nEdits; ++i) bModified = Edit(input, file, model) || bModified;

        CHECK(file.Lines() == model, "after the edits, expected " + Shown(model));
        CHECK(file.MarkedLine() == nMarked, "edits moved the mark");
        CHECK(file.Modified() == bModified, "the modified flag");
        nReportsAfterEdits = g_nReports;
    }

    const std::string strWritten = ReadFile();
    if (!bModified) {
        CHECK(strWritten == strInput, "an unchanged file was rewritten: " + Shown(strWritten));
    } else {
        std::string strExpected = bByteOrderMark ? kByteOrderMark : "";
        for (std::size_t i = 0; i < model.size(); ++i)
            strExpected += model[i] + (static_cast<int>(i) == nMarked ? "$\n" : "\n");
        CHECK(strWritten == strExpected,
              "rewritten " + Shown(strWritten) + ", expected " + Shown(strExpected));
    }

    CInspectedTextFile again(g_strPath.c_str(), kOpenFlags);
    CheckLoadFollowsTheRules(strWritten, again, "loading the rewrite");
    if (bModified) CheckRoundTrip(model, nMarked, bByteOrderMark, again);
    CHECK(g_nReports == nReportsAfterEdits, "a report after the edits");
    return 0;
}
