// Stand-in for the solver programs velmor_tarsin.exe and velmor_dubrak.exe (the same source
// is built under both names), for demos and tests of the launcher.
//
// Usage:  velmor_tarsin.exe <wavelength> <mode> <index>     e.g. "0.500000 0 -3"
//
// It reads "velmor.ctr" in the current directory: the first non-blank line holds, in single
// quotes, the path of the solver input file (relative to the current directory). Of that
// file it takes the fifth non-blank line, leading blanks and tabs and a trailing CR dropped.
// It then sleeps for its run time and writes "result_<wavelength>_<index>.txt" (the second
// and fourth command-line fields) atomically, holding one "key: value" line each:
//     cmdline: <all arguments, program included, joined by single blanks>
//     program: <file name of the program, without directory>
//     input_line5: <the fifth line, or nothing when it could not be read>
//     start_ns: <steady clock at start, ns>      end_ns: <steady clock at end, ns>
//               (the start is when the system created the process; on Linux it is
//               rounded down to a clock tick, 1/sysconf(_SC_CLK_TCK) s)
//     pid: <process id>
//     nice: <niceness on POSIX, priority class on Windows>
//     console_processes: <processes attached to its console; Windows only>
//     processor_group: <the processor group its first thread runs in; Windows only>
//     slurm_step: <job>.<step>, slurm_node: <node>   (inside a Slurm job step only)
//     open_files_limit: <the soft limit of open files>   (POSIX only)
//     sigxfsz: default or ignored, as the run found it    (POSIX only)
// and prints one progress line on standard output.
//
// Environment:
//     VELMOR_STANDIN_MS          run time in milliseconds (default 200)
//     VELMOR_STANDIN_MS_MAX      when above VELMOR_STANDIN_MS, the run time is drawn between
//                                the two instead, seeded by the process id (for soak tests)
//     VELMOR_STANDIN_EXIT        exit code (default 0)
//     VELMOR_STANDIN_QUIET       when set, no progress line on standard output
//     VELMOR_STANDIN_SIGNAL      when set to a signal number, the run ends by that signal after
//                                writing its result (no core file); on Windows it ends as a
//                                crash does, with the status 0xC0000005 as its exit code
//     VELMOR_STANDIN_RESULT_DIR  directory for the result file (default: current directory)
//     VELMOR_STANDIN_RESULT_NAME the result file's name instead, the same for every run (as
//                                solvers with fixed output names have it)
//     VELMOR_STANDIN_APPEND      when set to a file name, the run appends a line naming its
//                                wavelength to that file of its current directory first (a
//                                solver that writes into one of its inputs)
//     VELMOR_STANDIN_MARK_START  when set, "started_<wavelength>_<index>.pid" in the result
//                                directory holds the process id as soon as the run starts,
//                                its plan (VELMOR_STANDIN_PLAN) already in force
//     VELMOR_STANDIN_GATE        when set to a path, the run waits (after marking its start)
//                                until a file of that path exists, then sleeps its run time;
//                                tests use it to hold many runs at once
//     VELMOR_STANDIN_ERR_LINE    when set, one line on standard error too
//     VELMOR_STANDIN_CHILD       when set, the run starts a child of its own (the same program
//                                with "--child") that sleeps that many milliseconds and
//                                writes its process id into "child_<wavelength>.pid" in the
//                                result directory
//     VELMOR_STANDIN_STDIN       when set, the run reads its standard input to its end first
//                                and records the bytes read as "stdin_bytes: <n>"
//     VELMOR_STANDIN_ALLOC_MB    before its sleep, the run allocates that many MiB and writes
//                                a byte into each 4 KiB of it, and holds it to its end: its
//                                peak resident memory is at least that much
//     VELMOR_STANDIN_SPIN_MS     before its sleep (and after that allocation), the run keeps a
//                                processor busy until its own CPU time (user and system) has
//                                reached that many milliseconds, however long that takes on
//                                a loaded machine
//     VELMOR_STANDIN_PLAN        what single wavelengths do instead, for sweeps in which runs
//                                differ: rules "<wavelength>=<key>:<n>[,<key>:<n>...]" joined
//                                by ';', the wavelength as on the command line, keys ms, exit,
//                                signal, once (exit with n on the wavelength's first try
//                                only, which leaves "once_<wavelength>" in the result
//                                directory) and noterm (with 1, SIGTERM is ignored on POSIX),
//                                e.g. "0.500000=exit:3;0.600000=once:1,ms:10"
//
// Several copies run at once, so it takes no lock on any file and only reads with streams.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#endif

