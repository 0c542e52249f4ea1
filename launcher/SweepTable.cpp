// A sweep's runs from a table file or from --grid's lists and ranges.
#include "SweepTable.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "RegularFile.h"

namespace {

// Editors on Windows put this before UTF-8 text; it is no part of the table.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = 3;
// Longest name or argument a message shows, in characters: the message stays one readable line.
constexpr std::size_t kMaxShown = 40;
// Beyond 2^53, start + k * step no longer tells neighbouring k apart.
constexpr std::uint64_t kMaxComputedValues = std::uint64_t(1) << 53;
// A range's quotient this close (relative) to a whole number is that number.
constexpr double kWholeTolerance = 1e-9;

struct CloseFile {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

bool IsControl(unsigned char ch) { return ch < 0x20 || ch == 0x7f; }
bool IsAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool IsAsciiDigit(char ch) { return ch >= '0' && ch <= '9'; }

/// strText for a message: cut to kMaxShown characters (then "...", never inside a UTF-8
/// character), each control character as '?'.
std::string Shown(const std::string& strText) {
    std::string strShown = strText;
    if (strShown.size() > kMaxShown) {
        std::size_t nCut = kMaxShown;
        while (nCut > 0 && (static_cast<unsigned char>(strShown[nCut]) & 0xC0) == 0x80) --nCut;
        strShown.resize(nCut);
        strShown += "...";
    }
    for (char& ch : strShown)
        if (IsControl(static_cast<unsigned char>(ch))) ch = '?';
    return strShown;
}

std::string HexByte(unsigned char ch) {
    char ach[8];
    std::snprintf(ach, sizeof ach, "0x%02x", ch);
    return ach;
}

/// The first control character of strText; npos when there is none.
std::size_t FindControl(const std::string& strText) {
    for (std::size_t i = 0; i < strText.size(); ++i)
        if (IsControl(static_cast<unsigned char>(strText[i]))) return i;
    return std::string::npos;
}

std::string ControlWhat(const std::string& strText, std::size_t nAt) {
    return "a control character (" + HexByte(static_cast<unsigned char>(strText[nAt])) +
           "), which the results table cannot hold";
}

std::string Plural(std::size_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

/// The number that all of strText spells in the "C" locale; false for anything else (blanks
/// around it, a trailing letter, an infinity or NaN, a value beyond the doubles).
bool ReadNumber(const std::string& strText, double* pdValue) {
    if (strText.empty() || strText[0] == ' ' || strText[0] == '\t') return false;
    std::istringstream in(strText);
    in.imbue(std::locale::classic());
    double dValue = 0.0;
    if (!(in >> dValue) || in.peek() != std::char_traits<char>::eof()) return false;
    if (!std::isfinite(dValue)) return false;
    *pdValue = dValue;
    return true;
}

std::string FormatNumber(double dValue, int nDigits, bool bScientific) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (bScientific) out.setf(std::ios::scientific, std::ios::floatfield);
    out.precision(nDigits);
    out << dValue;
    return out.str();
}

/// The number strText spells; false when it is none or beyond the doubles.
bool ReadBack(const std::string& strText, double* pdValue) {
    std::istringstream in(strText);
    in.imbue(std::locale::classic());
    return static_cast<bool>(in >> *pdValue) && std::isfinite(*pdValue);
}

std::string TrimBlanks(const std::string& strText) {
    const std::size_t nStart = strText.find_first_not_of(" \t");
    if (nStart == std::string::npos) return std::string();
    const std::size_t nEnd = strText.find_last_not_of(" \t");
    return strText.substr(nStart, nEnd - nStart + 1);
}

std::vector<std::string> SplitAt(const std::string& strText, char chSeparator) {
    std::vector<std::string> parts;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nAt = strText.find(chSeparator, nStart);
        parts.push_back(TrimBlanks(strText.substr(nStart, nAt - nStart)));
        if (nAt == std::string::npos) return parts;
        nStart = nAt + 1;
    }
}

// ---- the table file ----

/// One line of the table's text, without its line end.
struct TABLELINE {
    const char* pch = nullptr;
    std::size_t nLength = 0;
    std::size_t nNumber = 0;  // from 1
};

/// Walks the lines of a text, LF or CR LF ended (the last may have no end).
class CLineWalk {
public:
    CLineWalk(const char* pch, std::size_t n) : m_pch(pch), m_n(n) {}

