// What the user asked for on the command line: a plain record that the run sequence reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct RUNSETTINGS {
    unsigned int nJobs = 0;      // most solvers at once; 0: the processor count
    std::string strJobLog;       // path of the job log; empty: no log
    bool bResume = false;        // skip runs that the log holds
    bool bResumeFailed = false;  // skip runs whose last line in the log succeeded
    unsigned int nRetries = 0;   // further tries of a run that failed
    double fTimeout = 0.0;       // seconds a try may run; 0: no limit
    bool bSecondSolver = false;  // velmor_dubrak.exe instead of velmor_tarsin.exe
    bool bHidden = false;        // hidden windows; on POSIX standard streams to /dev/null
    bool bDryRun = false;        // print the command lines in start order and stop
    std::string strOutputDir;    // each run's output into <dir>/<Seq>.out and .err; empty: none
    bool bProgress = false;      // a status line on standard error
    bool bLocal = false;         // run the solvers on this machine wherever they would go else
    bool bStepsPerRun = false;   // in an allocation, each run a job step instead of an agent's
    std::string strRunDirs;      // each run works in a folder of its own under it; empty: none
    bool bCopyInputs = false;    // the sweep folder's files copied into each run's, not linked
    std::vector<std::string> templates;  // files copied into each run's folder, placeholders
                                         // replaced
    std::vector<std::string> command;    // the program and its arguments after "--"; empty: the
                                         // fixed solver
    // Several parameters per run: a table file or a grid in place of the wavelength list.
    std::string strSweepFile;       // --sweep: a tab- or comma-separated table; empty: none
    std::vector<std::string> grid;  // --grid NAME=VALUES, in the order given
    bool bZip = false;              // the grid's lists paired instead of combined
    std::vector<std::pair<int, std::string>> lines;  // --line N=NAME: the stored line (from 0)
                                                     // of the input file's copy, the name
    // The results table.
    std::string strResults;                 // --results: its path; empty: none
    bool bCollect = false;                  // --collect: the last line, split on blanks
    std::string strCollectRegex;            // --collect-regex: the groups of its last match
    std::string strCollectFile;             // --collect-file: read instead of standard output
    std::vector<std::string> collectNames;  // --collect-names: the collected columns' names
};