namespace fs = std::filesystem;

namespace {

long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifndef _WIN32
long long ClockNanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// When the kernel created this process, in clock ticks since boot (field 22 of
// /proc/self/stat); -1 when it cannot be read.
long long CreationTicks() {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    // The program name in field 2 may hold blanks and parentheses: count from its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return -1;
    char* end = nullptr;
    const long long ticks = std::strtoll(field.c_str(), &end, 10);
    return *end == '\0' ? ticks : -1;
}
#endif

// When the process was started, on the steady clock. Not when main began: on a busy
// machine a new process waits for its first time slice, each run for a different time.
long long StartNanoseconds() {
    const long long nowNs = SteadyNanoseconds();
#ifdef _WIN32
    // The loader takes tens of milliseconds before main, and their number varies (under Wine
    // most); the system's creation time tells when the starter really started us.
    FILETIME ftCreation, ftExit, ftKernel, ftUser, ftNow;
    if (GetProcessTimes(GetCurrentProcess(), &ftCreation, &ftExit, &ftKernel, &ftUser)) {
        GetSystemTimePreciseAsFileTime(&ftNow);
        auto ticks = [](const FILETIME& ft) {
            return static_cast<long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
        };
        const long long sinceCreationNs = (ticks(ftNow) - ticks(ftCreation)) * 100;
        if (sinceCreationNs >= 0) return nowNs - sinceCreationNs;
    }
#else
    // The kernel stamps a process in the starter's fork, on the boot clock, and shows the
    // stamp rounded down to whole clock ticks.
    const long long ticks = CreationTicks();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticks >= 0 && ticksPerSecond > 0) {
        // The boot clock is the steady one (CLOCK_MONOTONIC) plus the time spent suspended.
        // The steady reading is bracketed by two boot readings; a bracket stretched by a
        // preemption would skew the offset, so the narrowest of a few is kept.
        long long offsetNs = 0, bracketNs = -1;
        for (int i = 0; i < 100 && (bracketNs < 0 || bracketNs > 10'000); ++i) {
            const long long bootBefore = ClockNanoseconds(CLOCK_BOOTTIME);
            const long long steady = SteadyNanoseconds();
            const long long bootAfter = ClockNanoseconds(CLOCK_BOOTTIME);
            if (bracketNs < 0 || bootAfter - bootBefore < bracketNs) {
                bracketNs = bootAfter - bootBefore;
                offsetNs = steady - (bootBefore + bracketNs / 2);
            }
        }
        return ticks * (1'000'000'000 / ticksPerSecond) + offsetNs;
    }
#endif
    return nowNs;
}

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    return *end == '\0' ? number : fallback;
}

std::string StripLeadingBlanks(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// The n-th (1-based) non-blank line of a file, without leading blanks and a trailing CR.
bool NonBlankLine(const fs::path& path, int n, std::string& result) {
    // Only a regular file: a FIFO without a writer would hang the run.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A UTF-8 byte-order mark before the first line is no text, as for the launcher.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        line = StripLeadingBlanks(line);
        if (line.empty()) continue;
        if (--n == 0) {
            result = line;
            return true;
        }
    }
    return false;
}

// Fifth non-blank line of the solver input file named in velmor.ctr; empty when unreadable.
std::string InputLine5() {
    std::string control;
    if (!NonBlankLine("velmor.ctr", 1, control)) {
        std::cerr << "stand-in solver: no path in velmor.ctr\n";
        return "";
    }
    size_t close = control.find('\'', 1);
    if (control[0] != '\'' || close == std::string::npos) {
        std::cerr << "stand-in solver: velmor.ctr does not start with a quoted path\n";
        return "";
    }
    std::string line;
    if (!NonBlankLine(control.substr(1, close - 1), 5, line))
        std::cerr << "stand-in solver: no fifth line in " << control.substr(1, close - 1) << "\n";
    return line;
}

long Niceness() {
#ifdef _WIN32
    return static_cast<long>(GetPriorityClass(GetCurrentProcess()));
#else
    return getpriority(PRIO_PROCESS, 0);
#endif
}

#ifdef _WIN32
// 1 when the solver has a console of its own, more when it shares its starter's, 0 for none.
long ConsoleProcesses() {
    DWORD adwIds[8];
    return static_cast<long>(GetConsoleProcessList(adwIds, 8));
}
#endif

// Ends the process as a crash would, without a core file or a debugger in the way.
[[noreturn]] void EndBySignal(int signalNumber) {
#ifdef _WIN32
    (void)signalNumber;
    TerminateProcess(GetCurrentProcess(), 0xC0000005u);  // an access violation's status
#else
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
#endif
    std::abort();
}

long ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// A field of the command line as part of a file name: nothing that leaves the directory.
std::string FileNamePart(std::string field) {
    for (char& c : field)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return field;
}

// What the plan says for one wavelength; a field stays as it is when the plan is silent.
struct Behaviour {
    long runMs;
    int exitCode;
    long endSignal;
    long onceExitCode = 0;
    bool ignoreTerm = false;
};

void ApplyPlan(const std::string& wavelength, Behaviour& behaviour) {
    const char* plan = std::getenv("VELMOR_STANDIN_PLAN");
    if (plan == nullptr) return;
    std::istringstream rules(plan);
    std::string rule;
    while (std::getline(rules, rule, ';')) {
        const size_t equals = rule.find('=');
        if (equals == std::string::npos || rule.substr(0, equals) != wavelength) continue;
        std::istringstream settings(rule.substr(equals + 1));
        std::string setting;
        while (std::getline(settings, setting, ',')) {
            const size_t colon = setting.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = setting.substr(0, colon);
            const long value = std::strtol(setting.c_str() + colon + 1, nullptr, 10);
            if (key == "ms") behaviour.runMs = value;
            if (key == "exit") behaviour.exitCode = static_cast<int>(value);
            if (key == "signal") behaviour.endSignal = value;
            if (key == "once") behaviour.onceExitCode = value;
            if (key == "noterm") behaviour.ignoreTerm = value != 0;
        }
    }
}

// True the first time it is asked for this wavelength in dir: the marker it leaves says so.
bool FirstTry(const fs::path& dir, const std::string& wavelength) {
    const fs::path marker = dir / ("once_" + FileNamePart(wavelength));
    std::error_code error;
    if (fs::exists(marker, error)) return false;
    std::ofstream(marker, std::ios::binary).put('\n');
    return true;
}

fs::path ResultDir() {
    const char* resultDir = std::getenv("VELMOR_STANDIN_RESULT_DIR");
    return resultDir != nullptr && *resultDir != '\0' ? fs::path(resultDir) : fs::path(".");
}

// Writes text into dir/name so that a reader never sees half of it.
bool WriteAtomically(const fs::path& dir, const std::string& name, const std::string& text) {
    const fs::path temporary = dir / ("." + name + "." + std::to_string(ProcessId()) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code error;
    fs::rename(temporary, dir / name, error);
    if (error) fs::remove(temporary, error);
    return !error;
}

// The child a run starts with VELMOR_STANDIN_CHILD: another copy of this program, given
// "--child <ms> <pid file>", in the run's process group (POSIX) or job (Windows).
bool StartChild(const std::string& ms, const fs::path& pidFile) {
#ifdef _WIN32
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    std::string command =
        std::string("\"") + self + "\" --child " + ms + " \"" + pidFile.string() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string pidPath = pidFile.string();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--child", ms.c_str(), pidPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid > 0;
#endif
}

// The child's life: its pid into the file, then sleep.
int RunChild(const std::string& ms, const fs::path& pidFile) {
    if (!WriteAtomically(pidFile.parent_path().empty() ? fs::path(".") : pidFile.parent_path(),
                         pidFile.filename().string(), std::to_string(ProcessId()) + "\n"))
        return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms.c_str(), nullptr, 10)));
    return 0;
}