    /// The next line that holds more than blanks and tabs; false at the end.
    bool NextFilled(TABLELINE* pLine) {
        while (m_nPos < m_n) {
            const char* pchStart = m_pch + m_nPos;
            const void* pEnd = std::memchr(pchStart, '\n', m_n - m_nPos);
            std::size_t nLength = pEnd ? static_cast<const char*>(pEnd) - pchStart : m_n - m_nPos;
            m_nPos += nLength + (pEnd ? 1 : 0);
            ++m_nNumber;
            if (nLength > 0 && pchStart[nLength - 1] == '\r') --nLength;
            bool bFilled = false;
            for (std::size_t i = 0; i < nLength && !bFilled; ++i)
                bFilled = pchStart[i] != ' ' && pchStart[i] != '\t';
            if (!bFilled) continue;
            pLine->pch = pchStart;
            pLine->nLength = nLength;
            pLine->nNumber = m_nNumber;
            return true;
        }
        return false;
    }

private:
    const char* m_pch;
    std::size_t m_n;
    std::size_t m_nPos = 0;     // where the next line starts
    std::size_t m_nNumber = 0;  // of the line before m_nPos
};

struct TABLEFIELD {
    std::string strText;
    bool bQuoted = false;
};

/// Cuts a line into its fields at chSeparator, as Parse describes; false with *pstrWhat on
/// a quote out of place.
bool SplitFields(const TABLELINE& line, char chSeparator, std::vector<TABLEFIELD>* pFields,
                 std::string* pstrWhat) {
    const char* pch = line.pch;
    const std::size_t n = line.nLength;
    // In a tab-separated table the tab separates, so only spaces are trimmed.
    auto isBlank = [chSeparator](char ch) {
        return ch == ' ' || (ch == '\t' && chSeparator != '\t');
    };
    pFields->clear();
    std::size_t i = 0;
    for (;;) {
        TABLEFIELD field;
        const std::size_t nField = pFields->size() + 1;
        while (i < n && isBlank(pch[i])) ++i;
        if (i < n && pch[i] == '"') {
            field.bQuoted = true;
            for (++i;; ++i) {
                if (i == n) {
                    *pstrWhat = "value " + std::to_string(nField) +
                                " opens a quote that does not close on its line (a value cannot "
                                "hold a line end)";
                    return false;
                }
                if (pch[i] == '"') {
                    if (i + 1 == n || pch[i + 1] != '"') {
                        ++i;
                        break;
                    }
                    ++i;  // "" is one quote
                }
                field.strText += pch[i];
            }
            while (i < n && isBlank(pch[i])) ++i;
            if (i < n && pch[i] != chSeparator) {
                *pstrWhat = "text after the closing quote of value " + std::to_string(nField) +
                            " (a quote inside quotes is written \"\")";
                return false;
            }
        } else {
            const std::size_t nStart = i;
            while (i < n && pch[i] != chSeparator) {
                if (pch[i] == '"') {
                    *pstrWhat = "a quote inside the unquoted value " + std::to_string(nField) +
                                " (put the value in quotes and write \"\" for each quote in it)";
                    return false;
                }
                ++i;
            }
            std::size_t nEnd = i;
            while (nEnd > nStart && isBlank(pch[nEnd - 1])) --nEnd;
            field.strText.assign(pch + nStart, nEnd - nStart);
        }
        pFields->push_back(std::move(field));
        if (i == n) return true;
        ++i;  // the separator
    }
}

// ---- the grid ----

/// One NAME=VALUES of --grid, read but not yet made into values.
struct GRIDCOLUMN {
    enum EKind { List, Range, Log } eKind = List;
    std::vector<std::string> items;  // List
    double dStart = 0.0;             // Range, Log
    double dStop = 0.0;
    double dStep = 0.0;        // Range
    bool bStopOnStep = false;  // Range: the last value is stop
    std::uint64_t nCount = 0;  // values, at most kMaxComputedValues
};

/// Reads VALUES into *pColumn; false with *pstrWhat, or with *pbTooMany when a range or log
/// holds more than kMaxComputedValues values.
bool ReadGridValues(const std::string& strValues, GRIDCOLUMN* pColumn, bool* pbTooMany,
                    std::string* pstrWhat) {
    *pbTooMany = false;
    if (TrimBlanks(strValues).empty()) {
        *pstrWhat = "no values after '='";
        return false;
    }
    if (strValues.compare(0, 4, "log:") == 0) {
        const std::vector<std::string> parts = SplitAt(strValues.substr(4), ':');
        if (parts.size() != 3) {
            *pstrWhat = "a log range is log:start:stop:count";
            return false;
        }
        if (!ReadNumber(parts[0], &pColumn->dStart) || !ReadNumber(parts[1], &pColumn->dStop) ||
            pColumn->dStart <= 0.0 || pColumn->dStop <= 0.0) {
            *pstrWhat = "a log range's start and stop are positive finite numbers";
            return false;
        }
        const std::string& strCount = parts[2];
        std::uint64_t nCount = 0;
        bool bWhole = !strCount.empty();
        for (char ch : strCount) {
            if (!IsAsciiDigit(ch)) {
                bWhole = false;
                break;
            }
            // Further digits only make it larger: stop counting, still check them.
            if (nCount <= kMaxComputedValues)
                nCount = nCount * 10 + static_cast<unsigned>(ch - '0');
        }
        if (!bWhole || nCount == 0) {
            *pstrWhat = "a log range's count is a whole number from 1";
            return false;
        }
        if (nCount > kMaxComputedValues) {
            *pbTooMany = true;
            return false;
        }
        if (nCount == 1 && pColumn->dStart != pColumn->dStop) {
            *pstrWhat = "a log range of 1 value needs start = stop";
            return false;
        }
        pColumn->eKind = GRIDCOLUMN::Log;
        pColumn->nCount = nCount;
        return true;
    }
    if (strValues.find(',') == std::string::npos && strValues.find(':') != std::string::npos) {
        const std::vector<std::string> parts = SplitAt(strValues, ':');
        double dStart = 0.0, dStop = 0.0, dStep = 0.0;
        if (parts.size() != 3 || !ReadNumber(parts[0], &dStart) || !ReadNumber(parts[1], &dStop) ||
            !ReadNumber(parts[2], &dStep)) {
            *pstrWhat =
                "neither a range start:stop:step of three numbers nor a list of values "
                "separated by commas";
            return false;
        }
        if (dStep == 0.0) {
            *pstrWhat = "a step of 0 never reaches its stop";
            return false;
        }
        double dSteps = (dStop - dStart) / dStep;
        if (!std::isfinite(dSteps))
            dSteps = dStop / dStep - dStart / dStep;  // a span beyond the doubles
        const double dWhole = std::round(dSteps);
        const bool bOnStep =
            std::fabs(dSteps - dWhole) <= kWholeTolerance * std::fmax(1.0, std::fabs(dWhole));
        if (bOnStep) dSteps = dWhole;
        if (dSteps < 0.0) {
            *pstrWhat = "the step goes away from the stop: the range never reaches its stop";
            return false;
        }
        if (!(std::floor(dSteps) < static_cast<double>(kMaxComputedValues))) {
            *pbTooMany = true;
            return false;
        }
        pColumn->eKind = GRIDCOLUMN::Range;
        pColumn->dStart = dStart;
        pColumn->dStop = dStop;
        pColumn->dStep = dStep;
        pColumn->bStopOnStep = bOnStep;
        pColumn->nCount = static_cast<std::uint64_t>(std::floor(dSteps)) + 1;
        return true;
    }
    pColumn->eKind = GRIDCOLUMN::List;
    pColumn->items = SplitAt(strValues, ',');
    for (std::size_t i = 0; i < pColumn->items.size(); ++i) {
        const std::string& strItem = pColumn->items[i];
        const std::string strWhich = pColumn->items.size() == 1
                                         ? std::string("the value")
                                         : "item " + std::to_string(i + 1) + " of the list";
        if (strItem.empty()) {
            *pstrWhat = strWhich + " is empty";
            return false;
        }
        const std::size_t nControl = FindControl(strItem);
        if (nControl != std::string::npos) {
            *pstrWhat = strWhich + " holds " + ControlWhat(strItem, nControl);
            return false;
        }
    }
    pColumn->nCount = pColumn->items.size();
    return true;
}

/// The unit of the 15th significant digit of dScale; 0 when there is none to round to.
double QuantumOf(double dScale) {
    if (!(dScale > 0.0) || !std::isfinite(dScale)) return 0.0;
    // The power of ten is read from its text: some C libraries' pow and log10 are off by
    // more than the noise that the rounding is to take away.
    const std::string strScale = FormatNumber(dScale, 14, true);
    const int nExponent = std::atoi(strScale.c_str() + strScale.find('e') + 1);
    double dQuantum = 0.0;
    if (!ReadBack("1e" + std::to_string(nExponent - 14), &dQuantum) || !std::isnormal(dQuantum))
        return 0.0;
    return dQuantum;
}

/// dValue rounded to a multiple of dQuantum (from QuantumOf), so that what start + k * step
/// adds beyond the range's precision goes (a value close to 0 among large ones, above all).
double RoundToQuantum(double dValue, double dQuantum) {
    if (dQuantum == 0.0) return dValue;
    const double dRounded = std::round(dValue / dQuantum) * dQuantum;
    return std::isfinite(dRounded) ? dRounded : dValue;
}

/// The computed values of a range or log column; false with *pstrWhat when two in a row
/// come out the same text.
bool MakeValues(const GRIDCOLUMN& column, std::vector<std::string>* pValues,
                std::string* pstrWhat) {
    const std::size_t nCount = static_cast<std::size_t>(column.nCount);
    pValues->reserve(nCount);
    const double dLogStart = std::log10(column.dStart);
    const double dLogStop = std::log10(column.dStop);
    const double dQuantum = QuantumOf(std::fmax(std::fabs(column.dStart), std::fabs(column.dStop)));
    for (std::size_t k = 0; k < nCount; ++k) {
        double dValue = column.dStart;
        if (k == nCount - 1 && k > 0 && (column.eKind == GRIDCOLUMN::Log || column.bStopOnStep)) {
            dValue = column.dStop;
        } else if (k > 0 && column.eKind == GRIDCOLUMN::Log) {
            dValue = std::pow(10.0, dLogStart + static_cast<double>(k) * (dLogStop - dLogStart) /
                                                    static_cast<double>(nCount - 1));
        } else if (k > 0) {
            dValue =
                RoundToQuantum(column.dStart + static_cast<double>(k) * column.dStep, dQuantum);
        }
        std::string strValue = ShortestNumberText(dValue);
        if (k > 0 && strValue == pValues->back()) {
            *pstrWhat = "values " + std::to_string(k) + " and " + std::to_string(k + 1) +
                        " are both " + strValue +
                        " in 15 significant digits: the values are too close together";
            return false;
        }
        pValues->push_back(std::move(strValue));
    }
    return true;
}

}  // namespace

