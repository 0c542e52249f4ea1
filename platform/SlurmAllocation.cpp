// Reading a Slurm allocation from its environment variables: host lists, CPU counts, tasks.
#include "SlurmAllocation.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

// Values are cut to this many characters in a problem: the phrase stays one readable line.
constexpr std::size_t kMaxShown = 60;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

/// Digits only, at least one, the value within nMax. Leading zeros are allowed.
bool ParseDigits(const std::string& str, std::uint64_t nMax, std::uint64_t* pnValue) {
    if (str.empty()) return false;
    std::uint64_t nValue = 0;
    for (char ch : str) {
        if (!IsDigit(ch)) return false;
        std::uint64_t nDigit = static_cast<std::uint64_t>(ch - '0');
        if (nValue > (nMax - nDigit) / 10) return false;
        nValue = nValue * 10 + nDigit;
    }
    *pnValue = nValue;
    return true;
}

/// A plain positive decimal integer that fits in unsigned int.
bool ParsePositive(const std::string& str, unsigned int* pnValue) {
    std::uint64_t nValue = 0;
    if (!ParseDigits(str, UINT_MAX, &nValue) || nValue == 0) return false;
    *pnValue = static_cast<unsigned int>(nValue);
    return true;
}

/// Splits at every comma outside brackets. False when brackets nest or do not pair up.
bool SplitOutsideBrackets(const std::string& str, std::vector<std::string>* pParts) {
    bool bInBrackets = false;
    std::string strPart;
    for (char ch : str) {
        if (ch == '[') {
            if (bInBrackets) return false;
            bInBrackets = true;
        } else if (ch == ']') {
            if (!bInBrackets) return false;
            bInBrackets = false;
        } else if (ch == ',' && !bInBrackets) {
            pParts->push_back(strPart);
            strPart.clear();
            continue;
        }
        strPart += ch;
    }
    if (bInBrackets) return false;
    pParts->push_back(strPart);
    return true;
}

std::vector<std::string> SplitAtCommas(const std::string& str) {
    std::vector<std::string> parts;
    std::size_t nStart = 0;
    for (;;) {
        std::size_t nComma = str.find(',', nStart);
        parts.push_back(str.substr(nStart, nComma - nStart));
        if (nComma == std::string::npos) return parts;
        nStart = nComma + 1;
    }
}

/// The numbers of one bracket group ("01-03,07"), each zero-padded to the width of the bound
/// it came from. At most nMaxCount of them; more counts as malformed.
bool ExpandGroup(const std::string& strGroup, std::size_t nMaxCount,
                 std::vector<std::string>* pNumbers) {
    for (const std::string& strRange : SplitAtCommas(strGroup)) {
        std::size_t nDash = strRange.find('-');
        std::string strLow = strRange.substr(0, nDash);
        std::string strHigh = nDash == std::string::npos ? strLow : strRange.substr(nDash + 1);
        std::uint64_t nLow = 0, nHigh = 0;
        if (!ParseDigits(strLow, UINT64_MAX, &nLow) || !ParseDigits(strHigh, UINT64_MAX, &nHigh) ||
            nLow > nHigh)
            return false;
        if (nHigh - nLow >= nMaxCount - pNumbers->size()) return false;
        for (std::uint64_t n = nLow;; ++n) {
            std::string strNumber = std::to_string(n);
            if (strNumber.size() < strLow.size())
                strNumber.insert(0, strLow.size() - strNumber.size(), '0');
            pNumbers->push_back(strNumber);
            if (n == nHigh) break;
        }
    }
    return true;
}

/// Appends the names of one item ("r[1-2]n[1-2]") to *pNames, keeping the total within
/// SLURM_MAX_HOSTS.
bool ExpandItem(const std::string& strItem, std::vector<std::string>* pNames) {
    if (strItem.empty()) return false;
    // Built up group by group: each step appends the next literal, or every number of the
    // next group to every name so far, so the leftmost group varies slowest.
    std::vector<std::string> names = {""};
    std::size_t nPos = 0;
    while (nPos < strItem.size()) {
        std::size_t nOpen = strItem.find('[', nPos);
        std::string strLiteral = strItem.substr(nPos, nOpen - nPos);
        for (std::string& strName : names) strName += strLiteral;
        if (nOpen == std::string::npos) break;
        std::size_t nClose = strItem.find(']', nOpen);  // paired: the caller checked
        std::vector<std::string> numbers;
        std::size_t nRoom = (SLURM_MAX_HOSTS - pNames->size()) / names.size();
        if (nRoom == 0 ||
            !ExpandGroup(strItem.substr(nOpen + 1, nClose - nOpen - 1), nRoom, &numbers))
            return false;
        std::vector<std::string> combined;
        combined.reserve(names.size() * numbers.size());
        for (const std::string& strName : names)
            for (const std::string& strNumber : numbers) combined.push_back(strName + strNumber);
        names.swap(combined);
        nPos = nClose + 1;
    }
    if (names.size() > SLURM_MAX_HOSTS - pNames->size()) return false;
    pNames->insert(pNames->end(), names.begin(), names.end());
    return true;
}

