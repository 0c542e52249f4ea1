// Fuzz target for the placeholders of a run's command and templates: any text is checked, and a
// text that passes is expanded. Templates are the user's files, often of a format full of
// braces of its own, so the checker sees anything.
//
// Besides crashes and undefined behaviour it stops on:
//   - a refusal without a one-line message, or with a line outside the text;
//   - a text without braces that does not pass, or does not expand to itself;
//   - a text that passes and expands differently for two sets of values although it holds no
//     placeholder, or alike although it holds one;
//   - a brace in the expansion that did not come from "{{" or "}}" (the values hold none);
//   - in a sweep of named parameters, a text that passes naming a placeholder that is none of
//     the sweep's, or leaving a brace of its own in the expansion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Placeholders.h"

namespace {

std::size_t Count(const std::string& str, char ch) {
    std::size_t n = 0;
    for (char c : str) n += c == ch;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool bDirKnown = size % 2 == 0;
    std::string strError;
    int nLine = 0;
    const bool bPassed = CheckPlaceholders(text, bDirKnown, &strError, &nLine);
    const bool bNoBraces = text.find_first_of("{}") == std::string::npos;
    if (!bPassed) {
        if (bNoBraces) std::abort();
        if (strError.empty() || strError.find('\n') != std::string::npos) std::abort();
        if (nLine < 1 || static_cast<std::size_t>(nLine) > Count(text, '\n') + 1) std::abort();
        return 0;
    }
    PLACEHOLDERVALUES a;
    a.strValue = "0.500000";
    a.nIndex = -3;
    a.nSeq = 1;
    a.strDir = bDirKnown ? "/runs/000/000001" : "";
    PLACEHOLDERVALUES b;
    b.strValue = "12.250000";
    b.nIndex = -1;
    b.nSeq = 3;
    b.strDir = bDirKnown ? "/runs/000/000003" : "";
    const std::string expandedA = ExpandPlaceholders(text, a);
    const std::string expandedB = ExpandPlaceholders(text, b);
    if (bNoBraces && expandedA != text) std::abort();
    if ((expandedA != expandedB) != HasPlaceholder(text)) std::abort();
    // Each brace that is left came from a doubled one: at most half of the text's.
    if (Count(expandedA, '{') * 2 > Count(text, '{')) std::abort();
    if (Count(expandedA, '}') * 2 > Count(text, '}')) std::abort();

    // The same text in a sweep of named parameters, one of them the wavelength or not.
    static const std::vector<std::string> withWavelength = {"radius", "wavelength", "a_1"};
    static const std::vector<std::string> without = {"radius", "a_1"};
    const std::vector<std::string>& names = size % 3 == 0 ? without : withWavelength;
    std::string strNamedError;
    if (!CheckPlaceholders(text, bDirKnown, &names, &strNamedError, nullptr)) {
        if (strNamedError.empty() || strNamedError.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    for (const std::string& strName : PlaceholderNames(text)) {
        bool bKnown = strName == "index" || strName == "seq" || (bDirKnown && strName == "dir");
        for (const std::string& strKnown : names) bKnown = bKnown || strName == strKnown;
        if (!bKnown) std::abort();
    }
    PLACEHOLDERVALUES named = a;
    named.pNames = &names;
    named.params.assign(names.size(), "1.5");
    const std::string expandedNamed = ExpandPlaceholders(text, named);
    if (Count(expandedNamed, '{') * 2 > Count(text, '{')) std::abort();
    if (Count(expandedNamed, '}') * 2 > Count(text, '}')) std::abort();
    return 0;
}