bool IsParameterName(const std::string& strName, std::string* pstrWhy) {
    std::string strWhy;
    if (strName.empty()) {
        strWhy = "an empty name";
    } else if (strName == "seq") {
        strWhy = "'seq' is reserved for the run's number ({seq})";
    } else if (strName == "index") {
        strWhy = "'index' is reserved for the run's index ({index})";
    } else if (strName == "dir") {
        strWhy = "'dir' is reserved for the run's folder ({dir})";
    } else if (!IsAsciiLetter(strName[0]) && strName[0] != '_') {
        strWhy = "'" + Shown(strName) + "' does not start with a letter or '_'";
    } else {
        for (char ch : strName) {
            if (IsAsciiLetter(ch) || IsAsciiDigit(ch) || ch == '_') continue;
            const unsigned char uch = static_cast<unsigned char>(ch);
            const std::string strChar = uch > 0x20 && uch < 0x7f ? "'" + std::string(1, ch) + "'"
                                        : uch == ' '             ? std::string("a blank")
                                        : uch >= 0x80 ? std::string("a non-ASCII character")
                                                      : "the control character " + HexByte(uch);
            strWhy =
                "'" + Shown(strName) + "' holds " + strChar + ", which is no letter, digit or '_'";
            break;
        }
        if (strWhy.empty()) return true;
    }
    if (pstrWhy) *pstrWhy = strWhy;
    return false;
}

