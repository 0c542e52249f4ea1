// The checks of a sweep of named parameters before anything is touched.
#include "SweepChecks.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "Console.h"
#include "Placeholders.h"
#include "TextFile.h"

namespace {

// Decides whether a sweep of named parameters can start, and stops at the first need that is not
// met. The needs are taken in turn: a wavelength for the fixed solver, the placeholders of the
// command, those of --collect-file, then the --line entries against the solver input file. The
// plan must have been opened before, since its names drive the checks. On the way, the parameters
// that the command shows are collected and handed to the plan for its job log commands.
constexpr unsigned int kReadOnlyMode = CFile::modeRead | CFile::typeText;

}  // namespace

bool CheckNamedSweep(const RUNSETTINGS& settings, const std::string& strControlFile,
                     bool bUseControlFile, CSweepPlan* pPlan) {
    CSweepPlan& plan = *pPlan;
    if (!plan.IsNamed()) return true;
    const std::vector<std::string>& names = plan.GetNames();
    std::vector<bool> shown(names.size(), false);
    // Marks strName's place in shown, which runs parallel to names: with names {radius,
    // wavelength}, Show("wavelength") turns {false, false} into {false, true}. A name that is no
    // parameter marks nothing.
    auto Show = [&](const std::string& strName) {
        for (std::size_t i = 0; i < names.size(); ++i) shown[i] = shown[i] || names[i] == strName;
    };
    if (settings.command.empty()) {
        if (std::find(names.begin(), names.end(), "wavelength") == names.end()) {
            NoteOnStderr(plan.GetSource(),
                         "the solver takes each run's wavelength: give the sweep a 'wavelength' "
                         "parameter, or run a command of your own after '--'");
            return false;
        }
        Show("wavelength");
    }
    // Only now are the parameters' names known: the command's placeholders are checked here.
    for (std::size_t i = 0; i < settings.command.size(); ++i) {
        std::string strError;
        if (!CheckPlaceholders(settings.command[i], !settings.strRunDirs.empty(),
                               plan.GetPlaceholderNames(), &strError, nullptr)) {
            NoteOnStderr((i == 0 ? std::string("the program")
                                 : "argument " + std::to_string(i) + " of the command") +
                         ": " + strError);
            return false;
        }
        for (const std::string& strName : PlaceholderNames(settings.command[i])) Show(strName);
    }
    plan.SetShownParameters(shown);
    std::string strCollectError;
    // A parameter used only in --collect-file is checked but not marked as shown, so LogCommand
    // still puts it in front of the command.
    if (!CheckPlaceholders(settings.strCollectFile, !settings.strRunDirs.empty(),
                           plan.GetPlaceholderNames(), &strCollectError, nullptr)) {
        NoteOnStderr("--collect-file: " + strCollectError);
        return false;
    }
    if (settings.lines.empty()) return true;

    // Each --line needs its line in the solver input file, checked before anything is written.
    const std::string strControlName = std::filesystem::path(strControlFile).filename().string();
    const std::string strLine = "--line " + std::to_string(settings.lines.front().first + 1) + "=" +
                                settings.lines.front().second;
    if (!bUseControlFile || !std::filesystem::exists(strControlFile)) {
        NoteOnStderr(strLine + ": there is no " + strControlName +
                     " to name the solver input file");
        return false;
    }
    CString strInput;
    {
        // The block ends the control file's object before the input file is opened; only the name
        // in strInput outlives it.
        const CTextFile control(strControlFile.c_str(), kReadOnlyMode);
        if (!control.CanWriteBack()) {
            SayOnStdout("");  // CTextFile's report ends no line
            return false;
        }
        if (!control.GetValue(0, TF_STRING, &strInput)) {
            NoteOnStderr(strLine + ": " + strControlName + " names no solver input file");
            return false;
        }
    }
    // A missing input file is reported where the runs are prepared, as without --line.
    if (!std::filesystem::exists(strInput.GetString())) return true;
    const CTextFile input(strInput, kReadOnlyMode);
    // True here does not say that the lines fit: an input file that fails this test is left to the
    // preparation of the runs, whereas the same answer from the control file ends the sweep.
    if (!input.CanWriteBack()) return true;
    const std::string strError = plan.CheckInputLines(strInput.GetString(), input.GetLineCount());
    if (strError.empty()) return true;
    NoteOnStderr(strError);
    return false;
}
