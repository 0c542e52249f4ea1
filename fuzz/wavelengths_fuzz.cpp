// Fuzz target for the reader of wavelengths.txt: CWavelengthList::Parse must read what the
// plainest reading reads (after a UTF-8 byte-order mark: an int, then doubles, from a
// std::istringstream in the classic locale), note a warning exactly when that reading finds
// more or less than the list, and keep each warning one line. A failed check prints what it
// saw and aborts, so that libFuzzer keeps the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "WavelengthList.h"

namespace {

[[noreturn]] void Fail(int nLine, const char* pszCheck, const std::string& strSeen) {
    std::fprintf(stderr, "wavelengths_fuzz.cpp:%d: %s does not hold\n  %s\n", nLine, pszCheck,
                 strSeen.c_str());
    std::abort();
}

// The second argument says what was seen; it is only built when the check fails.
#define CHECK(cond, seen) ((cond) ? (void)0 : Fail(__LINE__, #cond, (seen)))

// Large enough for every count a few kilobytes can list, small enough to allocate each run.
constexpr std::size_t kMaxCount = 1 << 16;
const std::string kByteOrderMark = "\xEF\xBB\xBF";

/// What the plain reading finds.
struct PlainList {
    bool bCountRead = false;     // an int came first
    int nCount = 0;              // as read, negative ones included
    std::vector<double> values;  // read in a row, at most nCount
    bool bNothingElse = false;   // the count and all its values, then only white space
};

PlainList ReadPlainly(std::string strText) {
    if (strText.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
        strText.erase(0, kByteOrderMark.size());
    std::istringstream in(strText);
    in.imbue(std::locale::classic());
    PlainList list;
    list.bCountRead = static_cast<bool>(in >> list.nCount);
    if (!list.bCountRead || list.nCount < 0) return list;
    double dValue;
    while (static_cast<int>(list.values.size()) < list.nCount && in >> dValue)
        list.values.push_back(dValue);
    if (static_cast<int>(list.values.size()) == list.nCount) {
        in >> std::ws;
        list.bNothingElse = in.eof();
    }
    return list;
}

bool SameBits(double d1, double d2) { return std::memcmp(&d1, &d2, sizeof d1) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A refused count is reported on standard output; libFuzzer speaks on standard error.
    const int nNull = open("/dev/null", O_WRONLY);
    if (nNull >= 0) {
        dup2(nNull, STDOUT_FILENO);
        close(nNull);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const char* pchText = reinterpret_cast<const char*>(pData);
    CWavelengthList list;
    // The input's own buffer, not a terminated copy: a read beyond its end is caught.
    const bool bUsable = list.Parse(pchText, nSize, "wavelengths.txt", kMaxCount);
    const PlainList plain = ReadPlainly(std::string(pchText, nSize));

    const std::string strSeen = "count " + std::to_string(list.GetCount()) + ", plainly " +
                                (plain.bCountRead ? std::to_string(plain.nCount) : "none") +
                                " with " + std::to_string(plain.values.size()) + " values";
    if (plain.bCountRead && plain.nCount > 0 &&
        static_cast<std::size_t>(plain.nCount) > kMaxCount) {
        CHECK(!bUsable && list.GetCount() == 0, strSeen + ": a count above the limit was taken");
        return 0;
    }
    CHECK(bUsable, strSeen);
    CHECK(list.GetCount() == (plain.bCountRead && plain.nCount > 0 ? plain.nCount : 0), strSeen);
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::size_t nIndex = static_cast<std::size_t>(i);
        const double dExpected = nIndex < plain.values.size() ? plain.values[nIndex] : 0.0;
        CHECK(SameBits(list.GetAt(i), dExpected), strSeen + "; value " + std::to_string(i) +
                                                      " is " + std::to_string(list.GetAt(i)) +
                                                      ", plainly " + std::to_string(dExpected));
    }

    const std::vector<std::string>& warnings = list.GetWarnings();
    CHECK(warnings.empty() == plain.bNothingElse,
          strSeen + "; " + std::to_string(warnings.size()) + " warnings" +
              (warnings.empty() ? "" : ", the first: " + warnings[0]));
    for (const std::string& strWarning : warnings)
        CHECK(!strWarning.empty() && strWarning.find_first_of("\r\n") == std::string::npos,
              "the warning \"" + strWarning + "\"");
    return 0;
}