// Holds n MiB in memory, every page of it written, so that the system has to back all of it;
// nothing for 0. False when the memory cannot be had.
bool HoldTouchedMemory(long n, std::unique_ptr<char[]>& memory) {
    if (n <= 0) return true;
    if (static_cast<unsigned long long>(n) > (std::numeric_limits<std::size_t>::max() >> 20))
        return false;
    const std::size_t size = static_cast<std::size_t>(n) << 20;
    memory.reset(new (std::nothrow) char[size]);
    if (!memory) return false;
    // Through a volatile pointer: the bytes are never read, and the writes must not be dropped.
    volatile char* bytes = memory.get();
    for (std::size_t offset = 0; offset < size; offset += 4096) bytes[offset] = 1;
    return true;
}

// The CPU time this process has used so far (user and system), in milliseconds; -1 when the
// system does not tell.
long long OwnCpuMilliseconds() {
#ifdef _WIN32
    FILETIME ftCreation, ftExit, ftKernel, ftUser;
    if (!GetProcessTimes(GetCurrentProcess(), &ftCreation, &ftExit, &ftKernel, &ftUser)) return -1;
    auto ticks = [](const FILETIME& ft) {
        return static_cast<long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    };
    return (ticks(ftKernel) + ticks(ftUser)) / 10'000;  // in 100 ns units
#else
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return -1;
    return static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1'000'000;
#endif
}

