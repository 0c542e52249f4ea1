// The command line: turns argv into a RUNSETTINGS record, and nothing else. One parser for
// both builds (getopt_long is not on Windows).
#pragma once

#include <string>

#include "RunSettings.h"

enum class OPTIONS_OUTCOME {
    Run,         // settings hold what to do
    Help,        // print UsageText() on standard output, exit 0
    Version,     // print VersionText() on standard output, exit 0
    UsageError,  // strMessage says what is wrong; exit 2, touching no file
};

struct OPTIONS_RESULT {
    OPTIONS_OUTCOME outcome = OPTIONS_OUTCOME::Run;
    RUNSETTINGS settings;
    std::string strMessage;  // one line, no line end, for UsageError
};

/// Parses argv[1..argc-1]. Long options take their value as "--opt VALUE" or "--opt=VALUE",
/// "-j" as "-j N" or "-jN".
OPTIONS_RESULT ParseOptions(int argc, const char* const* argv);

/// The usage text, ending with a line end.
const char* UsageText();

/// "runmultiproc <version>" and a line end.
std::string VersionText();