std::string ShortestNumberText(double dValue) {
    if (dValue == 0.0) return "0";
    if (!std::isfinite(dValue)) return FormatNumber(dValue, 1, false);
    // 15 significant digits always read back as themselves; what lies beyond is noise. Two
    // decimals of at most 15 digits never read back as one double, so the digits needed are
    // those of the 15 up to the last that is not 0.
    const std::string strScientific = FormatNumber(dValue, 14, true);  // [-]d.ddd...e[+-]xx
    const std::size_t nE = strScientific.find('e');
    const int nExponent = std::atoi(strScientific.c_str() + nE + 1);
    double dRounded = 0.0;
    int nDigits = 0;
    const bool bRounded = ReadBack(strScientific, &dRounded) && std::isnormal(dRounded);
    if (bRounded) {
        const std::size_t nLast = strScientific.find_last_not_of('0', nE - 1);
        for (std::size_t i = 0; i <= nLast; ++i) nDigits += IsAsciiDigit(strScientific[i]);
    } else {
        // Near the largest double, 15 digits may read back as none; below the smallest normal
        // one, doubles have fewer digits than 15. The digits are then searched for.
        dRounded = dValue;
        for (nDigits = 1; nDigits < 17; ++nDigits) {
            double dRead = 0.0;
            if (ReadBack(FormatNumber(dRounded, nDigits, false), &dRead) && dRead == dRounded)
                break;
        }
    }
    // A whole number below 10^15 is written in full (100, not 1e+02): %g keeps to its fixed
    // form when the precision covers the digits before the point, and those beyond the
    // significant ones are zeros.
    if (nExponent >= nDigits && nExponent < 15) nDigits = nExponent + 1;
    return FormatNumber(dRounded, nDigits, false);
}

