// Placeholders in a run's command and templates. One scanner cuts the text into pieces; the
// check, the expansion and the question whether there is a placeholder all walk its pieces,
// so that they can never disagree about what a brace means.
#include "Placeholders.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace {

enum class EPiece {
    Text,       // copied as it is (a literal brace of "{{" or "}}" is one character of text)
    Value,      // {} or {wavelength}
    Index,      // {index}
    Seq,        // {seq}
    Dir,        // {dir}
    Unknown,    // any other name in braces
    LoneOpen,   // a '{' that opens nothing
    LoneClose,  // a '}' that closes nothing
};

const char* const kWavelengthName = "wavelength";

// Longest name an error shows, in characters: the message stays one readable line.
constexpr std::size_t kMaxShownName = 40;

EPiece Classify(const char* pchName, std::size_t nLength) {
    const std::string_view name(pchName, nLength);
    if (name.empty() || name == "wavelength") return EPiece::Value;
    if (name == "index") return EPiece::Index;
    if (name == "seq") return EPiece::Seq;
    if (name == "dir") return EPiece::Dir;
    return EPiece::Unknown;
}

/// Calls onPiece(kind, nPos, nLength) for each piece of strText in order, nPos and nLength
/// giving the text that a Text piece stands for and that any other piece was written as.
/// Stops early when onPiece returns false. Each character is looked at a bounded number of
/// times, so the walk is linear in the text.
template <typename OnPiece>
void ForEachPiece(const std::string& strText, OnPiece onPiece) {
    const std::size_t nSize = strText.size();
    std::size_t nPos = 0;
    while (nPos < nSize) {
        const std::size_t nBrace = strText.find_first_of("{}", nPos);
        if (nBrace == std::string::npos) {
            onPiece(EPiece::Text, nPos, nSize - nPos);
            return;
        }
        if (nBrace > nPos && !onPiece(EPiece::Text, nPos, nBrace - nPos)) return;
        const bool bDoubled = nBrace + 1 < nSize && strText[nBrace + 1] == strText[nBrace];
        if (bDoubled) {
            if (!onPiece(EPiece::Text, nBrace, 1)) return;
            nPos = nBrace + 2;
        } else if (strText[nBrace] == '}') {
            if (!onPiece(EPiece::LoneClose, nBrace, 1)) return;
            nPos = nBrace + 1;
        } else {
            // The name ends at the next brace; only a '}' there closes it.
            const std::size_t nEnd = strText.find_first_of("{}", nBrace + 1);
            if (nEnd == std::string::npos || strText[nEnd] == '{') {
                if (!onPiece(EPiece::LoneOpen, nBrace, 1)) return;
                nPos = nBrace + 1;
            } else {
                const EPiece kind = Classify(strText.data() + nBrace + 1, nEnd - nBrace - 1);
                if (!onPiece(kind, nBrace, nEnd + 1 - nBrace)) return;
                nPos = nEnd + 1;
            }
        }
    }
}

int FindParameter(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

/// A name as the user wrote it, made fit for a one-line message.
std::string ShownName(const char* pchName, std::size_t nLength) {
    std::string strShown;
    std::size_t nChars = 0;
    for (std::size_t i = 0; i < nLength; ++i) {
        const unsigned char ch = static_cast<unsigned char>(pchName[i]);
        // Cut before a character's first byte, never inside a UTF-8 sequence.
        if ((ch & 0xC0) != 0x80 && ++nChars > kMaxShownName) {
            strShown += "...";
            break;
        }
        strShown += (ch < 0x20 || ch == 0x7F) ? '?' : static_cast<char>(ch);
    }
    return strShown;
}

}  // namespace

bool CheckPlaceholders(const std::string& strText, bool bDirKnown, std::string* pstrError,
                       int* pnLine) {
    return CheckPlaceholders(strText, bDirKnown, nullptr, pstrError, pnLine);
}

