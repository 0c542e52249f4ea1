// The agent's loop: the launcher's messages in, the runs started and watched with the local
// starter, their ends and their relayed output out.
#include "AgentRole-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AgentMessages.h"
#include "Handle-posix.h"
#include "HandleTable-posix.h"
#include "RunOutput.h"
#include "RunStarter-posix.h"
#include "SlurmStepRoles-posix.h"

namespace {

int g_anSignalPipe[2] = {-1, -1};  // the handler's way into the loop

void NoteSignal(int nSignal) {
    const int nSaved = errno;
    const unsigned char ch = static_cast<unsigned char>(nSignal);
    [[maybe_unused]] const ssize_t n = write(g_anSignalPipe[1], &ch, 1);
    errno = nSaved;
}

long long UnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long long SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One run the agent started.
struct AGENTTRY {
    PROCESS_INFORMATION info{};
    long long nStartUnixMs = 0;
    int anRelay[3] = {-1, -1, -1};  // read ends of relayed standard output (1) and error (2)
};

class CAgent {
public:
    explicit CAgent(std::string strNode) : m_strNode(std::move(strNode)) {}

    int Run() {
        if (pipe2(g_anSignalPipe, O_CLOEXEC | O_NONBLOCK) < 0) return 1;
        // Caught, not ignored: a caught signal is back at its default in every solver.
        struct sigaction action {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaction(nSignal, &action, nullptr);

        AGENTMESSAGE hello;
        hello.eVerb = AGENT_HELLO;
        hello.strNode = m_strNode;
        hello.nPid = getpid();
        if (!Send(hello)) return 1;
        long long nNextBeatMs = SteadyMs() + AGENT_BEAT_MS;
        bool bInputOpen = true;
        while (bInputOpen) {
            std::vector<pollfd> fds = {{0, POLLIN, 0}, {g_anSignalPipe[0], POLLIN, 0}};
            bool bLookEvery50Ms = false;
            for (auto& [nId, run] : m_runs) {
                ProcessHandle* pProcess = FindProcessHandle(run.info.hProcess);
                if (pProcess != nullptr && pProcess->m_pidfd >= 0)
                    fds.push_back({pProcess->m_pidfd, POLLIN, 0});
                else
                    bLookEvery50Ms = true;
                for (int nStream : {1, 2})
                    if (run.anRelay[nStream] >= 0) fds.push_back({run.anRelay[nStream], POLLIN, 0});
            }
            const long long nWaitMs = std::max(0LL, nNextBeatMs - SteadyMs());
            // A run without a pidfd (an old kernel) is looked at every 50 ms.
            const int nTimeout =
                static_cast<int>(bLookEvery50Ms ? std::min(nWaitMs, 50LL) : nWaitMs);
            if (poll(fds.data(), fds.size(), nTimeout) < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) TakeSignals();
            if (fds[0].revents != 0) bInputOpen = ReadLauncher();
            RelayOutput();
            if (!ReportEnds()) break;
            // Its step is ending: once what ran has been reported, the node goes with it.
            if (m_bEnding && m_runs.empty()) break;
            if (SteadyMs() >= nNextBeatMs) {
                AGENTMESSAGE beat;
                beat.eVerb = AGENT_BEAT;
                if (!Send(beat)) break;
                nNextBeatMs = SteadyMs() + AGENT_BEAT_MS;
            }
        }
        // The launcher is done with this node or gone: nothing it started may outlive it.
        for (auto& [nId, run] : m_runs) {
            LocalRunStarter().TerminateRun(&run.info);
            CloseRelay(run);
            LocalRunStarter().CloseRun(&run.info);
        }
        m_runs.clear();
        return 0;
    }

private:
    bool Send(const AGENTMESSAGE& message) {
        const std::string strLine = FormatAgentMessage(message);
        std::size_t nDone = 0;
        while (nDone < strLine.size()) {
            const ssize_t n = write(1, strLine.data() + nDone, strLine.size() - nDone);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            nDone += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The end of the step (scancel) or an interrupt reaches the solvers as a request to end;
    // their ends are reported as any other. Nothing starts here after it: Slurm's grace before
    // it kills the step is for ending what runs, not for new runs.
    void TakeSignals() {
        unsigned char ach[64];
        bool bEnd = false;
        ssize_t n;
        while ((n = read(g_anSignalPipe[0], ach, sizeof ach)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (ach[i] != SIGPIPE) bEnd = true;
        if (!bEnd) return;
        m_bEnding = true;
        for (auto& [nId, run] : m_runs) LocalRunStarter().RequestRunEnd(&run.info);
    }

    // False once the launcher's messages end (or cannot be understood).
    bool ReadLauncher() {
        char achBuffer[65536];
        const ssize_t n = read(0, achBuffer, sizeof achBuffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;
        m_reader.Feed(achBuffer, static_cast<std::size_t>(n));
        std::string strLine;
        for (;;) {
            const CAgentLineReader::NEXT eNext = m_reader.Next(&strLine);
            if (eNext == CAgentLineReader::NEED_MORE) return true;
            AGENTMESSAGE message;
            std::string strProblem = "a line too long";
            if (eNext == CAgentLineReader::TOO_LONG ||
                !ParseAgentMessage(strLine, &message, &strProblem) || !Act(message)) {
                std::fprintf(stderr, "runmultiproc: agent on %s: the launcher's message: %s\n",
                             m_strNode.c_str(), strProblem.c_str());
                return false;
            }
        }
    }

    bool Act(const AGENTMESSAGE& message) {
        switch (message.eVerb) {
            case AGENT_START:
                // Not started once the step is ending: the launcher takes it as lost with the
                // node, and it runs elsewhere.
                if (!m_bEnding) Start(message);
                return true;
            case AGENT_TERM:
            case AGENT_KILL: {
                const auto it = m_runs.find(message.nId);
                // A run that has ended already has nothing left to end.
                if (it == m_runs.end()) return true;
                if (message.eVerb == AGENT_TERM)
                    LocalRunStarter().RequestRunEnd(&it->second.info);
                else
                    LocalRunStarter().TerminateRun(&it->second.info);
                return true;
            }
            default:
                return false;
        }
    }

    // A standard handle for the run: the file of that name appended to (the launcher made it),
    // or a pipe whose other end the agent relays; null for input from the null device.
    static HANDLE OpenStream(const std::string& strPath, int* pnRelay) {
        int fd = -1;
        if (strPath.empty()) {
            int an[2];
            if (pipe2(an, O_CLOEXEC) < 0) return nullptr;
            fcntl(an[0], F_SETFL, O_NONBLOCK);
            *pnRelay = an[0];
            fd = an[1];
        } else {
            fd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) return nullptr;
        }
        return RegisterHandle(new FileHandle(fd));
    }

    void Start(const AGENTMESSAGE& message) {
        AGENTTRY run;
        run.nStartUnixMs = UnixMs();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = PlatformOpenNullInput();
        startup.hStdOutput = OpenStream(message.strOutput, &run.anRelay[1]);
        startup.hStdError = OpenStream(message.strError, &run.anRelay[2]);
        bool bStarted = false;
        DWORD dwError = 0;
        if (startup.hStdInput != nullptr && startup.hStdOutput != nullptr &&
            startup.hStdError != nullptr) {
            std::string strCmdLine = message.strCmdLine;
            bool bHeld = false;
            bStarted = LocalRunStarter().StartRun(
                &strCmdLine[0], true, message.dwFlags,
                message.strDirectory.empty() ? nullptr : message.strDirectory.c_str(), 0, &startup,
                &run.info, &bHeld);
        }
        dwError = bStarted ? 0 : GetLastError();
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
            if (h != nullptr) CloseHandle(h);
        if (bStarted) {
            m_runs[message.nId] = run;
            return;
        }
        CloseRelay(run);
        AGENTMESSAGE ended;
        ended.eVerb = AGENT_ENDED;
        ended.nId = message.nId;
        ended.dwError = dwError != 0 ? dwError : static_cast<DWORD>(EINVAL);
        ended.nStartUnixMs = ended.nEndUnixMs = run.nStartUnixMs;
        Send(ended);
    }

    static void CloseRelay(AGENTTRY& run) {
        for (int& fd : run.anRelay)
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
    }

    // Passes on what the runs wrote; true while it could.
    bool RelayRun(unsigned long long nId, AGENTTRY& run) {
        static char s_achBuffer[AGENT_MAX_OUTPUT_CHUNK];
        for (int nStream : {1, 2}) {
            while (run.anRelay[nStream] >= 0) {
                const ssize_t n = read(run.anRelay[nStream], s_achBuffer, sizeof s_achBuffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;  // nothing more for now
                if (n == 0) {
                    close(run.anRelay[nStream]);
                    run.anRelay[nStream] = -1;
                    break;
                }
                AGENTMESSAGE output;
                output.eVerb = AGENT_OUTPUT;
                output.nId = nId;
                output.nStream = nStream;
                output.strData.assign(s_achBuffer, static_cast<std::size_t>(n));
                if (!Send(output)) return false;
            }
        }
        return true;
    }

    void RelayOutput() {
        for (auto& [nId, run] : m_runs) RelayRun(nId, run);
    }

    // Reports each run that has ended, after what it wrote; false once the launcher is gone.
    bool ReportEnds() {
        for (auto it = m_runs.begin(); it != m_runs.end();) {
            AGENTTRY& run = it->second;
            ProcessHandle* pProcess = FindProcessHandle(run.info.hProcess);
            if (pProcess != nullptr && !ProcessHasEnded(*pProcess)) {
                ++it;
                continue;
            }
            if (!RelayRun(it->first, run)) return false;
            const RUNRESULT result = LocalRunStarter().RunResult(&run.info);
            AGENTMESSAGE ended;
            ended.eVerb = AGENT_ENDED;
            ended.nId = it->first;
            ended.bExitCode = result.bExitCode;
            ended.dwExitCode = result.dwExitCode;
            ended.dwError = result.dwError;
            ended.nSignal = result.nSignal;
            ended.nStartUnixMs = run.nStartUnixMs;
            ended.nEndUnixMs = std::max(UnixMs(), run.nStartUnixMs);
            ended.nPeakMemoryKb = result.nPeakMemoryKb;
            ended.fCpuSeconds = result.fCpuSeconds;
            CloseRelay(run);
            LocalRunStarter().CloseRun(&run.info);
            it = m_runs.erase(it);
            if (!Send(ended)) return false;
        }
        return true;
    }

    std::string m_strNode;
    CAgentLineReader m_reader;
    std::map<unsigned long long, AGENTTRY> m_runs;
    bool m_bEnding = false;  // a signal said that the step ends
};

}  // namespace

bool ActAsAgent(int* pnExitCode) {
    const char* pszNode = std::getenv(kAgentNodeVariable);
    if (pszNode == nullptr || *pszNode == '\0' || !IsSlurmStepTask()) return false;
    const std::string strNode = pszNode;
    // The solvers are not agents, whatever they are.
    unsetenv(kAgentNodeVariable);
    *pnExitCode = CAgent(strNode).Run();
    return true;
}