void CSweepTable::Clear() {
    m_aNames.clear();
    m_aColumns.clear();
    m_anStrides.clear();
    m_bProduct = false;
    m_nCount = 0;
}

SWEEPREAD CSweepTable::Refuse(SWEEPREAD eResult, const std::string& strError,
                              std::string* pstrError) {
    Clear();
    if (pstrError) *pstrError = strError;
    return eResult;
}

SWEEPREAD CSweepTable::Read(const std::string& strPath, std::size_t nMaxRuns,
                            std::string* pstrError) {
    Clear();
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string strWhat;
    const std::unique_ptr<std::FILE, CloseFile> file(
        PlatformOpenRegularFile(strPath, REGULAR_OPEN::Read, &refusal, &strWhat));
    if (!file) {
        // Each platform's own words for a missing file differ; the message does not.
        if (refusal == REGULAR_REFUSAL::Missing) strWhat = "No such file or directory";
        if (refusal == REGULAR_REFUSAL::NotRegular)
            strWhat = "is " + strWhat + ", not a regular file";
        return Refuse(SWEEP_BAD, strPath + ": " + strWhat, pstrError);
    }
    std::string strText;
    try {
        char achBlock[65536];
        for (std::size_t nRead; (nRead = std::fread(achBlock, 1, sizeof achBlock, file.get())) > 0;)
            strText.append(achBlock, nRead);
    } catch (const std::bad_alloc&) {
        return Refuse(SWEEP_TOO_MANY, "Not enough memory to read " + strPath, pstrError);
    } catch (const std::length_error&) {
        return Refuse(SWEEP_TOO_MANY, "Not enough memory to read " + strPath, pstrError);
    }
    if (std::ferror(file.get()))
        return Refuse(SWEEP_BAD, strPath + ": " + std::strerror(errno), pstrError);
    return Parse(strText.data(), strText.size(), strPath, nMaxRuns, pstrError);
}