/// A value as a problem may show it, quoted: control characters become '?', a long one is cut.
std::string Shown(const char* pszValue) {
    std::string strShown = "\"";
    std::size_t i = 0;
    for (; pszValue[i] != '\0' && i < kMaxShown; ++i) {
        unsigned char ch = static_cast<unsigned char>(pszValue[i]);
        strShown += (ch < 0x20 || ch == 0x7f) ? '?' : static_cast<char>(ch);
    }
    if (pszValue[i] != '\0') strShown += "...";
    return strShown + "\"";
}

std::string CannotBeRead(const char* pszName, const char* pszValue) {
    return std::string(pszName) + "=" + Shown(pszValue) + " cannot be read";
}

}  // namespace

bool ExpandSlurmHostList(const std::string& strList, std::vector<std::string>* pNames) {
    std::vector<std::string> items;
    if (!SplitOutsideBrackets(strList, &items)) return false;
    std::vector<std::string> names;
    for (const std::string& strItem : items)
        if (!ExpandItem(strItem, &names)) return false;
    pNames->swap(names);
    return true;
}

bool ParseSlurmCpusPerNode(const std::string& strValue, std::vector<unsigned int>* pCpus) {
    std::vector<unsigned int> cpus;
    for (const std::string& strItem : SplitAtCommas(strValue)) {
        // "N" or "N(xR)": N CPUs on each of R nodes.
        std::size_t nParen = strItem.find('(');
        unsigned int nCpus = 0, nRepeat = 1;
        if (!ParsePositive(strItem.substr(0, nParen), &nCpus)) return false;
        if (nParen != std::string::npos) {
            if (strItem.compare(nParen, 2, "(x") != 0 || strItem.back() != ')' ||
                strItem.size() < nParen + 3 ||
                !ParsePositive(strItem.substr(nParen + 2, strItem.size() - nParen - 3), &nRepeat))
                return false;
        }
        if (nRepeat > SLURM_MAX_HOSTS - cpus.size()) return false;
        cpus.insert(cpus.end(), nRepeat, nCpus);
    }
    pCpus->swap(cpus);
    return true;
}

bool ReadSlurmAllocation(const std::function<const char*(const char*)>& pfnGetenv,
                         SLURMALLOCATION* pAllocation, std::string* pstrProblem) {
    const char* pszListName = "SLURM_JOB_NODELIST";
    const char* pszList = pfnGetenv(pszListName);
    if (pszList == nullptr) {
        // The older name, which Slurm still sets beside the new one.
        pszListName = "SLURM_NODELIST";
        pszList = pfnGetenv(pszListName);
    }
    if (pszList == nullptr) {
        *pstrProblem = "SLURM_JOB_NODELIST is not set";
        return false;
    }
    std::vector<std::string> names;
    if (!ExpandSlurmHostList(pszList, &names)) {
        *pstrProblem = CannotBeRead(pszListName, pszList);
        return false;
    }

    const char* pszCpus = pfnGetenv("SLURM_JOB_CPUS_PER_NODE");
    if (pszCpus == nullptr) {
        *pstrProblem = "SLURM_JOB_CPUS_PER_NODE is not set";
        return false;
    }
    std::vector<unsigned int> cpus;
    if (!ParseSlurmCpusPerNode(pszCpus, &cpus)) {
        *pstrProblem = CannotBeRead("SLURM_JOB_CPUS_PER_NODE", pszCpus);
        return false;
    }
    if (names.size() != cpus.size()) {
        *pstrProblem = std::string(pszListName) + " names " + std::to_string(names.size()) +
                       " nodes but SLURM_JOB_CPUS_PER_NODE " + std::to_string(cpus.size());
        return false;
    }

    SLURMALLOCATION allocation;
    std::uint64_t nCpuSum = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        allocation.nodes.push_back({names[i], cpus[i]});
        nCpuSum += cpus[i];
    }

    // With tasks asked for, the job itself says how many steps may run at once and how wide.
    if (const char* pszTasks = pfnGetenv("SLURM_NTASKS")) {
        if (!ParsePositive(pszTasks, &allocation.nSlots)) {
            *pstrProblem = CannotBeRead("SLURM_NTASKS", pszTasks);
            return false;
        }
        if (const char* pszPerTask = pfnGetenv("SLURM_CPUS_PER_TASK")) {
            if (!ParsePositive(pszPerTask, &allocation.nCpusPerSolver)) {
                *pstrProblem = CannotBeRead("SLURM_CPUS_PER_TASK", pszPerTask);
                return false;
            }
        }
    } else {
        if (nCpuSum > UINT_MAX) {
            *pstrProblem = "SLURM_JOB_CPUS_PER_NODE=" + Shown(pszCpus) + " adds up to more than " +
                           std::to_string(UINT_MAX) + " CPUs";
            return false;
        }
        allocation.nSlots = static_cast<unsigned int>(nCpuSum);
    }
    if (const char* pszMem = pfnGetenv("SLURM_MEM_PER_NODE")) {
        if (!ParsePositive(pszMem, &allocation.nMemPerNodeMb)) {
            *pstrProblem = CannotBeRead("SLURM_MEM_PER_NODE", pszMem);
            return false;
        }
    }
    *pAllocation = std::move(allocation);
    return true;
}
