// Test helper (Windows): the platform layer's interrupts in a process of their own, and a
// sender that raises console control events for it.
//
//   interrupt_probe wait <n> [linger]
//       Catches interrupts, writes "ready", then after each interrupt "count <c> signal <s>".
//       After the n-th it releases them; without "linger" it exits with 128 + the first
//       signal, with "linger" it writes "released" and waits for the next Ctrl-C to end it
//       (the system's default handler). Exit 3: the handle or count was wrong before any
//       interrupt; 4: an awaited interrupt never came (after a minute).
//
//   interrupt_probe send <events>
//       Meant to run in a console of its own. Starts "wait" there in a new process group
//       (which starts it with Ctrl-C ignored), then raises the events one at a time, each
//       once the probe has counted the one before: C for Ctrl-C, B for Ctrl-Break; events
//       after a '/' are raised once the probe has released interrupts. Writes everything the
//       probe wrote on its standard output and exits with the probe's exit code; exit 90
//       (after a line "cannot send ...") when the system refused to raise an event.
//
//   interrupt_probe launch <n> <prefix> <command line>
//       Meant to run in a console of its own too. Starts the command line there in a new
//       process group, waits until n files whose names start with the prefix are in the
//       current directory, raises one Ctrl-C for it, and then passes on what it wrote and
//       exits with its exit code (90 as for send).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/UnderWine.h"
#include "ErrorText.h"
#include "Interrupt.h"
#include "Kernel.h"

namespace {

constexpr DWORD kGiveUpMs = 60000;  // far beyond any delivery, even with both cores busy
constexpr int kBadStart = 3;
constexpr int kNoInterrupt = 4;
constexpr int kCannotSend = 90;

void Say(const std::string& strLine) {
    std::fputs((strLine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int Wait(int nWanted, bool bLinger) {
    if (PlatformInterruptHandle() != nullptr) {
        Say("bad start: a handle before interrupts are caught");
        return kBadStart;
    }
    if (!PlatformCatchInterrupts()) {
        Say("bad start: cannot catch interrupts: " + PlatformErrorText(GetLastError()));
        return kBadStart;
    }
    const HANDLE hInterrupt = static_cast<HANDLE>(PlatformInterruptHandle());
    int nSignal = -1;
    if (hInterrupt == nullptr || WaitForSingleObject(hInterrupt, 0) != WAIT_TIMEOUT ||
        PlatformInterruptCount(&nSignal) != 0 || nSignal != 0) {
        Say("bad start: no handle, a signalled one, or a count before any interrupt");
        return kBadStart;
    }
    Say("ready");

    int nCount = 0;
    while (nCount < nWanted) {
        if (WaitForSingleObject(hInterrupt, kGiveUpMs) != WAIT_OBJECT_0) {
            Say("no interrupt came");
            return kNoInterrupt;
        }
        PlatformResetInterruptHandle();
        const int nNow = PlatformInterruptCount(&nSignal);
        if (nNow == nCount) continue;
        nCount = nNow;
        Say("count " + std::to_string(nCount) + " signal " + std::to_string(nSignal));
    }
    PlatformReleaseInterrupts();
    if (!bLinger) return 128 + nSignal;
    Say("released");
    Sleep(kGiveUpMs);
    Say("no interrupt came");
    return kNoInterrupt;
}

// The sender is on the probe's console too, and a Ctrl-C reaches every process there.
BOOL WINAPI Swallow(DWORD) { return TRUE; }

using testsupport::UnderWine;

// The probe's standard output, read as it comes.
class CProbeOutput {
public:
    explicit CProbeOutput(HANDLE hPipe) : m_hPipe(hPipe) {}

    /// Reads until a whole line that starts with strStart has come after the lines already
    /// passed; false at the end of the output.
    bool AwaitLine(const std::string& strStart) {
        for (;;) {
            std::string::size_type nEnd;
            while ((nEnd = m_strText.find('\n', m_nPassed)) != std::string::npos) {
                const std::string strLine = m_strText.substr(m_nPassed, nEnd - m_nPassed);
                m_nPassed = nEnd + 1;
                if (strLine.compare(0, strStart.size(), strStart) == 0) return true;
            }
            if (!ReadMore()) return false;
        }
    }
    void ReadAll() {
        while (ReadMore()) {
        }
    }
    void Add(const std::string& strLine) { m_strText += strLine + "\n"; }
    const std::string& Text() const { return m_strText; }

private:
    bool ReadMore() {
        char achBuffer[256];
        DWORD nRead = 0;
        if (!ReadFile(m_hPipe, achBuffer, sizeof achBuffer, &nRead, nullptr) || nRead == 0)
            return false;
        m_strText.append(achBuffer, nRead);
        return true;
    }

    HANDLE m_hPipe;
    std::string m_strText;
    std::string::size_type m_nPassed = 0;
};

bool Raise(char chEvent, DWORD dwProbe) {
    if (chEvent == 'B') return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, dwProbe) != FALSE;
    // Windows raises a Ctrl-C only for every process of the console (group 0), whatever
    // group is named; Wine raises it only for the named group, group 0 being the sender's.
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, UnderWine() ? dwProbe : 0) != FALSE;
}

// Started in a new process group on this console, its standard output and error into one
// pipe; null when it cannot be.
HANDLE StartInGroup(std::string strCommand, PROCESS_INFORMATION* pInfo) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) return nullptr;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hWrite;
    startup.hStdError = hWrite;
    const BOOL bStarted =
        CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &startup, pInfo);
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return nullptr;
    }
    return hRead;
}

