// The solver input file while the runs are prepared.
//
// One CTextFile holds the file from the first run to the last, so that its lock is held through
// the preparation and no one cooperating reads a content in between. Each run's content is
// staged (written beside the file, not flushed, not renamed): a rename, and worse a flush, per
// run would cost the first start more than all else together. The one write-back at the end
// puts the last content in place durably: on the disk, the file goes from its old content to
// the final one, whole at every instant.
#include "SolverInput.h"

#include <cstdio>

#include "Console.h"

namespace {

// Read-write text mode without sharing: no one else touches the file while we hold it.
constexpr unsigned int kParameterFileMode = CFile::modeReadWrite | CFile::typeText;
}  // namespace

void NoteControlNamesNoInput(const std::string& strControlFile) {
    NoteOnStderr(strControlFile,
                 "its first line names no solver input file in single quotes; "
                 "no wavelength is written");
}

void NoteInputTooShort(const std::string& strInputFile) {
    NoteOnStderr(strInputFile, "fewer than 5 lines; no wavelength is written into it");
}

CSolverInput::CSolverInput(const CString& strPath) : m_strPath(strPath) {}

CSolverInput::~CSolverInput() { Finish(); }

bool CSolverInput::Prepare(double fWavelength) {
    return Prepare([fWavelength](CTextFile& file) {
        return file.SetValue(kSolverInputWavelengthLine, TF_REAL, &fWavelength) != 0;
    });
}

bool CSolverInput::Prepare(const std::function<bool(CTextFile&)>& write) {
    if (!m_file || !m_file->CanWriteBack()) {
        m_file.reset();  // its hold on the file goes before the file is opened again
        m_file.emplace(m_strPath, kParameterFileMode);
    }
    m_bLastFailed = false;
    // The lines that fit are written even when the wavelength's does not.
    if (!write(*m_file) && m_file->IsOpen() && !m_bWarnedShort) {
        NoteInputTooShort(m_strPath.GetString());
        m_bWarnedShort = true;
    }
    if (m_file->StageWriteBack()) return true;
    ++m_nWriteFailures;
    m_bLastFailed = true;
    return false;
}

bool CSolverInput::Finish() {
    if (!m_file) return true;
    const bool bWritten = m_file->WriteBack() != 0;
    m_file.reset();
    if (!bWritten && !m_bLastFailed) ++m_nWriteFailures;
    m_bLastFailed = false;
    // "Write Error" ends no line: what is said next starts a line of its own.
    if (m_nWriteFailures != 0) {
        SayOnStdout("");
    }
    return bWritten;
}
