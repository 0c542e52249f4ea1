// Fuzz target for the sweep's table and grid (CSweepTable). The input up to its first zero
// byte is a table file; after it, one byte whose lowest bit asks for --zip, then --grid arguments
// one a line. A table that is read must hold only parameter names and values without control
// characters, and read back the same when written again with every field quoted, as CSV and as
// TSV. A grid must be the product (or, with --zip, the pairs) of its arguments' own lists, each
// taken alone, the last varying fastest; a computed list must be numbers that ShortestNumberText
// writes as they are, strictly rising or falling. Every error is one line without a control
// character, and the text of any double (the input's last eight bytes) reads back within 15
// digits of it. A failed check prints what it saw and aborts, so that libFuzzer keeps the input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SweepTable.h"

namespace {

[[noreturn]] void Fail(int nLine, const char* pszCheck, const std::string& strSeen) {
    std::fprintf(stderr, "sweeptable_fuzz.cpp:%d: %s does not hold\n  %s\n", nLine, pszCheck,
                 strSeen.c_str());
    std::abort();
}

// The second argument says what was seen; it is only built when the check fails.
#define CHECK(cond, seen) ((cond) ? (void)0 : Fail(__LINE__, #cond, (seen)))

// Small enough that every accepted table or grid is allocated and walked at once.
constexpr std::size_t kMaxRuns = 10000;
const char kTableName[] = "sweep.csv";

std::string FormatAll(double dValue) {
    char ach[40];
    std::snprintf(ach, sizeof ach, "%.17g", dValue);
    return ach;
}

bool HasControl(const std::string& strText) {
    for (char ch : strText) {
        const unsigned char uch = static_cast<unsigned char>(ch);
        if (uch < 0x20 || uch == 0x7f) return true;
    }
    return false;
}

void CheckError(const std::string& strError, const std::string& strStart) {
    CHECK(!strError.empty() && !HasControl(strError), "the error \"" + strError + "\"");
    CHECK(strError.compare(0, strStart.size(), strStart) == 0,
          "the error \"" + strError + "\" does not start with \"" + strStart + "\"");
}

void CheckEmpty(const CSweepTable& table) {
    CHECK(table.GetCount() == 0 && table.GetNames().empty(),
          std::to_string(table.GetCount()) + " runs after a failure");
}

void CheckNames(const CSweepTable& table) {
    std::set<std::string> seen;
    for (std::size_t j = 0; j < table.GetNames().size(); ++j) {
        const std::string& strName = table.GetNames()[j];
        std::string strWhy;
        CHECK(IsParameterName(strName, &strWhy), "the name \"" + strName + "\": " + strWhy);
        CHECK(seen.insert(strName).second, "the name \"" + strName + "\" twice");
        CHECK(table.FindName(strName) == static_cast<int>(j), "FindName(\"" + strName + "\")");
    }
}

using Rows = std::vector<std::vector<std::string>>;

Rows AllRuns(const CSweepTable& table) {
    Rows rows(table.GetCount());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < table.GetNames().size(); ++j) {
            rows[i].push_back(table.GetValue(i, j));
            CHECK(!HasControl(rows[i].back()), "run " + std::to_string(i) +
                                                   " has a control character in \"" +
                                                   table.GetNames()[j] + "\"");
        }
    return rows;
}

std::string Quoted(const std::string& strText) {
    std::string strQuoted = "\"";
    for (char ch : strText) strQuoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return strQuoted + "\"";
}

/// The table written again, every field quoted, with CR LF ends when bCrLf.
std::string Written(const std::vector<std::string>& names, const Rows& rows, char chSeparator,
                    bool bCrLf) {
    std::string strText;
    auto line = [&](const std::vector<std::string>& fields) {
        for (std::size_t j = 0; j < fields.size(); ++j)
            strText += (j > 0 ? std::string(1, chSeparator) : std::string()) + Quoted(fields[j]);
        strText += bCrLf ? "\r\n" : "\n";
    };
    line(names);
    for (const std::vector<std::string>& row : rows) line(row);
    return strText;
}

