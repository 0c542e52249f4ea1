// The command line: argv to a RUNSETTINGS record. Portable code only; no getopt, which
// Windows lacks, so both builds read the line the same way.
#include "Options.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <locale>
#include <regex>
#include <sstream>
#include <string>

#include "CollectedValues.h"
#include "CommandLineText.h"
#include "Placeholders.h"
#include "SweepTable.h"

#ifndef RUNMULTIPROC_VERSION
#define RUNMULTIPROC_VERSION "unknown"
#endif

namespace {

enum class OPTION_ID {
    Jobs,
    JobLog,
    Resume,
    ResumeFailed,
    Retries,
    Timeout,
    SecondSolver,
    Hidden,
    DryRun,
    OutputDir,
    Progress,
    Local,
    StepsPerRun,
    RunDirs,
    CopyInputs,
    Template,
    Sweep,
    Grid,
    Zip,
    Line,
    Results,
    Collect,
    CollectRegex,
    CollectFile,
    CollectNames,
    Help,
    Version,
};

struct OPTIONDEF {
    const char* pszLong;  // without the leading "--"
    char chShort;         // 0: no short form
    bool bTakesValue;
    OPTION_ID id;
};

const OPTIONDEF kOptions[] = {
    {"jobs", 'j', true, OPTION_ID::Jobs},
    {"joblog", 0, true, OPTION_ID::JobLog},
    {"resume", 0, false, OPTION_ID::Resume},
    {"resume-failed", 0, false, OPTION_ID::ResumeFailed},
    {"retries", 0, true, OPTION_ID::Retries},
    {"timeout", 0, true, OPTION_ID::Timeout},
    {"second-solver", 0, false, OPTION_ID::SecondSolver},
    {"hidden", 0, false, OPTION_ID::Hidden},
    {"dry-run", 0, false, OPTION_ID::DryRun},
    {"output-dir", 0, true, OPTION_ID::OutputDir},
    {"progress", 0, false, OPTION_ID::Progress},
    {"local", 0, false, OPTION_ID::Local},
    {"steps-per-run", 0, false, OPTION_ID::StepsPerRun},
    {"run-dirs", 0, true, OPTION_ID::RunDirs},
    {"copy-inputs", 0, false, OPTION_ID::CopyInputs},
    {"template", 0, true, OPTION_ID::Template},
    {"sweep", 0, true, OPTION_ID::Sweep},
    {"grid", 0, true, OPTION_ID::Grid},
    {"zip", 0, false, OPTION_ID::Zip},
    {"line", 0, true, OPTION_ID::Line},
    {"results", 0, true, OPTION_ID::Results},
    {"collect", 0, false, OPTION_ID::Collect},
    {"collect-regex", 0, true, OPTION_ID::CollectRegex},
    {"collect-file", 0, true, OPTION_ID::CollectFile},
    {"collect-names", 0, true, OPTION_ID::CollectNames},
    {"help", 'h', false, OPTION_ID::Help},
    {"version", 0, false, OPTION_ID::Version},
};

// Quoted arguments are cut to this many characters: a message stays one readable line.
constexpr std::size_t kMaxShown = 40;

const char kUsage[] =
    "Usage: runmultiproc [OPTION]... [-- PROGRAM [ARG]...]\n"
    "Without options, runs the solver once per wavelength of \"wavelengths.txt\" in the\n"
    "current directory, one run per processor at a time. A command after \"--\" runs\n"
    "instead of the solver, with {} (the wavelength), {wavelength}, {index}, {seq} and\n"
    "{dir} (the run's folder) replaced in each argument; {{ and }} are literal braces.\n"
    "With --sweep or --grid the runs have named parameters instead, each a placeholder\n"
    "{NAME}; a 'wavelength' parameter is also {} and goes into the fifth line.\n"
    "\n"
    "  -j, --jobs N           at most N solvers at once (default: one per processor)\n"
    "      --joblog FILE      write a line per try into FILE (afresh unless resuming)\n"
    "      --resume           skip the runs that the job log holds\n"
    "      --resume-failed    skip the runs that the job log holds as succeeded\n"
    "      --retries N        try a failed run up to N more times (default: 0)\n"
    "      --timeout SECONDS  stop a try after SECONDS, e.g. 0.5 or 10 (default: no limit)\n"
    "      --second-solver    run velmor_dubrak.exe instead of velmor_tarsin.exe\n"
    "      --hidden           hide the solver windows (POSIX: discard their output)\n"
    "      --dry-run          print the solver command lines in start order, run nothing\n"
    "      --output-dir DIR   write run <Seq>'s output to DIR/<Seq>.out and DIR/<Seq>.err\n"
    "      --progress         show a status line on standard error\n"
    "      --local            run the solvers here, not on the nodes of a Slurm allocation\n"
    "      --steps-per-run    in a Slurm allocation, make each run a job step of its own\n"
    "                         instead of giving it to the agent on its node\n"
    "      --run-dirs DIR     run <Seq> in a folder of its own under DIR, with its own\n"
    "                         copies of the control and solver input files\n"
    "      --copy-inputs      copy the sweep folder's other files into each run's folder\n"
    "                         (default: link them)\n"
    "      --template FILE    copy FILE into each run's folder, placeholders replaced\n"
    "                         (more than once for several files)\n"
    "      --sweep FILE       one run per row of FILE, a tab- or comma-separated table\n"
    "                         whose header names the parameters\n"
    "      --grid NAME=VALUES  a parameter's values: A,B,C or START:STOP:STEP or\n"
    "                         log:START:STOP:COUNT; more than once for every combination\n"
    "      --zip              pair the grid's lists instead of combining them\n"
    "      --line N=NAME      write parameter NAME at the start of line N of each run's\n"
    "                         solver input file\n"
    "      --results FILE     write a row per run into FILE: its parameters, exit status,\n"
    "                         host, run time, peak memory, CPU time and folder\n"
    "      --collect          add the words of the last line of each run's output to its\n"
    "                         row, as columns out1, out2, ...\n"
    "      --collect-regex RE  add the groups of RE's last matching line instead\n"
    "      --collect-file FILE  collect from FILE in the run's folder, not its output\n"
    "      --collect-names A,B  name the collected columns\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "Exit status: 0 every run succeeded, 1 a run failed or the solver input file could not\n"
    "             be written, 2 usage error or unusable job log, output directory,\n"
    "             template, sweep table or grid, 128+N interrupted by signal N (130: Ctrl-C).\n";

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

/// An argument as a message may show it: control characters (a line end would break the
/// message in two) become '?', and a long one is cut.
std::string Shown(const std::string& str) {
    std::string strShown;
    for (std::size_t i = 0; i < str.size() && i < kMaxShown; ++i) {
        unsigned char ch = static_cast<unsigned char>(str[i]);
        strShown += (ch < 0x20 || ch == 0x7f) ? '?' : static_cast<char>(ch);
    }
    if (str.size() > kMaxShown) strShown += "...";
    return strShown;
}

enum class WHOLE_RESULT { Ok, NotWhole, TooLarge };

/// Digits only: no sign, no blanks, nothing after them.
WHOLE_RESULT ParseWhole(const std::string& str, unsigned int* pnValue) {
    if (str.empty()) return WHOLE_RESULT::NotWhole;
    unsigned int nValue = 0;
    bool bTooLarge = false;
    for (char ch : str) {
        if (!IsDigit(ch)) return WHOLE_RESULT::NotWhole;
        unsigned int nDigit = static_cast<unsigned int>(ch - '0');
        if (nValue > (UINT_MAX - nDigit) / 10)
            bTooLarge = true;  // keep going: garbage later still makes it "not a number"
        else
            nValue = nValue * 10 + nDigit;
    }
    if (bTooLarge) return WHOLE_RESULT::TooLarge;
    *pnValue = nValue;
    return WHOLE_RESULT::Ok;
}

/// Digits with at most one '.', at least one digit, finite and above zero. No sign, no
/// exponent, no "inf" or "nan"; '.' is the decimal point whatever the locale says.
bool ParseSeconds(const std::string& str, double* pfValue) {
    bool bDigit = false, bPoint = false;
    for (char ch : str) {
        if (IsDigit(ch))
            bDigit = true;
        else if (ch == '.' && !bPoint)
            bPoint = true;
        else
            return false;
    }
    if (!bDigit) return false;
    std::istringstream in(str);
    in.imbue(std::locale::classic());
    double fValue = 0.0;
    in >> fValue;
    // A value beyond double's range fails the extraction; an underflow ends as zero.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
    if (!std::isfinite(fValue) || !(fValue > 0.0)) return false;
    *pfValue = fValue;
    return true;
}

const OPTIONDEF* FindLong(const std::string& strName) {
    for (const OPTIONDEF& def : kOptions)
        if (strName == def.pszLong) return &def;
    return nullptr;
}

const OPTIONDEF* FindShort(char ch) {
    for (const OPTIONDEF& def : kOptions)
        if (def.chShort != 0 && def.chShort == ch) return &def;
    return nullptr;
}

OPTIONS_RESULT Outcome(OPTIONS_OUTCOME outcome) {
    OPTIONS_RESULT result;
    result.outcome = outcome;
    return result;
}

// Settings stay at their defaults: nothing half-read reaches the caller.
OPTIONS_RESULT UsageError(const std::string& strMessage) {
    OPTIONS_RESULT result = Outcome(OPTIONS_OUTCOME::UsageError);
    result.strMessage = strMessage;
    return result;
}

}  // namespace

