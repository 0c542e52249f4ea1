// The command line of a run: the fixed solver's, or the command after "--" with the run's
// placeholders replaced.
#pragma once

#include <string>
#include <vector>

#include "Placeholders.h"

/// What the placeholders of run nIndex (from 0) of nCount, with wavelength flWvl, stand for;
/// strDir is its folder (empty: none).
PLACEHOLDERVALUES RunPlaceholders(int nIndex, int nCount, double flWvl, const std::string& strDir);

struct RUNCOMMAND {
    std::string strProgram;  // the program's name as given, also the window title
    std::string strCmdLine;  // the whole command line, as run and as the job log holds it
};

/// The fixed solver strSolver's command line for the value: "<solver> <value> 0 <index>".
RUNCOMMAND SolverCommand(const std::string& strSolver, const PLACEHOLDERVALUES& values);

/// The command with every placeholder of the program and of each argument replaced, quoted so
/// that the program reads back exactly these arguments. The command has passed
/// CheckPlaceholders and QuoteProgram (Options).
RUNCOMMAND UserCommand(const std::vector<std::string>& command, const PLACEHOLDERVALUES& values);