SWEEPREAD CSweepTable::Parse(const char* pch, std::size_t n, const std::string& strName,
                             std::size_t nMaxRuns, std::string* pstrError) {
    Clear();
    if (n >= kByteOrderMarkLength && std::memcmp(pch, kByteOrderMark, kByteOrderMarkLength) == 0) {
        pch += kByteOrderMarkLength;
        n -= kByteOrderMarkLength;
    }
    auto lineError = [&](const TABLELINE& line, const std::string& strWhat) {
        return Refuse(SWEEP_BAD,
                      strName + ": line " + std::to_string(line.nNumber) + ": " + strWhat,
                      pstrError);
    };
    std::size_t nRows = 0;
    try {
        CLineWalk lines(pch, n);
        TABLELINE header;
        if (!lines.NextFilled(&header))
            return Refuse(SWEEP_BAD, strName + ": no header line", pstrError);
        const char chSeparator =
            std::memchr(header.pch, '\t', header.nLength) != nullptr ? '\t' : ',';
        std::vector<TABLEFIELD> fields;
        std::string strWhat;
        if (!SplitFields(header, chSeparator, &fields, &strWhat)) return lineError(header, strWhat);
        std::vector<std::string> names;
        std::unordered_map<std::string, std::size_t> columnOf;  // a wide header stays linear
        for (std::size_t j = 0; j < fields.size(); ++j) {
            const std::string& strColumn = fields[j].strText;
            if (strColumn.empty())
                return lineError(header, "column " + std::to_string(j + 1) + " has no name");
            if (!IsParameterName(strColumn, &strWhat)) return lineError(header, strWhat);
            const auto inserted = columnOf.emplace(strColumn, j);
            if (!inserted.second)
                return lineError(header, "'" + Shown(strColumn) + "' names columns " +
                                             std::to_string(inserted.first->second + 1) + " and " +
                                             std::to_string(j + 1));
            names.push_back(strColumn);
        }

        // Counted first, so that a table too large is refused before its values take memory.
        TABLELINE row;
        for (CLineWalk count = lines; count.NextFilled(&row);) ++nRows;
        if (nRows > nMaxRuns)
            return Refuse(SWEEP_TOO_MANY,
                          "Not enough memory for " + std::to_string(nRows) + " runs of " + strName,
                          pstrError);

        std::vector<std::vector<std::string>> columns(names.size());
        for (std::vector<std::string>& column : columns) column.reserve(nRows);
        while (lines.NextFilled(&row)) {
            if (!SplitFields(row, chSeparator, &fields, &strWhat)) return lineError(row, strWhat);
            if (fields.size() != names.size())
                return lineError(row, Plural(fields.size(), "value", "values") + " for " +
                                          Plural(names.size(), "column", "columns"));
            for (std::size_t j = 0; j < fields.size(); ++j) {
                const std::string& strValue = fields[j].strText;
                if (strValue.empty() && !fields[j].bQuoted)
                    return lineError(row, "no value for '" + Shown(names[j]) + "'");
                const std::size_t nControl = FindControl(strValue);
                if (nControl != std::string::npos)
                    return lineError(row, "the value for '" + Shown(names[j]) + "' holds " +
                                              ControlWhat(strValue, nControl));
                columns[j].push_back(std::move(fields[j].strText));
            }
        }
        m_aNames = std::move(names);
        m_aColumns = std::move(columns);
        m_nCount = nRows;
        return SWEEP_OK;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return Refuse(SWEEP_TOO_MANY,
                  "Not enough memory for " + std::to_string(nRows) + " runs of " + strName,
                  pstrError);
}

SWEEPREAD CSweepTable::FromGrid(const std::vector<std::string>& args, bool bZip,
                                std::size_t nMaxRuns, std::string* pstrError) {
    Clear();
    std::vector<std::string> names;
    std::vector<GRIDCOLUMN> columns;
    std::uint64_t nTotal = args.empty() ? 0 : 1;
    bool bBeyond = false;  // the count is more than nTotal, which is SIZE_MAX or 2^53
    try {
        for (const std::string& strArg : args) {
            const std::string strPrefix = "--grid " + Shown(strArg) + ": ";
            const std::size_t nEquals = strArg.find('=');
            if (nEquals == std::string::npos)
                return Refuse(SWEEP_BAD, strPrefix + "no '=': write NAME=VALUES", pstrError);
            const std::string strColumn = strArg.substr(0, nEquals);
            std::string strWhat;
            if (!IsParameterName(strColumn, &strWhat))
                return Refuse(SWEEP_BAD, strPrefix + strWhat, pstrError);
            for (const std::string& strEarlier : names)
                if (strEarlier == strColumn)
                    return Refuse(SWEEP_BAD,
                                  strPrefix + "'" + Shown(strColumn) + "' is given twice",
                                  pstrError);
            GRIDCOLUMN column;
            bool bTooMany = false;
            if (!ReadGridValues(strArg.substr(nEquals + 1), &column, &bTooMany, &strWhat)) {
                if (!bTooMany) return Refuse(SWEEP_BAD, strPrefix + strWhat, pstrError);
                nTotal = kMaxComputedValues;
                bBeyond = true;
                break;
            }
            if (bZip && !columns.empty() && column.nCount != columns[0].nCount)
                return Refuse(SWEEP_BAD,
                              strPrefix + Plural(column.nCount, "value", "values") + ", but '" +
                                  Shown(names[0]) + "' has " + std::to_string(columns[0].nCount) +
                                  "; --zip pairs lists of one length",
                              pstrError);
            if (bZip) {
                nTotal = column.nCount;
            } else if (nTotal > std::numeric_limits<std::size_t>::max() / column.nCount) {
                nTotal = std::numeric_limits<std::size_t>::max();
                bBeyond = true;
                break;
            } else {
                nTotal *= column.nCount;
            }
            names.push_back(strColumn);
            columns.push_back(std::move(column));
        }
        if (bBeyond || nTotal > nMaxRuns)
            return Refuse(SWEEP_TOO_MANY,
                          std::string("Not enough memory for ") + (bBeyond ? "more than " : "") +
                              std::to_string(nTotal) + " runs of the grid",
                          pstrError);

        std::vector<std::vector<std::string>> values(columns.size());
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (columns[j].eKind == GRIDCOLUMN::List) {
                values[j] = std::move(columns[j].items);
                continue;
            }
            std::string strWhat;
            if (!MakeValues(columns[j], &values[j], &strWhat))
                return Refuse(SWEEP_BAD, "--grid " + Shown(args[j]) + ": " + strWhat, pstrError);
        }
        std::vector<std::size_t> strides(columns.size(), 1);
        for (std::size_t j = columns.size(); j-- > 1;)
            strides[j - 1] = strides[j] * values[j].size();
        m_aNames = std::move(names);
        m_aColumns = std::move(values);
        m_bProduct = !bZip;
        if (m_bProduct) m_anStrides = std::move(strides);
        m_nCount = static_cast<std::size_t>(nTotal);
        return SWEEP_OK;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return Refuse(SWEEP_TOO_MANY,
                  "Not enough memory for " + std::to_string(nTotal) + " runs of the grid",
                  pstrError);
}

int CSweepTable::FindName(const std::string& strName) const {
    for (std::size_t j = 0; j < m_aNames.size(); ++j)
        if (m_aNames[j] == strName) return static_cast<int>(j);
    return -1;
}

std::string CSweepTable::GetValue(std::size_t nRun, std::size_t nParam) const {
    assert(nRun < m_nCount && nParam < m_aColumns.size() && "no such run or parameter");
    const std::vector<std::string>& column = m_aColumns[nParam];
    if (!m_bProduct) return column[nRun];
    return column[(nRun / m_anStrides[nParam]) % column.size()];
}
