// A sweep's runs from a table file (--sweep) or from the lists and ranges of --grid: named
// parameters with one value each per run, as text. A grid is kept as its lists, never as its
// product, so that a grid of a hundred thousand runs costs a few lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "SweepRuns.h"

/// How a read of a sweep's runs ended.
enum SWEEPREAD {
    SWEEP_OK,        // the runs are there (possibly none)
    SWEEP_BAD,       // the table or a grid's text is wrong; the error says where and why
    SWEEP_TOO_MANY,  // more runs than the caller can hold; nothing was stored per run
};

/// Whether strName can name a parameter: an ASCII letter or '_' first, then ASCII letters,
/// digits and '_', and none of the placeholders' own names "seq", "index" and "dir". Such a
/// name works as a placeholder {name}, as NAME=VALUE in a shell and as a column name in pandas
/// or R. False with *pstrWhy (may be null) one line without a line end, such as "'seq' is
/// reserved for the run's number ({seq})", "'3d' does not start with a letter or '_'" or
/// "'a-b' holds '-', which is no letter, digit or '_'" (a long name cut to 40 characters, a
/// control character shown as '?'); *pstrWhy is left untouched when it passes.
bool IsParameterName(const std::string& strName, std::string* pstrWhy);

/// dValue in the "C" locale's %g form with the fewest significant digits (1 to 17) that read
/// back as dValue rounded to 15 significant digits, so that the noise of arithmetic goes
/// (0.1 + 2 * 0.1 gives "0.3"); a whole number below 10^15 is written in full all the same.
/// So 0.001 gives "0.001", 1e-7 "1e-07" (as %g writes it), 100 "100", 1e15 "1e+15", 2.5e20
/// "2.5e+20". Zero, negative zero included, is "0"; an infinity or NaN is written as the
/// stream writes it ("inf", "-inf", "nan"). The largest doubles, whose 15 digits read back as
/// no double, keep the digits they need.
std::string ShortestNumberText(double dValue);

/// Each read below replaces what the table held. On failure it holds no runs and no names,
/// and *pstrError (pstrError may be null) says why; on success *pstrError is left as it was.
class CSweepTable : public ISweepRuns {
public:
    /// Reads the table file strPath and parses it as Parse does, strPath naming it in the
    /// messages. Refused without waiting for it, SWEEP_BAD: a missing file ("<strPath>: No
    /// such file or directory"), one that is no regular file ("<strPath>: is a directory, not
    /// a regular file", or a FIFO, socket or device) and one that cannot be opened or read
    /// ("<strPath>: <the system's text>"). A file that does not fit in memory: SWEEP_TOO_MANY,
    /// "Not enough memory to read <strPath>".
    SWEEPREAD Read(const std::string& strPath, std::size_t nMaxRuns, std::string* pstrError);

    /// Reads a table from the n bytes at pch: a header line of names, then one line per run.
    /// - A UTF-8 byte-order mark at the very start is skipped; lines end in LF or CR LF; a line
    ///   of only blanks and tabs is ignored wherever it is.
    /// - The header holds a tab: fields are separated by tabs; otherwise by commas. Every line
    ///   uses the header's separator.
    /// - A field may be put in double quotes: inside them the separator is text and "" is one
    ///   quote; only blanks (and, in a comma-separated table, tabs) may follow the closing
    ///   quote before the separator. A quoted field is taken as it is; an unquoted one without
    ///   the blanks (and tabs) around it, and it may hold no quote. A value never spans lines.
    /// - Each name of the header must pass IsParameterName, once each.
    /// - Each line has as many fields as the header. An empty unquoted field is no value;
    ///   a quoted "" is the empty value.
    /// - No value may hold a control character (a byte below 0x20, a tab inside quotes
    ///   included, or 0x7f): the results table, tab-separated, could not hold it.
    /// A header with no line after it is a table of no runs. SWEEP_BAD on the first fault, with
    /// *pstrError one line "<strName>: line <N>: <what>" (N counts the file's lines from 1;
    /// "<strName>: no header line" for a file without one), such as "line 4: 2 values for
    /// 3 columns" or "line 4: no value for 'radius'". More than nMaxRuns lines: counted
    /// before a value is stored, SWEEP_TOO_MANY with "Not enough memory for <n> runs of
    /// <strName>" (also when memory runs out while the values are stored).
    SWEEPREAD Parse(const char* pch, std::size_t n, const std::string& strName,
                    std::size_t nMaxRuns, std::string* pstrError);

