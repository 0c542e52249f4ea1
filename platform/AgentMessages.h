// The messages between a launcher and its agents on the nodes of an allocation (internal to
// the POSIX layer): one line each, a verb and its fields, every field percent-encoded so that
// no field ever holds a blank, a line end or a byte that could be mistaken for either. Pure
// functions: the agent and the launcher's side of the connection both speak through them, and
// a fuzz target reads what a broken peer could send.
//
// A line is `VERB` then ` FIELD` for each field, then "\n". In a field every byte below 0x21,
// 0x7F and above, '%' and '~' is written as %XX (two upper-case hex digits); an empty field is
// written as "~". Numbers are plain decimal (a '-' first where the field may be negative; CPU
// seconds as %.6f). Anything else is a malformed line: too few or too many fields, an unknown
// verb, a bad escape, a number out of range or with junk, a line longer than
// AGENT_MAX_LINE_BYTES.
#pragma once

#include <cstddef>
#include <string>

/// Longest line either side reads, its "\n" included; an output chunk stays well below it.
constexpr std::size_t AGENT_MAX_LINE_BYTES = 1u << 20;
/// Most bytes of a solver's output that one OUTPUT message carries (before encoding).
constexpr std::size_t AGENT_MAX_OUTPUT_CHUNK = 64u * 1024u;

enum AGENTVERB {
    // launcher -> agent
    AGENT_START,  // "start ID FLAGS DIR OUT ERR CMDLINE"
    AGENT_TERM,   // "term ID": ask the run to end (SIGTERM to its group)
    AGENT_KILL,   // "kill ID": end it for good (SIGKILL to its group)
    // agent -> launcher
    AGENT_HELLO,   // "hello NODE PID": the agent is up on NODE
    AGENT_ENDED,   // "ended ID HASEXIT EXITCODE ERROR SIGNAL STARTMS ENDMS PEAKKB CPU"
    AGENT_OUTPUT,  // "output ID STREAM DATA": bytes the run wrote (STREAM 1 or 2)
    AGENT_BEAT,    // "beat": the agent is alive
};

/// One message; only the fields of its verb are meaningful, the others keep their defaults.
struct AGENTMESSAGE {
    AGENTVERB eVerb = AGENT_BEAT;
    unsigned long long nId = 0;  // START, TERM, KILL, ENDED, OUTPUT: the launcher's run id
    // START
    unsigned long dwFlags = 0;  // the creation flags of PlatformStartRun (32 bits)
    std::string strDirectory;   // the run's current directory; empty: the agent's
    std::string strOutput;      // the file its standard output is appended to; empty: relayed
    std::string strError;       // the same for standard error
    std::string strCmdLine;     // the command line, as PlatformStartRun takes it
    // HELLO
    std::string strNode;  // the node's name as the allocation names it
    long long nPid = 0;   // the agent's process id (>= 1)
    // ENDED
    bool bExitCode = false;        // HASEXIT: 0 or 1
    unsigned long dwExitCode = 0;  // 32 bits
    unsigned long dwError = 0;     // why there is no exit code (32 bits)
    int nSignal = 0;               // 0..255
    long long nStartUnixMs = 0;    // >= 0
    long long nEndUnixMs = 0;      // >= 0
    long long nPeakMemoryKb = -1;  // >= -1
    double fCpuSeconds = -1.0;     // >= -1, finite
    // OUTPUT
    int nStream = 1;      // 1 or 2
    std::string strData;  // at most AGENT_MAX_OUTPUT_CHUNK bytes, any bytes (NUL included)
};

/// The message as one line, "\n" included.
std::string FormatAgentMessage(const AGENTMESSAGE& message);

/// Reads one line without its "\n" (a "\r" before it is not removed: it is malformed). False
/// with *pstrProblem (a short phrase naming what is wrong, at most ~80 bytes, printable ASCII
/// only, never the line's raw bytes) when the line is malformed; *pMessage is then unspecified.
bool ParseAgentMessage(const std::string& strLine, AGENTMESSAGE* pMessage,
                       std::string* pstrProblem);

/// Cuts a byte stream into lines, as it arrives in pieces of any size.
class CAgentLineReader {
public:
    enum NEXT { LINE, NEED_MORE, TOO_LONG };
    /// Adds bytes that came in.
    void Feed(const char* pData, std::size_t nSize);
    /// LINE with the next complete line in *pstrLine (without "\n"); NEED_MORE when no complete
    /// line is held; TOO_LONG once a line has grown past AGENT_MAX_LINE_BYTES without its end:
    /// the stream is then beyond use, and every later call says TOO_LONG again. Memory held
    /// never exceeds about AGENT_MAX_LINE_BYTES plus the last piece fed.
    NEXT Next(std::string* pstrLine);

private:
    std::string m_strBuffer;
    std::size_t m_nStart = 0;    // where the next line begins in m_strBuffer
    std::size_t m_nScanned = 0;  // bytes from m_nStart known to hold no line end
    bool m_bTooLong = false;
};