// Busy until this process has used ms of CPU time. CPU time, not the clock's: on a loaded
// machine the loop takes longer, and the run still has used what it was asked to.
bool SpinFor(long ms) {
    volatile unsigned long long counter = 0;
    for (;;) {
        const long long used = OwnCpuMilliseconds();
        if (used < 0) return false;
        if (used >= ms) return true;
        for (int i = 0; i < 100'000; ++i) counter = counter + 1;
    }
}

// Reads standard input to its end; the number of bytes read.
long long DrainStandardInput() {
    long long total = 0;
    char buffer[4096];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0)
        total += std::cin.gcount();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const long long startNs = StartNanoseconds();
    if (argc == 4 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3]);
    const std::string program = fs::path(argv[0]).filename().string();
    if (argc < 4) {
        std::cerr << "usage: " << program << " <wavelength> <mode> <index>\n";
        return 2;
    }
    std::string cmdline = argv[0];
    for (int i = 1; i < argc; ++i) cmdline += std::string(" ") + argv[i];
    const fs::path dir = ResultDir();
    // The plan is in force before the start is marked: a test that interrupts a run as soon as
    // it has started must find SIGTERM already ignored where the plan says so.
    long runMs = EnvNumber("VELMOR_STANDIN_MS", 200);
    const long maxRunMs = EnvNumber("VELMOR_STANDIN_MS_MAX", runMs);
    if (maxRunMs > runMs) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(ProcessId()));
        runMs = std::uniform_int_distribution<long>(runMs, maxRunMs)(random);
    }
    Behaviour behaviour{runMs, static_cast<int>(EnvNumber("VELMOR_STANDIN_EXIT", 0)),
                        EnvNumber("VELMOR_STANDIN_SIGNAL", 0)};
    ApplyPlan(argv[1], behaviour);
    runMs = behaviour.runMs;
#ifndef _WIN32
    if (behaviour.ignoreTerm) std::signal(SIGTERM, SIG_IGN);
