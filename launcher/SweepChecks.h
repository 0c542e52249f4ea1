// What a sweep of named parameters needs before anything is touched, checked once its names are
// known: the fixed solver a wavelength, every placeholder of the command and of --collect-file
// a parameter, every --line a line of the solver input file.
#pragma once

#include <string>

#include "RunSettings.h"
#include "SweepPlan.h"

/// True at once for the wavelength list's sweep. Otherwise also tells *pPlan which parameters
/// the command line shows (for the job log's Command). False, said on standard error, when one
/// of the needs is not met; strControlFile is the control file's path, read only with
/// bUseControlFile and a --line.
bool CheckNamedSweep(const RUNSETTINGS& settings, const std::string& strControlFile,
                     bool bUseControlFile, CSweepPlan* pPlan);
