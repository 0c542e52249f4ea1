// A run's command line.
#include "RunCommand.h"

#include <cstdio>

#include "CommandLineText.h"

PLACEHOLDERVALUES RunPlaceholders(int nIndex, int nCount, double flWvl, const std::string& strDir) {
    PLACEHOLDERVALUES values;
    // As the command line prints it.
    char szValue[400];
    std::snprintf(szValue, sizeof szValue, "%f", flWvl);
    values.strValue = szValue;
    values.nIndex = static_cast<long long>(nIndex) - nCount;
    values.nSeq = static_cast<unsigned int>(nIndex) + 1;
    values.strDir = strDir;
    return values;
}

RUNCOMMAND SolverCommand(const std::string& strSolver, const PLACEHOLDERVALUES& values) {
    return RUNCOMMAND{strSolver,
                      strSolver + " " + values.strValue + " 0 " + std::to_string(values.nIndex)};
}

RUNCOMMAND UserCommand(const std::vector<std::string>& command, const PLACEHOLDERVALUES& values) {
    std::vector<std::string> args;
    args.reserve(command.size());
    for (const std::string& strArg : command) args.push_back(ExpandPlaceholders(strArg, values));
    RUNCOMMAND run;
    run.strProgram = args.empty() ? std::string() : args[0];
    // A program name that the placeholders gave a double quote cannot be run as such; its
    // start then fails and says so.
    if (!BuildCommandLine(args, &run.strCmdLine)) run.strCmdLine = run.strProgram;
    return run;
}