#endif
    if (std::getenv("VELMOR_STANDIN_MARK_START") != nullptr)
        WriteAtomically(dir,
                        "started_" + FileNamePart(argv[1]) + "_" + FileNamePart(argv[3]) + ".pid",
                        std::to_string(ProcessId()) + "\n");
    if (const char* gate = std::getenv("VELMOR_STANDIN_GATE")) {
        std::error_code error;
        while (!fs::exists(gate, error)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (const char* childMs = std::getenv("VELMOR_STANDIN_CHILD")) {
        if (!StartChild(childMs, dir / ("child_" + FileNamePart(argv[1]) + ".pid"))) {
            std::cerr << program << ": cannot start a child\n";
            return 3;
        }
    }
    const long long stdinBytes =
        std::getenv("VELMOR_STANDIN_STDIN") != nullptr ? DrainStandardInput() : -1;
    if (std::getenv("VELMOR_STANDIN_ERR_LINE") != nullptr)
        std::cerr << program << ": wavelength " << argv[1] << " (job " << argv[3]
                  << ") on standard error" << std::endl;
    const std::string line5 = InputLine5();
    if (const char* appendTo = std::getenv("VELMOR_STANDIN_APPEND")) {
        std::ofstream out(appendTo, std::ios::app);
        out << "written by the run of " << argv[1] << "\n";
        if (!out.flush()) {
            std::cerr << program << ": cannot append to " << appendTo << "\n";
            return 3;
        }
    }

    // Held to the end of main, past the sleep and the result.
    std::unique_ptr<char[]> heldMemory;
    const long allocMb = EnvNumber("VELMOR_STANDIN_ALLOC_MB", 0);
    if (!HoldTouchedMemory(allocMb, heldMemory)) {
        std::cerr << program << ": cannot allocate " << allocMb << " MiB\n";
        return 3;
    }
    const long spinMs = EnvNumber("VELMOR_STANDIN_SPIN_MS", 0);
    if (spinMs > 0 && !SpinFor(spinMs)) {
        std::cerr << program << ": cannot read its own CPU time\n";
        return 3;
    }

    int exitCode = behaviour.exitCode;
    if (runMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(runMs));

    std::ostringstream content;
    content << "cmdline: " << cmdline << "\n"
            << "program: " << program << "\n"
            << "input_line5: " << line5 << "\n"
            << "start_ns: " << startNs << "\n"
            << "end_ns: " << SteadyNanoseconds() << "\n"
            << "pid: " << ProcessId() << "\n"
            << "nice: " << Niceness() << "\n";
#ifdef _WIN32
    content << "console_processes: " << ConsoleProcesses() << "\n";
    GROUP_AFFINITY affinity{};
    if (GetThreadGroupAffinity(GetCurrentThread(), &affinity))
        content << "processor_group: " << affinity.Group << "\n";
#endif
    if (stdinBytes >= 0) content << "stdin_bytes: " << stdinBytes << "\n";
#ifndef _WIN32
    // What the starter passed on: a launcher that raised its own limits gives them back.
    rlimit openFiles{};
    if (getrlimit(RLIMIT_NOFILE, &openFiles) == 0)
        content << "open_files_limit: "
                << (openFiles.rlim_cur == RLIM_INFINITY ? std::string("unlimited")
                                                        : std::to_string(openFiles.rlim_cur))
                << "\n";
    struct sigaction fileSize {};
    if (sigaction(SIGXFSZ, nullptr, &fileSize) == 0)
        content << "sigxfsz: " << (fileSize.sa_handler == SIG_IGN ? "ignored" : "default") << "\n";
#endif
    // Inside a Slurm job step: which step, and on which node.
    const char* slurmJob = std::getenv("SLURM_JOB_ID");
    const char* slurmStep = std::getenv("SLURM_STEP_ID");
    const char* slurmNode = std::getenv("SLURMD_NODENAME");
    if (slurmJob != nullptr && slurmStep != nullptr)
        content << "slurm_step: " << slurmJob << "." << slurmStep << "\n";
    if (slurmNode != nullptr) content << "slurm_node: " << slurmNode << "\n";

    const char* fixedName = std::getenv("VELMOR_STANDIN_RESULT_NAME");
    const std::string name = fixedName != nullptr ? std::string(fixedName)
                                                  : "result_" + FileNamePart(argv[1]) + "_" +
                                                        FileNamePart(argv[3]) + ".txt";
    if (!WriteAtomically(dir, name, content.str())) {
        std::cerr << program << ": cannot write " << (dir / name).string() << "\n";
        return 3;
    }
    if (std::getenv("VELMOR_STANDIN_QUIET") == nullptr)
        std::cout << program << ": wavelength " << argv[1] << " (job " << argv[3] << ") done in "
                  << runMs << " ms" << std::endl;
    if (behaviour.onceExitCode != 0 && FirstTry(dir, argv[1])) exitCode = behaviour.onceExitCode;
    if (behaviour.endSignal > 0) EndBySignal(static_cast<int>(behaviour.endSignal));
    return exitCode;
}
