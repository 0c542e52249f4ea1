// What the sweep's record files (the job log and the results table) share: how they are
// opened, and how they write a time in seconds.
#pragma once

#include <cstdio>
#include <string>

#include "RegularFile.h"

/// Opens strPath as how says. Only regular files are records, and they are opened without
/// waiting: a FIFO would block the launcher and a device would swallow the lines. Null with
/// *pstrError (may be null; one line, no path) on failure, such as "is a FIFO, not a regular
/// file"; *pbMissing (may be null) tells a missing file from a failure.
std::FILE* OpenRecordFile(const std::string& strPath, REGULAR_OPEN how, bool* pbMissing,
                          std::string* pstrError);

/// Milliseconds as seconds with three decimals ("-0.250", "12.000"), made from the integer so
/// that no floating-point rounding or locale can change a digit.
std::string SecondsText(long long nMs);
