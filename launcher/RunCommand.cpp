// A run's command line.
#include "RunCommand.h"

#include "CommandLineText.h"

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