OPTIONS_RESULT ParseOptions(int argc, const char* const* argv) {
    RUNSETTINGS settings;
    bool bOptionsEnded = false;
    // Each argument is checked where it stands, so the first problem (or help) in argument
    // order decides; only the ties between options wait for the end of the line.
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (bOptionsEnded) {
            // Everything after "--" is the command, options of the launcher's or not.
            settings.command.push_back(strArg);
            continue;
        }
        if (strArg.size() < 2 || strArg[0] != '-')
            return UsageError("unexpected argument '" + Shown(strArg) + "'");
        if (strArg == "--") {
            bOptionsEnded = true;
            continue;
        }

        const OPTIONDEF* pDef = nullptr;
        std::string strName;  // the option as the user spelt it, for messages
        std::string strValue;
        bool bHasValue = false;
        if (strArg[1] == '-') {
            std::size_t nEquals = strArg.find('=');
            strName = strArg.substr(0, nEquals);
            pDef = FindLong(strName.substr(2));
            if (pDef == nullptr) return UsageError("unrecognized option '" + Shown(strArg) + "'");
            if (nEquals != std::string::npos) {
                if (!pDef->bTakesValue)
                    return UsageError("option '" + strName + "' takes no value");
                strValue = strArg.substr(nEquals + 1);
                bHasValue = true;
            }
        } else {
            strName = strArg.substr(0, 2);
            pDef = FindShort(strArg[1]);
            // Short flags are not bundled: "-hx" is one unknown option.
            if (pDef == nullptr || (strArg.size() > 2 && !pDef->bTakesValue))
                return UsageError("unrecognized option '" + Shown(strArg) + "'");
            if (strArg.size() > 2) {
                strValue = strArg.substr(2);
                bHasValue = true;
            }
        }
        if (pDef->bTakesValue && !bHasValue) {
            // As getopt does, the next argument is the value even when it starts with '-'.
            if (i + 1 >= argc) return UsageError("option '" + strName + "' needs a value");
            strValue = argv[++i];
        }

        switch (pDef->id) {
            case OPTION_ID::Jobs: {
                unsigned int nJobs = 0;
                WHOLE_RESULT whole = ParseWhole(strValue, &nJobs);
                if (whole == WHOLE_RESULT::NotWhole || (whole == WHOLE_RESULT::Ok && nJobs < 1))
                    return UsageError(strName + ": '" + Shown(strValue) +
                                      "' is not a whole number of at least 1");
                if (whole == WHOLE_RESULT::TooLarge)
                    return UsageError(strName + ": '" + Shown(strValue) +
                                      "' is too large (at most " + std::to_string(UINT_MAX) + ")");
                settings.nJobs = nJobs;
                break;
            }
            case OPTION_ID::JobLog:
                if (strValue.empty()) return UsageError(strName + ": the file name is empty");
                settings.strJobLog = strValue;
                break;
            case OPTION_ID::Resume:
                settings.bResume = true;
                break;
            case OPTION_ID::ResumeFailed:
                settings.bResumeFailed = true;
                break;
            case OPTION_ID::Retries: {
                unsigned int nRetries = 0;
                WHOLE_RESULT whole = ParseWhole(strValue, &nRetries);
                if (whole == WHOLE_RESULT::NotWhole)
                    return UsageError(strName + ": '" + Shown(strValue) +
                                      "' is not a whole number of 0 or more");
                if (whole == WHOLE_RESULT::TooLarge)
                    return UsageError(strName + ": '" + Shown(strValue) +
                                      "' is too large (at most " + std::to_string(UINT_MAX) + ")");
                settings.nRetries = nRetries;
                break;
            }
            case OPTION_ID::Timeout:
                if (!ParseSeconds(strValue, &settings.fTimeout))
                    return UsageError(strName + ": '" + Shown(strValue) +
                                      "' is not a positive number of seconds");
                break;
            case OPTION_ID::SecondSolver:
                settings.bSecondSolver = true;
                break;
            case OPTION_ID::Hidden:
                settings.bHidden = true;
                break;
            case OPTION_ID::DryRun:
                settings.bDryRun = true;
                break;
            case OPTION_ID::OutputDir:
                if (strValue.empty()) return UsageError(strName + ": the directory name is empty");
                settings.strOutputDir = strValue;
                break;
            case OPTION_ID::Progress:
                settings.bProgress = true;
                break;
            case OPTION_ID::Local:
                settings.bLocal = true;
                break;
            case OPTION_ID::StepsPerRun:
                settings.bStepsPerRun = true;
                break;
            case OPTION_ID::RunDirs:
                if (strValue.empty()) return UsageError(strName + ": the directory name is empty");
                settings.strRunDirs = strValue;
                break;
            case OPTION_ID::CopyInputs:
                settings.bCopyInputs = true;
                break;
            case OPTION_ID::Template:
                if (strValue.empty()) return UsageError(strName + ": the file name is empty");
                settings.templates.push_back(strValue);
                break;
            case OPTION_ID::Sweep:
                if (strValue.empty()) return UsageError(strName + ": the file name is empty");
                settings.strSweepFile = strValue;
                break;
            case OPTION_ID::Grid: {
                const std::size_t nEquals = strValue.find('=');
                std::string strWhy;
                if (nEquals == std::string::npos)
                    return UsageError(strName + ": '" + Shown(strValue) + "' is not NAME=VALUES");
                if (!IsParameterName(strValue.substr(0, nEquals), &strWhy))
                    return UsageError(strName + ": '" + Shown(strValue) + "': " + strWhy);
                settings.grid.push_back(strValue);
                break;
            }
            case OPTION_ID::Zip:
                settings.bZip = true;
                break;
            case OPTION_ID::Line: {
                const std::size_t nEquals = strValue.find('=');
                unsigned int nLine = 0;
                std::string strWhy;
                if (nEquals == std::string::npos ||
                    ParseWhole(strValue.substr(0, nEquals), &nLine) != WHOLE_RESULT::Ok ||
                    nLine < 1 || nLine > static_cast<unsigned int>(INT_MAX))
                    return UsageError(strName + ": '" + Shown(strValue) +
                                      "' is not N=NAME with a line number N of at least 1");
                const std::string strParam = strValue.substr(nEquals + 1);
                if (!IsParameterName(strParam, &strWhy))
                    return UsageError(strName + ": '" + Shown(strValue) + "': " + strWhy);
                for (const auto& line : settings.lines)
                    if (line.first == static_cast<int>(nLine) - 1)
                        return UsageError(strName + ": line " + std::to_string(nLine) +
                                          " is given twice");
                settings.lines.emplace_back(static_cast<int>(nLine) - 1, strParam);
                break;
            }
            case OPTION_ID::Results:
                if (strValue.empty()) return UsageError(strName + ": the file name is empty");
                settings.strResults = strValue;
                break;
            case OPTION_ID::Collect:
                settings.bCollect = true;
                break;
            case OPTION_ID::CollectRegex: {
                std::regex regex;
                unsigned int nGroups = 0;
                std::string strError;
                if (!CompileCollectRegex(strValue, &regex, &nGroups, &strError))
                    return UsageError(strError);
                settings.strCollectRegex = strValue;
                break;
            }
            case OPTION_ID::CollectFile:
                if (strValue.empty()) return UsageError(strName + ": the file name is empty");
                settings.strCollectFile = strValue;
                break;
            case OPTION_ID::CollectNames: {
                settings.collectNames.clear();
                std::size_t nStart = 0;
                while (true) {
                    const std::size_t nComma = strValue.find(',', nStart);
                    const std::string strColumn = strValue.substr(
                        nStart, nComma == std::string::npos ? std::string::npos : nComma - nStart);
                    // A column is no placeholder: the placeholders' own names may head one.
                    std::string strWhy;
                    const bool bReserved =
                        strColumn == "seq" || strColumn == "index" || strColumn == "dir";
                    if (!bReserved && !IsParameterName(strColumn, &strWhy))
                        return UsageError(strName + ": '" + Shown(strColumn) + "': " + strWhy);
                    for (const std::string& strOther : settings.collectNames)
                        if (strOther == strColumn)
                            return UsageError(strName + ": '" + strColumn + "' is given twice");
                    settings.collectNames.push_back(strColumn);
                    if (nComma == std::string::npos) break;
                    nStart = nComma + 1;
                }
                break;
            }
            case OPTION_ID::Help:
                return Outcome(OPTIONS_OUTCOME::Help);
            case OPTION_ID::Version:
                return Outcome(OPTIONS_OUTCOME::Version);
        }
    }

    // One skips every logged run, the other reruns the failed ones: no single meaning.
    if (settings.bResume && settings.bResumeFailed)
        return UsageError("--resume and --resume-failed cannot be used together");
    if (settings.bResume && settings.strJobLog.empty())
        return UsageError("--resume needs --joblog");
    if (settings.bResumeFailed && settings.strJobLog.empty())
        return UsageError("--resume-failed needs --joblog");

    if (settings.bSecondSolver && !settings.command.empty())
        return UsageError("--second-solver and a command after '--' cannot be used together");
    // Both give each run a file of its own: there is no folder to put it in without one.
    if (settings.bCopyInputs && settings.strRunDirs.empty())
        return UsageError("--copy-inputs needs --run-dirs");
    if (!settings.templates.empty() && settings.strRunDirs.empty())
        return UsageError("--template needs --run-dirs");
    const bool bNamed = !settings.strSweepFile.empty() || !settings.grid.empty();
    if (!settings.strSweepFile.empty() && !settings.grid.empty())
        return UsageError("--sweep and --grid cannot be used together");
    if (settings.bLocal && settings.bStepsPerRun)
        return UsageError("--local and --steps-per-run cannot be used together");
    if (settings.bZip && settings.grid.empty()) return UsageError("--zip needs --grid");
    // The wavelength list's one value goes into the fifth line already.
    if (!settings.lines.empty() && !bNamed) return UsageError("--line needs --sweep or --grid");
    const bool bCollecting = settings.bCollect || !settings.strCollectRegex.empty();
    if (settings.bCollect && !settings.strCollectRegex.empty())
        return UsageError("--collect and --collect-regex cannot be used together");
    if (bCollecting && settings.strResults.empty())
        return UsageError(std::string(settings.bCollect ? "--collect" : "--collect-regex") +
                          " needs --results");
    if (!settings.collectNames.empty() && !bCollecting)
        return UsageError("--collect-names needs --collect or --collect-regex");
    if (!settings.strCollectFile.empty() && !bCollecting)
        return UsageError("--collect-file needs --collect or --collect-regex");
    if (bCollecting && settings.strCollectFile.empty() && settings.strRunDirs.empty() &&
        settings.strOutputDir.empty())
        return UsageError(
            "collecting reads each run's standard output, which goes into a file only with "
            "--run-dirs or --output-dir (or name one with --collect-file)");
    if (!settings.strCollectRegex.empty() && !settings.collectNames.empty()) {
        std::regex regex;
        unsigned int nGroups = 0;
        std::string strError;
        CompileCollectRegex(settings.strCollectRegex, &regex, &nGroups, &strError);
        if (settings.collectNames.size() != nGroups)
            return UsageError("--collect-names names " +
                              std::to_string(settings.collectNames.size()) +
                              " columns, and --collect-regex has " + std::to_string(nGroups) +
                              (nGroups == 1 ? " group" : " groups"));
    }
    std::string strProgram;
    if (!settings.command.empty() && !QuoteProgram(settings.command[0], &strProgram))
        return UsageError("the program name '" + Shown(settings.command[0]) +
                          "' holds a double quote, which no command line can carry");
    // A sweep of named parameters knows its names only once its table is read: its command is
    // checked then, before anything is touched.
    for (std::size_t i = 0; !bNamed && i < settings.command.size(); ++i) {
        std::string strError;
        if (!CheckPlaceholders(settings.command[i], !settings.strRunDirs.empty(), &strError,
                               nullptr))
            return UsageError((i == 0 ? std::string("the program")
                                      : "argument " + std::to_string(i) + " of the command") +
                              ": " + strError);
    }

    std::string strCollectError;
    if (!bNamed && !CheckPlaceholders(settings.strCollectFile, !settings.strRunDirs.empty(),
                                      &strCollectError, nullptr))
        return UsageError("--collect-file: " + strCollectError);

    OPTIONS_RESULT result = Outcome(OPTIONS_OUTCOME::Run);
    result.settings = settings;
    return result;
}

const char* UsageText() { return kUsage; }

std::string VersionText() { return std::string("runmultiproc ") + RUNMULTIPROC_VERSION + "\n"; }
