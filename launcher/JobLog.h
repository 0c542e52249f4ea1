// The job log: one tab-separated line per try, in the columns of GNU parallel's --joblog,
// written and flushed as each try ends; and read back to resume. Knows nothing of processes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

/// One line of the job log.
struct JOBLOGLINE {
    long long nSeq = 0;        // the run's position in the list, from 1
    std::string strHost;       // where it ran
    long long nStartMs = 0;    // start, Unix time in milliseconds
    long long nRuntimeMs = 0;  // how long the try took, in milliseconds
    long long nExitval = 0;    // exit code; -1 when it could not start
    int nSignal = 0;           // the signal that ended it, else 0
    std::string strCommand;    // the command line
};

class CJobLog {
public:
    CJobLog() = default;
    ~CJobLog();
    CJobLog(const CJobLog&) = delete;
    CJobLog& operator=(const CJobLog&) = delete;

    /// The header line, without its line end.
    static const char* Header();

    /// Opens strPath for writing: afresh (the header is written) or, with bAppend, after what
    /// it holds (a missing or empty file gets the header; a last line cut short is ended
    /// first). A file that exists, is not empty and does not begin with the header is no job
    /// log and is left as it is. False with *pstrError (one line, no path) on failure.
    bool Open(const std::string& strPath, bool bAppend, std::string* pstrError);
    /// Writes one line and flushes it. False with *pstrError on failure.
    bool Write(const JOBLOGLINE& line, std::string* pstrError);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }

    /// Reads every line of strPath after the header into *pLines, in file order. A missing file
    /// reads as empty. Lines that cannot be read are left out and described in *pProblems
    /// ("line <n>: <what>"). False with *pstrError when the file exists but cannot be read or
    /// is no job log.
    static bool Read(const std::string& strPath, std::vector<JOBLOGLINE>* pLines,
                     std::vector<std::string>* pProblems, std::string* pstrError);

private:
    std::FILE* m_pFile = nullptr;
};