size_t MarksNamed(const std::string& strPrefix) {
    WIN32_FIND_DATAA found{};
    const HANDLE hFind = FindFirstFileA((strPrefix + "*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE) return 0;
    size_t nCount = 0;
    do {
        ++nCount;
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
    return nCount;
}

// After the events: passes on what the target wrote and returns its exit code, or, when the
// system refused an event, ends it and says so.
int PassOn(CProbeOutput& output, const PROCESS_INFORMATION& info, bool bSent) {
    if (!bSent) {
        output.Add("cannot send the events: " + PlatformErrorText(GetLastError()));
        TerminateProcess(info.hProcess, kCannotSend);
    }
    output.ReadAll();
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD dwExit = 0;
    GetExitCodeProcess(info.hProcess, &dwExit);
    std::fputs(output.Text().c_str(), stdout);
    std::fflush(stdout);
    return bSent ? static_cast<int>(dwExit) : kCannotSend;
}

// One Ctrl-C for the command once n marks are there; see the usage above.
int Launch(size_t nMarks, const std::string& strPrefix, const std::string& strCommand) {
    if (!SetConsoleCtrlHandler(Swallow, TRUE)) return kCannotSend;
    PROCESS_INFORMATION info{};
    const HANDLE hRead = StartInGroup(strCommand, &info);
    if (hRead == nullptr) return kCannotSend;
    const DWORD dwStart = GetTickCount();
    while (MarksNamed(strPrefix) < nMarks && GetTickCount() - dwStart < kGiveUpMs) Sleep(10);
    CProbeOutput output(hRead);
    return PassOn(output, info, Raise('C', info.dwProcessId));
}

int Send(const std::string& strEvents) {
    const std::string::size_type nSlash = strEvents.find('/');
    const std::string strCaught = strEvents.substr(0, nSlash);
    const std::string strAfter = nSlash == std::string::npos ? "" : strEvents.substr(nSlash + 1);
    if (!SetConsoleCtrlHandler(Swallow, TRUE)) return kCannotSend;

    char szExe[MAX_PATH];
    const DWORD nLength = GetModuleFileNameA(nullptr, szExe, MAX_PATH);
    if (nLength == 0 || nLength == MAX_PATH) return kCannotSend;
    std::string strCommand = "\"" + std::string(szExe) + "\" wait " +
                             std::to_string(strCaught.size()) +
                             (nSlash == std::string::npos ? "" : " linger");
    PROCESS_INFORMATION info{};
    const HANDLE hRead = StartInGroup(strCommand, &info);
    if (hRead == nullptr) return kCannotSend;

    CProbeOutput output(hRead);
    bool bSent = true;
    if (output.AwaitLine("ready")) {
        for (std::string::size_type i = 0; bSent && i < strCaught.size(); ++i) {
            bSent = Raise(strCaught[i], info.dwProcessId);
            if (bSent && !output.AwaitLine("count " + std::to_string(i + 1) + " ")) break;
        }
        if (bSent && !strAfter.empty() && output.AwaitLine("released")) {
            for (char chEvent : strAfter) bSent = bSent && Raise(chEvent, info.dwProcessId);
        }
    }
    return PassOn(output, info, bSent);
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in LF alone, whether written by the probe or passed on by the sender.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string strRole = argc > 1 ? argv[1] : "";
    if (strRole == "wait" && argc > 2)
        return Wait(std::atoi(argv[2]), argc > 3 && std::string(argv[3]) == "linger");
    if (strRole == "send" && argc > 2) return Send(argv[2]);
    if (strRole == "launch" && argc > 4) {
        // The command line as it came, after the first four fields.
        std::string strCommand;
        for (int i = 4; i < argc; ++i) strCommand += std::string(i > 4 ? " " : "") + argv[i];
        return Launch(static_cast<size_t>(std::atoi(argv[2])), argv[3], strCommand);
    }
    std::fputs(
        "usage: interrupt_probe wait <n> [linger] | send <events> | launch <n> <prefix> "
        "<command>\n",
        stderr);
    return 2;
}
