// The launcher's two ways to speak: a line on standard output (results and failures) and a note
// on standard error (about files and where runs go), which never mix. A status line drawn in
// place on the terminal is cleared before either, so that neither lands in the middle of it.
#pragma once

#include <string>

class CProgress;

/// Writes the line and a line end on standard output; flushed unless bFlush is false (the next
/// flushed line, or the program's end, flushes it).
void SayOnStdout(const std::string& strLine, bool bFlush = true);
/// Writes "runmultiproc: <path>: <text>" and a line end on standard error, at once.
void NoteOnStderr(const std::string& strPath, const std::string& strText);
/// "runmultiproc: <text>" on its own line, for a note that concerns no file.
void NoteOnStderr(const std::string& strText);

/// The status line that is cleared before each line; null for none. The caller keeps it alive
/// until it sets another.
void SetStatusLine(CProgress* pProgress);
