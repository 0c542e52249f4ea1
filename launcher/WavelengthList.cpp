// Reading the wavelength list file.
#include "WavelengthList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

#include "Allocation.h"
#include "Console.h"
#include "RegularFile.h"

namespace {

// Editors on Windows put this before UTF-8 text; it is no part of the list.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = 3;
// Quoted tokens are cut to this many characters: a warning stays one readable line.
constexpr std::size_t kMaxQuoted = 20;

struct CloseFile {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

/// The list's text with helpers to name places in it.
class CListText {
public:
    CListText(const char* pch, std::size_t nLength) : m_pch(pch), m_nLength(nLength) {}

    /// Start of the token at or after nFrom (blanks skipped); m_nLength when there is none.
    std::size_t TokenStart(std::size_t nFrom) const {
        while (nFrom < m_nLength && IsBlank(m_pch[nFrom])) ++nFrom;
        return nFrom;
    }
    std::size_t TokenEnd(std::size_t nStart) const {
        while (nStart < m_nLength && !IsBlank(m_pch[nStart])) ++nStart;
        return nStart;
    }
    /// The text from nStart to the end of its token, cut to kMaxQuoted characters.
    std::string Quoted(std::size_t nStart) const {
        std::size_t nEnd = TokenEnd(nStart);
        if (nEnd - nStart > kMaxQuoted) nEnd = nStart + kMaxQuoted;
        return std::string(m_pch + nStart, nEnd - nStart);
    }
    int LineOf(std::size_t nPos) const {
        int nLine = 1;
        for (std::size_t i = 0; i < nPos && i < m_nLength; ++i)
            if (m_pch[i] == '\n') ++nLine;
        return nLine;
    }
    std::size_t CountTokens(std::size_t nFrom) const {
        std::size_t nTokens = 0;
        for (std::size_t i = TokenStart(nFrom); i < m_nLength; i = TokenStart(TokenEnd(i)))
            ++nTokens;
        return nTokens;
    }
    std::size_t Length() const { return m_nLength; }
    char At(std::size_t nPos) const { return nPos < m_nLength ? m_pch[nPos] : '\0'; }

private:
    const char* m_pch;
    std::size_t m_nLength;
};

std::string Plural(std::size_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

// A value followed directly by a comma: a decimal comma, or values separated by commas.
std::string CommaWarning(const CListText& text, std::size_t nValueStart, std::size_t nComma) {
    const std::string strToken = text.Quoted(nValueStart);
    const std::string strRead = strToken.substr(0, nComma - nValueStart);
    const std::string strWhere =
        "line " + std::to_string(text.LineOf(nValueStart)) + ": \"" + strToken + "\" ";
    if (strRead.find_first_of(".eE") != std::string::npos)
        return strWhere + "has a comma after " + strRead + "; separate values by blanks";
    std::string strMeant = strToken;
    if (strRead.size() < strMeant.size()) strMeant[strRead.size()] = '.';
    return strWhere + "has a decimal comma and was read as " + strRead + "; write " + strMeant;
}

}  // namespace

CWavelengthList::~CWavelengthList() { std::free(m_pdValues); }

void CWavelengthList::Clear() {
    std::free(m_pdValues);
    m_pdValues = nullptr;
    m_nCount = 0;
    m_aWarnings.clear();
}

bool CWavelengthList::Read(const char* pszFileName, std::size_t nMaxCount) {
    Clear();
    REGULAR_REFUSAL refusal = REGULAR_REFUSAL::Failed;
    std::string strWhat;
    const std::unique_ptr<std::FILE, CloseFile> file(
        PlatformOpenRegularFile(pszFileName, REGULAR_OPEN::Read, &refusal, &strWhat));
    if (!file) {
        // A FIFO, a socket or a device would hold the launcher or never end; a directory
        // holds no list. None of them is a list left out by mistake, as a missing file may be.
        if (refusal != REGULAR_REFUSAL::NotRegular) return true;
        NoteOnStderr(pszFileName, "is " + strWhat + ", not a regular file; nothing runs");
        return false;
    }
    try {
        std::string strText;
        char achBlock[65536];
        for (std::size_t nRead; (nRead = std::fread(achBlock, 1, sizeof achBlock, file.get())) > 0;)
            strText.append(achBlock, nRead);
        if (std::ferror(file.get())) return true;
        const bool bUsable = Parse(strText.data(), strText.size(), pszFileName, nMaxCount);
        for (const std::string& strWarning : m_aWarnings) NoteOnStderr(pszFileName, strWarning);
        return bUsable;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Out of memory: a file far larger than any list, of which nothing can be used.
    Clear();
    SayOnStdout("Not enough memory!");
    return false;
}

bool CWavelengthList::Parse(const char* pchText, std::size_t nLength, const char* pszFileName,
                            std::size_t nMaxCount) {
    Clear();
    if (nLength >= kByteOrderMarkLength &&
        std::memcmp(pchText, kByteOrderMark, kByteOrderMarkLength) == 0) {
        pchText += kByteOrderMarkLength;
        nLength -= kByteOrderMarkLength;
    }
    const CListText text(pchText, nLength);

    std::istringstream infile(std::string(pchText, nLength));
    // The list is written with '.' whatever the user's locale says.
    infile.imbue(std::locale::classic());
    // Where the next extraction starts; the buffer knows it whatever the stream's state.
    auto position = [&infile, nLength]() -> std::size_t {
        const auto pos = infile.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
        return pos < 0 ? nLength : static_cast<std::size_t>(pos);
    };

    // A failed or out-of-range extraction still stores a value; only success counts.
    int nCount = 0;
    if (!(infile >> nCount)) {
        const std::size_t nStart = text.TokenStart(0);
        m_aWarnings.push_back(nStart == nLength ? "no count at the start (the file is empty); "
                                                  "nothing runs"
                                                : "no count at the start (found \"" +
                                                      text.Quoted(nStart) + "\"); nothing runs");
        return true;
    }
    if (nCount < 0) {
        m_aWarnings.push_back("negative count " + std::to_string(nCount) + "; nothing runs");
        return true;
    }
    if (static_cast<std::size_t>(nCount) > nMaxCount ||
        (nCount > 0 && (m_pdValues = static_cast<double*>(launcher::AllocateZeroed(
                            static_cast<std::size_t>(nCount), sizeof(double)))) == nullptr)) {
        SayOnStdout("Not enough memory for " + std::to_string(nCount) + " wavelengths of " +
                    pszFileName);
        return false;
    }
    m_nCount = nCount;

    int nRead = 0;
    std::size_t nValueStart = 0;  // where the last value read began
    bool bListEnded = false;      // by a token that is not a number
    while (nRead < m_nCount) {
        const std::size_t nPos = position();
        double wvl = 0.0;
        if (!(infile >> wvl)) {
            const std::size_t nStart = text.TokenStart(nPos);
            if (nStart == nLength) break;
            bListEnded = true;
            if (text.At(nStart) == ',' && nStart == nPos && nRead > 0)
                m_aWarnings.push_back(CommaWarning(text, nValueStart, nStart));
            else
                m_aWarnings.push_back("line " + std::to_string(text.LineOf(nStart)) +
                                      ": reading stopped at \"" + text.Quoted(nStart) +
                                      "\", which is not a number");
            break;
        }
        nValueStart = text.TokenStart(nPos);
        m_pdValues[nRead++] = wvl;
    }

    if (nRead < m_nCount) {
        m_aWarnings.push_back(Plural(static_cast<std::size_t>(nRead), "value", "values") +
                              " for a count of " + std::to_string(m_nCount) + "; the other " +
                              std::to_string(m_nCount - nRead) + " run at 0.0");
    } else if (!bListEnded) {
        std::size_t nRest = position();
        if (nRead > 0 && text.At(nRest) == ',') {
            m_aWarnings.push_back(CommaWarning(text, nValueStart, nRest));
            nRest = text.TokenEnd(nRest);
        }
        const std::size_t nBeyond = text.CountTokens(nRest);
        if (nBeyond > 0)
            m_aWarnings.push_back(Plural(nBeyond, "more entry", "more entries") + " after the " +
                                  Plural(static_cast<std::size_t>(m_nCount), "value", "values") +
                                  " of the count " + (nBeyond == 1 ? "is" : "are") + " ignored");
    }
    return true;
}