void FuzzTable(const char* pch, std::size_t n) {
    CSweepTable table;
    std::string strError;
    const SWEEPREAD eRead = table.Parse(pch, n, kTableName, kMaxRuns, &strError);
    if (eRead != SWEEP_OK) {
        CheckEmpty(table);
        CheckError(strError, eRead == SWEEP_BAD ? std::string(kTableName) + ": "
                                                : std::string("Not enough memory for "));
        return;
    }
    CHECK(table.GetCount() <= kMaxRuns, std::to_string(table.GetCount()) + " runs");
    CHECK(!table.GetNames().empty(), "a table without columns");
    CheckNames(table);
    const Rows rows = AllRuns(table);
    for (char chSeparator : {',', '\t'}) {
        const std::string strAgain =
            Written(table.GetNames(), rows, chSeparator, chSeparator == '\t');
        CSweepTable again;
        CHECK(again.Parse(strAgain.data(), strAgain.size(), kTableName, kMaxRuns, &strError) ==
                  SWEEP_OK,
              "written again: " + strError);
        CHECK(again.GetNames() == table.GetNames() && AllRuns(again) == rows,
              "written again, it reads otherwise");
    }
}

/// Whether --grid makes the values of this argument (a range or log) rather than taking them.
bool IsComputed(const std::string& strArg) {
    const std::size_t nEquals = strArg.find('=');
    if (nEquals == std::string::npos) return false;
    const std::string strValues = strArg.substr(nEquals + 1);
    return strValues.compare(0, 4, "log:") == 0 ||
           (strValues.find(',') == std::string::npos && strValues.find(':') != std::string::npos);
}

void CheckComputed(const std::string& strArg, const std::vector<std::string>& values) {
    double dLast = 0.0;
    int nDirection = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::istringstream in(values[k]);
        in.imbue(std::locale::classic());
        double dValue = 0.0;
        CHECK(in >> dValue && in.peek() == std::char_traits<char>::eof(),
              strArg + ": value \"" + values[k] + "\" is no number");
        CHECK(ShortestNumberText(dValue) == values[k],
              strArg + ": \"" + values[k] + "\" is written " + ShortestNumberText(dValue));
        if (k > 0) {
            const int nStep = dValue > dLast ? 1 : dValue < dLast ? -1 : 0;
            CHECK(nStep != 0 && (nDirection == 0 || nStep == nDirection),
                  strArg + ": value " + std::to_string(k) + " \"" + values[k] +
                      "\" does not go on from \"" + values[k - 1] + "\"");
            nDirection = nStep;
        }
        dLast = dValue;
    }
}

