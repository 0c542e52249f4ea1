// The launcher's side of the agents: their job steps, the connection to each, the runs as
// messages, and the nodes that are lost.
#include "SlurmAgents-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "AgentMessages.h"
#include "AgentRole-posix.h"
#include "ChildProcess-posix.h"
#include "CommandLine.h"
#include "Handle-posix.h"
#include "HandleTable-posix.h"
#include "Interrupt.h"
#include "Placement.h"
#include "ProgramSearch-posix.h"

namespace {

// How long a node's agent may take to say it is up: its step may wait for Slurm a while.
constexpr long long kHelloLimitMs = 60'000;
// How long the agents get to end once the sweep is over, before their steps are ended.
constexpr long long kFinishLimitMs = 10'000;

long long SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Fail(DWORD dwError) {
    SetLastError(dwError);
    return false;
}

// A node as the starter sees it.
struct AGENTNODE {
    enum STATE { UNUSED, IDLE, STARTING, UP, LOST };
    std::string strName;
    unsigned int nRoom = 0;   // solvers it holds at once
    unsigned int nSlots = 0;  // of the sweep's slots, those that go here
    STATE eState = IDLE;
    HANDLE hSrun = nullptr;  // srun's process handle, until the starter finishes
    int nToAgent = -1;       // srun's standard input (non-blocking); -1 once closed
    int nFromAgent = -1;     // srun's standard output (non-blocking); -1 once closed
    CAgentLineReader reader;
    std::string strOutgoing;  // what could not be written yet
    long long nHeardMs = 0;   // when the agent was last heard from (or its step started)
};

// A run given to an agent.
struct AGENTRUN {
    unsigned long long nId = 0;
    std::size_t nNode = 0;
    int nEventFd = -1;  // readable once the run's end is known
    bool bEnded = false;
    bool bLost = false;
    AGENTMESSAGE end;
};

// A short, printable form of what a peer sent, for a message of ours.
std::string Printable(const std::string& str) {
    std::string strShown;
    for (std::size_t i = 0; i < str.size() && i < 40; ++i)
        strShown += (str[i] < 0x20 || str[i] > 0x7e) ? '?' : str[i];
    return strShown;
}

// A write into a pipe whose reader is gone raises SIGPIPE, which would end the launcher: it is
// held back for the write and taken if it came, so that the write fails with EPIPE alone.
ssize_t WriteWithoutSigpipe(int fd, const char* pData, std::size_t nSize) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t nWritten = write(fd, pData, nSize);
    const int nError = errno;
    if (nWritten < 0 && nError == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = nError;
    return nWritten;
}

void Signal(int nEventFd) {
    const std::uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = write(nEventFd, &nOne, sizeof nOne);
}

class CAgentStarter : public CRunStarter {
public:
    void Reset(const SLURMALLOCATION& allocation, const std::string& strSrun,
               const std::string& strSelf) {
        Finish();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allocation = allocation;
        m_strSrun = strSrun;
        m_strSelf = strSelf;
        m_nodes.clear();
        for (const SLURMNODE& node : allocation.nodes) {
            m_nodes.emplace_back(std::make_unique<AGENTNODE>());
            m_nodes.back()->strName = node.strName;
            m_nodes.back()->nRoom = std::max(1u, node.nCpus / allocation.nCpusPerSolver);
        }
        m_bStarted = false;
        m_bStopping = false;
    }

    unsigned int Processors() override { return MostRunsAtOnce(); }
    unsigned int MostRunsAtOnce() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_allocation.nSlots;
    }
    bool StartsInTwoSteps() override { return false; }

