// Notes for the user on standard error, which the messages on standard output never mix with.
#pragma once

#include <string>

/// Writes "runmultiproc: <path>: <text>" and a line end on standard error, at once.
void NoteOnStderr(const std::string& strPath, const std::string& strText);
/// "runmultiproc: <text>" on its own line, for a note that concerns no file.
void NoteOnStderr(const std::string& strText);