bool CheckPlaceholders(const std::string& strText, bool bDirKnown,
                       const std::vector<std::string>* pParams, std::string* pstrError,
                       int* pnLine) {
    const bool bWavelengthKnown =
        pParams == nullptr || FindParameter(*pParams, kWavelengthName) >= 0;
    std::string strError;
    std::size_t nProblem = 0;
    ForEachPiece(strText, [&](EPiece kind, std::size_t nPos, std::size_t nLength) {
        switch (kind) {
            case EPiece::Text:
            case EPiece::Index:
            case EPiece::Seq:
                return true;
            case EPiece::Value:
                if (bWavelengthKnown) return true;
                strError = "'{" + std::string(strText, nPos + 1, nLength - 2) +
                           "}' stands for the wavelength, and the sweep has no 'wavelength' "
                           "parameter";
                break;
            case EPiece::Dir:
                if (bDirKnown) return true;
                strError = "'{dir}' needs --run-dirs";
                break;
            case EPiece::Unknown:
                if (pParams != nullptr &&
                    FindParameter(*pParams,
                                  std::string_view(strText.data() + nPos + 1, nLength - 2)) >= 0)
                    return true;
                strError = "unknown placeholder '{" +
                           ShownName(strText.data() + nPos + 1, nLength - 2) + "}'";
                break;
            case EPiece::LoneOpen:
                strError = "a lone '{': write '{{' for a literal brace";
                break;
            case EPiece::LoneClose:
                strError = "a lone '}': write '}}' for a literal brace";
                break;
        }
        nProblem = nPos;
        return false;
    });
    if (strError.empty()) return true;
    if (pstrError != nullptr) *pstrError = strError;
    if (pnLine != nullptr)
        *pnLine = 1 + static_cast<int>(std::count(
                          strText.begin(), strText.begin() + static_cast<std::ptrdiff_t>(nProblem),
                          '\n'));
    return false;
}

std::string ExpandPlaceholders(const std::string& strText, const PLACEHOLDERVALUES& values) {
    const std::string strIndex = std::to_string(values.nIndex);
    const std::string strSeq = std::to_string(values.nSeq);
    // What a piece becomes: null for the text it was written as.
    auto Replacement = [&](EPiece kind, std::size_t nPos,
                           std::size_t nLength) -> const std::string* {
        switch (kind) {
            case EPiece::Unknown: {
                if (values.pNames == nullptr) return nullptr;
                const int nParam = FindParameter(
                    *values.pNames, std::string_view(strText.data() + nPos + 1, nLength - 2));
                return nParam >= 0 && static_cast<std::size_t>(nParam) < values.params.size()
                           ? &values.params[static_cast<std::size_t>(nParam)]
                           : nullptr;
            }
            case EPiece::Value:
                return &values.strValue;
            case EPiece::Index:
                return &strIndex;
            case EPiece::Seq:
                return &strSeq;
            case EPiece::Dir:
                return &values.strDir;
            default:
                return nullptr;
        }
    };
    // Measured first, so that a large template is built in one allocation.
    std::size_t nResult = 0;
    ForEachPiece(strText, [&](EPiece kind, std::size_t nPos, std::size_t nLength) {
        const std::string* pstr = Replacement(kind, nPos, nLength);
        nResult += pstr != nullptr ? pstr->size() : nLength;
        return true;
    });
    std::string strResult;
    strResult.reserve(nResult);
    ForEachPiece(strText, [&](EPiece kind, std::size_t nPos, std::size_t nLength) {
        if (const std::string* pstr = Replacement(kind, nPos, nLength))
            strResult += *pstr;
        else
            strResult.append(strText, nPos, nLength);
        return true;
    });
    return strResult;
}

bool HasPlaceholder(const std::string& strText) {
    bool bFound = false;
    ForEachPiece(strText, [&](EPiece kind, std::size_t, std::size_t) {
        bFound = kind == EPiece::Value || kind == EPiece::Index || kind == EPiece::Seq ||
                 kind == EPiece::Dir;
        return !bFound;
    });
    return bFound;
}

std::vector<std::string> PlaceholderNames(const std::string& strText) {
    std::vector<std::string> names;
    ForEachPiece(strText, [&](EPiece kind, std::size_t nPos, std::size_t nLength) {
        if (kind == EPiece::Value)
            names.emplace_back(kWavelengthName);
        else if (kind != EPiece::Text && kind != EPiece::LoneOpen && kind != EPiece::LoneClose)
            names.emplace_back(strText, nPos + 1, nLength - 2);
        return true;
    });
    return names;
}