    /// Makes the runs of --grid's arguments, each "NAME=VALUES" (split at the first '='), NAME as
    /// IsParameterName wants and given once. VALUES is one of:
    /// - "log:start:stop:count": count (a whole number from 1) values from start to stop,
    ///   both positive and finite, spaced evenly in their logarithms; the first is exactly
    ///   start, the last exactly stop (a count of 1 needs start = stop).
    /// - "start:stop:step" (three numbers, no comma): start, start + step, ... as far as stop;
    ///   the step is not 0 and goes towards stop (or start = stop). The count is
    ///   floor((stop - start) / step) + 1, a quotient within a relative 1e-9 of a whole number
    ///   taken as that number, whose last value is then exactly stop. Value k is computed as
    ///   start + k * step and rounded to 15 significant digits of the larger of |start| and
    ///   |stop|, which makes -0.3 + 3 * 0.1 the 0 that it means.
    /// - otherwise a comma-separated list, each item without the blanks and tabs around it,
    ///   taken as written (text, such as "coarse,fine", is fine); no item may be empty or hold
    ///   a control character. Without a comma it is one value, and it may hold no ':' (so that
    ///   "0.1:0.3", a range with a part missing, is no silent single value).
    /// Numbers are read in the "C" locale, as a whole part each; infinities and NaN are none.
    /// Computed values are written by ShortestNumberText, and two in a row that come out the
    /// same (a step too small for 15 digits) are refused. The runs are the product of the
    /// lists in the order given, the last varying fastest; with bZip the lists must be of one
    /// length and run i takes value i of each. No argument: no runs. SWEEP_BAD on the first fault,
    /// *pstrError one line "--grid <argument, cut to 40 characters>: <what>", such as "a step
    /// of 0 never reaches its stop" or "item 2 of the list is empty". Counted before any
    /// run's value is made: more than nMaxRuns runs gives SWEEP_TOO_MANY, "Not enough memory
    /// for <n> runs of the grid" ("for more than <n> runs" when the count exceeds SIZE_MAX or
    /// a range or log holds more than 2^53 values).
    SWEEPREAD FromGrid(const std::vector<std::string>& args, bool bZip, std::size_t nMaxRuns,
                       std::string* pstrError);

    /// The column of the parameter strName, from 0; -1 when there is none of that name.
    int FindName(const std::string& strName) const;
    std::size_t GetCount() const override { return m_nCount; }
    const std::vector<std::string>& GetNames() const override { return m_aNames; }
    /// The value for 0 <= nRun < GetCount() and 0 <= nParam < GetNames().size().
    std::string GetValue(std::size_t nRun, std::size_t nParam) const override;

private:
    void Clear();
    SWEEPREAD Refuse(SWEEPREAD eResult, const std::string& strError, std::string* pstrError);

    std::vector<std::string> m_aNames;                 // one per column
    std::vector<std::vector<std::string>> m_aColumns;  // each column's values, as m_aNames
    // Product: run i takes value (i / m_anStrides[j]) % size of column j, the last column's
    // stride 1. Otherwise run i takes value i of each column, all GetCount() long.
    bool m_bProduct = false;
    std::vector<std::size_t> m_anStrides;  // one per column, for a product only
    std::size_t m_nCount = 0;              // runs
};