    std::vector<unsigned int> Places(unsigned int nSlots) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The slots go where there is most room, so that -j shares them out by the nodes'
        // size; a node given none gets no agent.
        std::vector<PLACE> places;
        for (const auto& pNode : m_nodes) places.push_back(PLACE{pNode->nRoom, 0});
        for (unsigned int i = 0; i < nSlots && !places.empty(); ++i)
            ++places[static_cast<std::size_t>(ChoosePlace(places))].nRunning;
        std::vector<unsigned int> slots;
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            m_nodes[i]->nSlots = places[i].nRunning;
            m_nodes[i]->eState = places[i].nRunning != 0 ? AGENTNODE::IDLE : AGENTNODE::UNUSED;
            slots.push_back(places[i].nRunning);
        }
        // The agents start now, side by side, so that each is up by its node's first start.
        if (!m_bStarted) StartAgents();
        return slots;
    }

    bool PlaceLost(unsigned int nPlace) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (nPlace >= m_nodes.size()) return true;
        const AGENTNODE::STATE eState = m_nodes[nPlace]->eState;
        return eState == AGENTNODE::LOST || eState == AGENTNODE::UNUSED;
    }

    bool StartRun(char* pszCmdLine, bool, unsigned long dwFlags, const char* pszDirectory,
                  unsigned int nPlace, STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo,
                  bool* pbHeld) override {
        *pbHeld = false;
        try {
            return Start(pszCmdLine, dwFlags, pszDirectory, nPlace, pStartupInfo, pInfo);
        } catch (const std::bad_alloc&) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    }

    HANDLE RunReadyHandle(const PROCESS_INFORMATION*) override { return nullptr; }
    bool ReleaseRun(PROCESS_INFORMATION*) override { return true; }

    bool RequestRunEnd(const PROCESS_INFORMATION* pInfo) override {
        return Tell(pInfo, AGENT_TERM);
    }
    bool TerminateRun(const PROCESS_INFORMATION* pInfo) override { return Tell(pInfo, AGENT_KILL); }

    bool RunHasEnded(const PROCESS_INFORMATION* pInfo) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_runs.find(pInfo->hProcess);
        return it != m_runs.end() && (it->second.bEnded || it->second.bLost);
    }

    RUNRESULT RunResult(const PROCESS_INFORMATION* pInfo) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        RUNRESULT result;
        const auto it = m_runs.find(pInfo->hProcess);
        if (it == m_runs.end()) {
            result.dwError = ERROR_INVALID_HANDLE;
            return result;
        }
        const AGENTRUN& run = it->second;
        result.strNode = m_nodes[run.nNode]->strName;
        if (!run.bEnded) {
            result.dwError = PLATFORM_ERROR_PLACE_LOST;
            result.bPlaceLost = true;
            return result;
        }
        result.bExitCode = run.end.bExitCode;
        result.dwExitCode = run.end.dwExitCode;
        result.dwError = run.end.dwError;
        result.nSignal = run.end.nSignal;
        result.nPeakMemoryKb = run.end.nPeakMemoryKb;
        result.fCpuSeconds = run.end.fCpuSeconds;
        result.nRuntimeMs = run.end.nEndUnixMs - run.end.nStartUnixMs;
        return result;
    }

    void CloseRun(PROCESS_INFORMATION* pInfo) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_runs.find(pInfo->hProcess);
        if (it != m_runs.end()) {
            m_ids.erase(it->second.nId);
            delete UnregisterHandle(it->first);
            close(it->second.nEventFd);
            m_runs.erase(it);
        }
        *pInfo = PROCESS_INFORMATION{};
    }

    void Finish() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_bStarted) return;
        // Each agent ends once its input does; what is still running then is killed there.
        m_bStopping = true;
        for (auto& pNode : m_nodes) CloseFd(&pNode->nToAgent);
        Wake();
        const long long nGiveUpMs = SteadyMs() + kFinishLimitMs;
        while (AnyAgentRunning() && SteadyMs() < nGiveUpMs)
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        for (auto& pNode : m_nodes)
            if (pNode->eState == AGENTNODE::STARTING || pNode->eState == AGENTNODE::UP)
                SignalChild(pNode->hSrun, SIGTERM);
        m_bQuit = true;
        Wake();
        lock.unlock();
        m_thread.join();
        lock.lock();
        for (auto& pNode : m_nodes) {
            CloseFd(&pNode->nFromAgent);
            if (pNode->hSrun != nullptr) CloseHandle(pNode->hSrun);
            pNode->hSrun = nullptr;
        }
        CloseFd(&m_anWake[0]);
        CloseFd(&m_anWake[1]);
        m_bStarted = false;
        m_bQuit = false;
    }

