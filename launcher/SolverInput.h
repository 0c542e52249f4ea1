// The solver input file while the runs are prepared: each run's wavelength goes into its fifth
// line, and only the last run's content reaches the disk, once, before the first solver starts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "CString.h"
#include "TextFile.h"

/// The stored line of the solver input file that takes a run's wavelength (the fifth).
constexpr int kSolverInputWavelengthLine = 4;

/// The notes on standard error for a control file that names no solver input file, and for an
/// input file too short to take the wavelength; nothing is written into it either way.
void NoteControlNamesNoInput(const std::string& strControlFile);
void NoteInputTooShort(const std::string& strInputFile);

class CSolverInput {
public:
    /// Opens nothing yet: the first Prepare opens strPath.
    explicit CSolverInput(const CString& strPath);
    /// Finishes when Finish was not called.
    ~CSolverInput();
    CSolverInput(const CSolverInput&) = delete;
    CSolverInput& operator=(const CSolverInput&) = delete;

    /// Writes fWavelength into the file for the next run, staged beside it: under its name the
    /// file keeps its content until Finish. Each run says what went wrong as CTextFile says it,
    /// once per run: a file that did not open or load whole is opened again for the next run.
    /// False when this run's write failed ("Write Error" reported).
    bool Prepare(double fWavelength);
    /// The same for a run whose values write(file) puts into the store; write returns false
    /// when the wavelength's line is beyond the store's end (the note on a short file).
    bool Prepare(const std::function<bool(CTextFile&)>& write);
    /// Puts the last run's content in place on the disk and lets the file go, for the solvers
    /// to open. False when that failed ("Write Error" reported); the file then keeps the
    /// content it had before the first run.
    bool Finish();
    /// Runs whose wavelength could not be written: their own write failed, or, for the last
    /// run, the final one.
    unsigned int GetWriteFailures() const { return m_nWriteFailures; }

private:
    CString m_strPath;
    std::optional<CTextFile> m_file;  // from the first Prepare to Finish
    unsigned int m_nWriteFailures = 0;
    bool m_bLastFailed = false;   // the last prepared run's write failed
    bool m_bWarnedShort = false;  // the note on a file of fewer than five lines was given
};
