// Finding a program as execvp does (internal to the POSIX layer).
#pragma once

#include <string>
#include <vector>

/// The paths to try for program, in order: program itself when it holds a '/', else each
/// directory of PATH (the system's default path when PATH is unset; an empty entry is the
/// current directory).
std::vector<std::string> ProgramCandidates(const std::string& program);

/// The first candidate that is an executable regular file, as an absolute path, in
/// *pstrPath; returns 0, or the errno execvp would give (ENOENT, or EACCES when only files
/// that may not be run were found).
int ResolveProgram(const std::vector<std::string>& candidates, std::string* pstrPath);