private:
    static void CloseFd(int* pnFd) {
        if (*pnFd >= 0) close(*pnFd);
        *pnFd = -1;
    }

    void Wake() {
        const char ch = 0;
        if (m_anWake[1] >= 0) {
            [[maybe_unused]] const ssize_t n = write(m_anWake[1], &ch, 1);
        }
    }

    bool AnyAgentRunning() const {
        for (const auto& pNode : m_nodes)
            if (pNode->eState == AGENTNODE::STARTING || pNode->eState == AGENTNODE::UP) return true;
        return false;
    }

    // Starts the agent of every node that has slots, each a step of its own; a node whose
    // step cannot be started is lost at once.
    void StartAgents() {
        m_bStarted = true;
        if (pipe2(m_anWake, O_CLOEXEC | O_NONBLOCK) < 0) m_anWake[0] = m_anWake[1] = -1;
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            AGENTNODE& node = *m_nodes[i];
            if (node.eState != AGENTNODE::IDLE) continue;
            std::string strWhy;
            if (!StartAgent(i, &strWhy)) Lose(node, strWhy);
        }
        m_thread = std::thread([this] { Serve(); });
    }

    bool StartAgent(std::size_t nNode, std::string* pstrWhy) {
        AGENTNODE& node = *m_nodes[nNode];
        const SLURMNODE& where = m_allocation.nodes[nNode];
        CHILDREQUEST request;
        // The agent's step holds every CPU the allocation has on its node, so that the solvers
        // it starts there run within it; -Q: no line while the step waits for them.
        request.args = {m_strSrun,
                        "--nodes=1",
                        "--ntasks=1",
                        "--exclusive",
                        "--cpus-per-task=" + std::to_string(std::max(1u, where.nCpus)),
                        "--nodelist=" + where.strName,
                        "--quiet",
                        "--job-name=runmultiproc-agent",
                        m_strSelf};
        request.candidates = {m_strSrun};
        request.variables = {std::string(kAgentNodeVariable) + "=" + where.strName};
        // Its own group: an interrupt at the terminal reaches the launcher alone, which passes
        // it on to the runs as messages.
        request.bNewGroup = true;
        int anIn[2], anOut[2];
        if (pipe2(anIn, O_CLOEXEC) < 0) {
            *pstrWhy = "cannot make a pipe for its agent";
            return false;
        }
        if (pipe2(anOut, O_CLOEXEC) < 0) {
            close(anIn[0]);
            close(anIn[1]);
            *pstrWhy = "cannot make a pipe for its agent";
            return false;
        }
        request.anStandard[0] = anIn[0];
        request.anStandard[1] = anOut[1];
        PROCESS_INFORMATION info{};
        const bool bStarted = StartChild(request, &info);
        close(anIn[0]);
        close(anOut[1]);
        if (!bStarted) {
            close(anIn[1]);
            close(anOut[0]);
            *pstrWhy = "cannot start srun for its agent";
            return false;
        }
        if (info.hThread != nullptr) CloseHandle(info.hThread);
        fcntl(anIn[1], F_SETFL, O_NONBLOCK);
        fcntl(anOut[0], F_SETFL, O_NONBLOCK);
        node.hSrun = info.hProcess;
        node.nToAgent = anIn[1];
        node.nFromAgent = anOut[0];
        node.eState = AGENTNODE::STARTING;
        node.nHeardMs = SteadyMs();
        return true;
    }

    // The node is lost for the rest of the sweep: its runs end as lost, its step goes.
    void Lose(AGENTNODE& node, const std::string& strWhy) {
        if (node.eState == AGENTNODE::LOST) return;
        const bool bQuietly = m_bStopping;
        node.eState = AGENTNODE::LOST;
        if (!bQuietly)
            std::fprintf(stderr, "runmultiproc: node %s lost: %s\n", node.strName.c_str(),
                         strWhy.c_str());
        if (node.hSrun != nullptr) SignalChild(node.hSrun, SIGTERM);
        CloseFd(&node.nToAgent);
        CloseFd(&node.nFromAgent);
        node.strOutgoing.clear();
        for (auto& [hRun, run] : m_runs)
            if (&node == m_nodes[run.nNode].get() && !run.bEnded && !run.bLost) {
                run.bLost = true;
                Signal(run.nEventFd);
            }
        m_changed.notify_all();
    }

    // Writes what is waiting for the agent, as far as it goes without waiting.
    void Flush(AGENTNODE& node) {
        while (!node.strOutgoing.empty() && node.nToAgent >= 0) {
            const ssize_t n = WriteWithoutSigpipe(node.nToAgent, node.strOutgoing.data(),
                                                  node.strOutgoing.size());
            if (n > 0) {
                node.strOutgoing.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            Lose(node, "its agent's connection closed");
            return;
        }
    }

    void Send(AGENTNODE& node, const AGENTMESSAGE& message) {
        const bool bWaiting = !node.strOutgoing.empty();
        node.strOutgoing += FormatAgentMessage(message);
        if (bWaiting) return;  // the connection's thread writes it when it can
        Flush(node);
        if (!node.strOutgoing.empty()) Wake();
    }

    bool Tell(const PROCESS_INFORMATION* pInfo, AGENTVERB eVerb) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_runs.find(pInfo->hProcess);
        if (it == m_runs.end()) return Fail(ERROR_INVALID_HANDLE);
        AGENTRUN& run = it->second;
        // A run whose end is known needs nothing more.
        if (run.bEnded || run.bLost) return true;
        AGENTMESSAGE message;
        message.eVerb = eVerb;
        message.nId = run.nId;
        Send(*m_nodes[run.nNode], message);
        return true;
    }

    // The path under which the node opens the file behind a standard handle of the run, as
    // the shared file system names it; empty when the run writes where the launcher does.
    static bool StreamPath(const CHILDREQUEST& request, int nStream, std::string* pstrPath) {
        pstrPath->clear();
        const int fd = request.anStandard[nStream];
        if (fd < 0) return true;
        std::string strPath(4096, '\0');
        const std::string strLink = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(strLink.c_str(), &strPath[0], strPath.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= strPath.size() || strPath[0] != '/')
            return false;
        strPath.resize(static_cast<std::size_t>(n));
        *pstrPath = strPath;
        return true;
    }

    bool Start(char* pszCmdLine, unsigned long dwFlags, const char* pszDirectory,
               unsigned int nPlace, STARTUPINFOA* pStartupInfo, PROCESS_INFORMATION* pInfo) {
        const std::vector<std::string> args = SplitCommandLine(pszCmdLine);
        if (args.empty()) return Fail(ERROR_INVALID_PARAMETER);
        // A missing program is reported here, as it would be without Slurm; the node finds it
        // on the same PATH.
        std::string strResolved;
        if (const int nError = ResolveProgram(ProgramCandidates(args[0]), &strResolved))
            return Fail(static_cast<DWORD>(nError));
        // Where the run's output goes, as a run here would have it.
        CHILDREQUEST streams;
        streams.bNewGroup = true;
        DESCRIPTOR devNull;
        if (const DWORD dwError = SetChildStandardHandles(pStartupInfo, &streams, &devNull))
            return Fail(dwError);
        AGENTMESSAGE message;
        message.eVerb = AGENT_START;
        message.dwFlags = dwFlags;
        message.strCmdLine = pszCmdLine;
        if (pszDirectory != nullptr) message.strDirectory = pszDirectory;
        if (!StreamPath(streams, 1, &message.strOutput) ||
            !StreamPath(streams, 2, &message.strError))
            return Fail(static_cast<DWORD>(EBADF));

        std::unique_lock<std::mutex> lock(m_mutex);
        if (nPlace >= m_nodes.size()) return Fail(ERROR_INVALID_PARAMETER);
        if (!m_bStarted) StartAgents();
        AGENTNODE& node = *m_nodes[nPlace];
        // The first run of a node waits for its agent; an interrupt stops the wait.
        while (node.eState == AGENTNODE::STARTING) {
            if (PlatformInterruptCount(nullptr) != 0) return Fail(static_cast<DWORD>(EINTR));
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (node.eState != AGENTNODE::UP) return Fail(PLATFORM_ERROR_PLACE_LOST);

        AGENTRUN run;
        run.nId = ++m_nLastId;
        run.nNode = nPlace;
        run.nEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (run.nEventFd < 0) return Fail(static_cast<DWORD>(errno));
        std::unique_ptr<EventHandle> event(new EventHandle(run.nEventFd));
        HANDLE hRun = RegisterHandle(event.get());
        event.release();
        m_runs[hRun] = run;
        m_ids[run.nId] = hRun;
        message.nId = run.nId;
        Send(node, message);
        pInfo->hProcess = hRun;
        pInfo->hThread = nullptr;
        pInfo->dwProcessId = static_cast<DWORD>(run.nId);
        pInfo->dwThreadId = 0;
        return true;
    }

    // What an agent sent; false when it is not a message it may send now.
    bool Take(AGENTNODE& node, const AGENTMESSAGE& message) {
        if (node.eState == AGENTNODE::STARTING) {
            if (message.eVerb != AGENT_HELLO || message.strNode != node.strName) return false;
            node.eState = AGENTNODE::UP;
            m_changed.notify_all();
            return true;
        }
        switch (message.eVerb) {
            case AGENT_BEAT:
                return true;
            case AGENT_OUTPUT: {
                const int fd = message.nStream == 2 ? 2 : 1;
                std::size_t nDone = 0;
                while (nDone < message.strData.size()) {
                    const ssize_t n =
                        write(fd, message.strData.data() + nDone, message.strData.size() - nDone);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    nDone += static_cast<std::size_t>(n);
                }
                return true;
            }
            case AGENT_ENDED: {
                // Only the end of a run of this node that is still running counts; any other is
                // stale and ignored.
                const auto itId = m_ids.find(message.nId);
                if (itId == m_ids.end()) return true;
                AGENTRUN& run = m_runs[itId->second];
                if (m_nodes[run.nNode].get() != &node || run.bEnded || run.bLost) return true;
                run.end = message;
                if (run.end.nEndUnixMs < run.end.nStartUnixMs)
                    run.end.nEndUnixMs = run.end.nStartUnixMs;
                run.bEnded = true;
                Signal(run.nEventFd);
                return true;
            }
            default:
                return false;
        }
    }

    void ReadAgent(AGENTNODE& node) {
        char achBuffer[65536];
        for (;;) {
            const ssize_t n = read(node.nFromAgent, achBuffer, sizeof achBuffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                Lose(node, "its agent's connection closed");
                return;
            }
            node.nHeardMs = SteadyMs();
            node.reader.Feed(achBuffer, static_cast<std::size_t>(n));
            std::string strLine;
            for (;;) {
                const CAgentLineReader::NEXT eNext = node.reader.Next(&strLine);
                if (eNext == CAgentLineReader::NEED_MORE) break;
                AGENTMESSAGE message;
                std::string strProblem = "a line too long";
                if (eNext == CAgentLineReader::TOO_LONG ||
                    !ParseAgentMessage(strLine, &message, &strProblem)) {
                    Lose(node, "its agent sent what is not a message (" + strProblem + ")");
                    return;
                }
                if (!Take(node, message)) {
                    Lose(node, node.eState == AGENTNODE::STARTING && message.eVerb == AGENT_HELLO
                                   ? "its agent answered for node " + Printable(message.strNode)
                                   : "its agent sent a message out of turn");
                    return;
                }
            }
        }
    }

    // The connections' thread: reads every agent, writes what waits for them, and loses the
    // nodes whose agent ended or fell silent.
    void Serve() {
        const long long nSilenceMs = AgentSilenceLimitMs();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_bQuit) {
            std::vector<pollfd> fds = {{m_anWake[0], POLLIN, 0}};
            std::vector<std::pair<AGENTNODE*, int>> owners;  // per fd: node, 0 in 1 out 2 srun
            for (auto& pNode : m_nodes) {
                AGENTNODE& node = *pNode;
                if (node.eState != AGENTNODE::STARTING && node.eState != AGENTNODE::UP) continue;
                if (node.nFromAgent >= 0) {
                    fds.push_back({node.nFromAgent, POLLIN, 0});
                    owners.push_back({&node, 0});
                }
                if (node.nToAgent >= 0 && !node.strOutgoing.empty()) {
                    fds.push_back({node.nToAgent, POLLOUT, 0});
                    owners.push_back({&node, 1});
                }
                ProcessHandle* pSrun = FindProcessHandle(node.hSrun);
                if (pSrun != nullptr && pSrun->m_pidfd >= 0) {
                    fds.push_back({pSrun->m_pidfd, POLLIN, 0});
                    owners.push_back({&node, 2});
                }
            }
            lock.unlock();
            poll(fds.data(), fds.size(), 250);
            lock.lock();
            if (fds[0].revents != 0) {
                char ach[256];
                while (read(m_anWake[0], ach, sizeof ach) > 0) {
                }
            }
            for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
                AGENTNODE& node = *owners[i].first;
                if (fds[i + 1].revents == 0 || node.eState == AGENTNODE::LOST) continue;
                if (owners[i].second == 0) ReadAgent(node);
                if (owners[i].second == 1) Flush(node);
            }
            // A step that ended is noticed after what its agent said last was read.
            const long long nNow = SteadyMs();
            for (auto& pNode : m_nodes) {
                AGENTNODE& node = *pNode;
                if (node.eState != AGENTNODE::STARTING && node.eState != AGENTNODE::UP) continue;
                ProcessHandle* pSrun = FindProcessHandle(node.hSrun);
                if (pSrun != nullptr && ProcessHasEnded(*pSrun)) {
                    if (node.nFromAgent >= 0) ReadAgent(node);
                    Lose(node, "its agent's job step ended");
                } else if (node.eState == AGENTNODE::STARTING &&
                           nNow - node.nHeardMs > kHelloLimitMs) {
                    Lose(node, "its agent did not start within " +
                                   std::to_string(kHelloLimitMs / 1000) + " s");
                } else if (node.eState == AGENTNODE::UP && !m_bStopping &&
                           nNow - node.nHeardMs > nSilenceMs) {
                    Lose(node, "its agent was silent for " +
                                   std::to_string((nNow - node.nHeardMs) / 1000) + " s");
                }
            }
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;  // guards everything below but m_thread
    std::condition_variable m_changed;
    SLURMALLOCATION m_allocation;
    std::string m_strSrun, m_strSelf;
    std::vector<std::unique_ptr<AGENTNODE>> m_nodes;
    std::map<HANDLE, AGENTRUN> m_runs;
    std::map<unsigned long long, HANDLE> m_ids;
    unsigned long long m_nLastId = 0;
    bool m_bStarted = false;
    bool m_bStopping = false;
    bool m_bQuit = false;
    int m_anWake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace

long long AgentSilenceLimitMs() {
    const char* pszValue = std::getenv("RUNMULTIPROC_AGENT_SILENCE_MS");
    if (pszValue != nullptr) {
        char* pszEnd = nullptr;
        const long long nMs = std::strtoll(pszValue, &pszEnd, 10);
        if (pszEnd != pszValue && *pszEnd == '\0' && nMs > 0) return nMs;
    }
    return 30'000;
}

CRunStarter* SlurmAgentStarter(const SLURMALLOCATION& allocation, const std::string& strSrun,
                               const std::string& strSelf) {
    static CAgentStarter s_starter;
    s_starter.Reset(allocation, strSrun, strSelf);
    return &s_starter;
}