void FuzzGrid(const std::vector<std::string>& args, bool bZip) {
    CSweepTable grid;
    std::string strError;
    const SWEEPREAD eRead = grid.FromGrid(args, bZip, kMaxRuns, &strError);
    if (eRead != SWEEP_OK) {
        CheckEmpty(grid);
        CheckError(strError, eRead == SWEEP_BAD ? std::string("--grid ")
                                                : std::string("Not enough memory for "));
    } else {
        CHECK(grid.GetCount() <= kMaxRuns, std::to_string(grid.GetCount()) + " runs");
        CHECK(grid.GetNames().size() == args.size(), "names for arguments");
        CheckNames(grid);
    }

    // Each argument alone: its own list, which the whole grid must combine.
    std::vector<std::vector<std::string>> lists;
    bool bAllAlone = true;
    std::set<std::string> names;
    for (const std::string& strArg : args) {
        CSweepTable alone;
        const SWEEPREAD eAlone = alone.FromGrid({strArg}, false, kMaxRuns, &strError);
        if (eAlone != SWEEP_OK) {
            CHECK(eRead != SWEEP_OK, strArg + " alone fails, with the others not: " + strError);
            bAllAlone = false;
            continue;
        }
        std::vector<std::string> values;
        for (std::size_t k = 0; k < alone.GetCount(); ++k) values.push_back(alone.GetValue(k, 0));
        if (IsComputed(strArg)) CheckComputed(strArg, values);
        lists.push_back(values);
        bAllAlone = names.insert(alone.GetNames()[0]).second && bAllAlone;
    }
    if (!bAllAlone) return;

    // Every argument is fine alone and the names differ: only the count or --zip can fail.
    std::size_t nExpected = args.empty() ? 0 : 1;
    bool bTooMany = false;
    bool bUnequal = false;
    for (const std::vector<std::string>& list : lists) {
        if (bZip) {
            bUnequal = bUnequal || list.size() != lists[0].size();
            nExpected = lists[0].size();
        } else if (nExpected > kMaxRuns / list.size()) {
            bTooMany = true;
        } else {
            nExpected *= list.size();
        }
    }
    if (bUnequal) {
        CHECK(eRead == SWEEP_BAD, "--zip of unequal lists: " + strError);
        return;
    }
    if (bTooMany || nExpected > kMaxRuns) {
        CHECK(eRead == SWEEP_TOO_MANY, "more runs than the limit: " + strError);
        return;
    }
    CHECK(eRead == SWEEP_OK, "the arguments work alone but not together: " + strError);
    CHECK(grid.GetCount() == nExpected,
          std::to_string(grid.GetCount()) + " runs for " + std::to_string(nExpected));
    const Rows rows = AllRuns(grid);
    std::vector<std::size_t> strides(lists.size(), 1);
    for (std::size_t j = lists.size(); j-- > 1;) strides[j - 1] = strides[j] * lists[j].size();
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < lists.size(); ++j) {
            const std::size_t nAt = bZip ? i : (i / strides[j]) % lists[j].size();
            CHECK(rows[i][j] == lists[j][nAt], "run " + std::to_string(i) + " of " + args[j] +
                                                   " is \"" + rows[i][j] + "\", alone \"" +
                                                   lists[j][nAt] + "\"");
        }
}

/// The text of any double reads back within 15 significant digits of it, and is its own text.
void CheckNumberText(double dValue) {
    if (!std::isfinite(dValue)) return;
    const std::string strText = ShortestNumberText(dValue);
    std::istringstream in(strText);
    in.imbue(std::locale::classic());
    double dRead = 0.0;
    CHECK(in >> dRead && in.peek() == std::char_traits<char>::eof(), strText + " is no number");
    CHECK(std::fabs(dRead - dValue) <= 6e-15 * std::fabs(dValue),
          strText + " is far from " + FormatAll(dValue));
    CHECK(ShortestNumberText(dRead) == strText,
          strText + " is written " + ShortestNumberText(dRead));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const char* pch = reinterpret_cast<const char*>(pData);
    const void* pNul = std::memchr(pch, '\0', nSize);
    const std::size_t nTable = pNul ? static_cast<const char*>(pNul) - pch : nSize;
    // The input's own buffer, not a terminated copy: a read beyond its end is caught.
    FuzzTable(pch, nTable);
    if (nSize >= sizeof(double)) {
        double dValue = 0.0;
        std::memcpy(&dValue, pData + nSize - sizeof dValue, sizeof dValue);
        CheckNumberText(dValue);
    }
    if (!pNul || nTable + 1 == nSize) return 0;

    const bool bZip = (pData[nTable + 1] & 1) != 0;
    std::vector<std::string> args;
    std::string strRest(pch + nTable + 2, nSize - nTable - 2);
    for (std::size_t nStart = 0; nStart <= strRest.size() && args.size() < 8;) {
        std::size_t nEnd = strRest.find('\n', nStart);
        if (nEnd == std::string::npos) nEnd = strRest.size();
        args.push_back(strRest.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    FuzzGrid(args, bZip);
    return 0;
}
