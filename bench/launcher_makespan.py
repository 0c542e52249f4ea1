#!/usr/bin/env python3
"""Makespan of a sweep of N solver runs of T seconds each on P processors: runmultiproc
against the ideal and against xargs -P and GNU parallel doing the same sweep.

Called by launcher-makespan.sh, which finds the programs; see there for the usage.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

DELAY = 0.050  # the launcher's pause before every start, in seconds


def ideal_makespan(n, t, p, delay):
    """Lower bound: P slots, each job T long, starts at least `delay` apart, the first
    start at `delay`. Job k can start no earlier than `delay` after job k-1 and no
    earlier than the end of job k-P, whose slot it takes."""
    starts = []
    for k in range(n):
        s = delay if k == 0 else starts[-1] + delay
        if k >= p:
            s = max(s, starts[k - p] + t)
        starts.append(s)
    return max(s + t for s in starts) if starts else 0.0


def pause_first_makespan(n, t, p, delay):
    """The schedule of a launcher that, once a slot is free, pauses `delay` and then
    starts the next job (as runmultiproc does): each refill pays the pause after the end."""
    free = [0.0] * p  # when each slot frees
    clock = 0.0       # the launcher's own time line: its pauses are sequential
    ends = []
    for _ in range(n):
        slot = min(range(p), key=lambda i: free[i])
        clock = max(clock, free[slot]) + delay
        free[slot] = clock + t
        ends.append(clock + t)
    return max(ends) if ends else 0.0


def make_case(directory, n):
    """A case folder: N wavelengths, the control file and a solver input file."""
    os.makedirs(directory)
    wavelengths = [0.4 + 0.5 * i / max(n - 1, 1) for i in range(n)]
    with open(os.path.join(directory, "wavelengths.txt"), "w") as f:
        f.write("%d\n" % n)
        f.write("\n".join("%.6f" % w for w in wavelengths) + "\n")
    with open(os.path.join(directory, "velmor.ctr"), "w") as f:
        f.write("'bench.inp'\n")
    with open(os.path.join(directory, "bench.inp"), "w") as f:
        f.write("// benchmark case\n'bench'\n1\n0.05\n0.5  // wavelength\n1.333\n")
    # The same command lines as runmultiproc's, in its start order (the last entry first).
    return ["%f 0 %d" % (w, i - n) for i, w in reversed(list(enumerate(wavelengths)))]


def own_cpu_seconds(pid):
    """User + system time of the process itself (its children excluded), read from /proc
    while it is an unreaped zombie: in nanoseconds from schedstat, or in clock ticks from
    stat where that is missing."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def measure(command, cwd, stdin_path=None):
    """Runs command in cwd; returns (wall seconds, own CPU seconds, exit code)."""
    stdin = open(stdin_path) if stdin_path else subprocess.DEVNULL
    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL)
    # Wait for the end without reaping, so that its CPU time can still be read.
    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - start
    cpu = own_cpu_seconds(proc.pid)
    code = proc.wait()
    if stdin_path:
        stdin.close()
    return wall, cpu, code


def count_results(directory):
    return sum(1 for name in os.listdir(directory) if name.startswith("result_"))


def failure_note(code, done, n):
    """What follows a sweep's figures: nothing, or why its figures do not count."""
    if code == 0 and done == n:
        return ""
    return "   FAILED: exit %d, %d of %d results" % (code, done, n)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", "-n", type=int, default=40)
    parser.add_argument("--seconds", "-t", type=float, default=1.0)
    parser.add_argument("--procs", "-p", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--repeat", "-r", type=int, default=1)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir", required=True)
    parser.add_argument("--no-parallel", action="store_true", help="GNU parallel is missing")
    args = parser.parse_args()
    n, t, p = args.jobs, args.seconds, args.procs

    os.environ["PATH"] = args.solver_dir + os.pathsep + os.environ["PATH"]
    os.environ["VELMOR_STANDIN_MS"] = str(int(round(t * 1000)))
    os.environ.pop("VELMOR_STANDIN_EXIT", None)
    os.environ.pop("VELMOR_STANDIN_RESULT_DIR", None)

    ideal = ideal_makespan(n, t, p, DELAY)
    pause_first = pause_first_makespan(n, t, p, DELAY)
    print("N = %d jobs, T = %.3f s, P = %d, starts >= %.0f ms apart" % (n, t, p, DELAY * 1000))
    print("ideal makespan (lower bound):               %8.3f s" % ideal)
    print("pause-after-free-slot schedule (by design): %8.3f s  (%+.2f%% over the ideal)"
          % (pause_first, 100 * (pause_first / ideal - 1)))
    print()

    tools = [
        ("runmultiproc", lambda d, jobs: ([args.launcher], None)),
        ("xargs -P", lambda d, jobs: (
            ["xargs", "-P", str(p), "-L", "1", "sh", "-c",
             'sleep %.3f; exec velmor_tarsin.exe "$@"' % DELAY, "sh"], jobs)),
    ]
    if not args.no_parallel:
        tools.append(("parallel --delay", lambda d, jobs: (
            ["parallel", "--will-cite", "-j", str(p), "--delay", "%.3f" % DELAY,
             "--colsep", " ", "velmor_tarsin.exe", "{1}", "{2}", "{3}", "::::", jobs], None)))

    print("%-18s %9s %9s %11s %11s %8s" % ("tool", "makespan", "vs ideal", "vs design",
                                           "own CPU", "CPU/wall"))
    failed = False
    root = tempfile.mkdtemp(prefix="launcher-makespan-")
    try:
        for name, build in tools:
            for run in range(args.repeat):
                case = os.path.join(root, "%s-%d" % (name.split()[0], run))
                lines = make_case(case, n)
                jobs = os.path.join(root, "jobs-%s-%d.txt" % (name.split()[0], run))
                with open(jobs, "w") as f:
                    f.write("\n".join(lines) + "\n")
                command, stdin_path = build(case, jobs)
                wall, cpu, code = measure(command, case, stdin_path)
                done = count_results(case)
                note = failure_note(code, done, n)
                print("%-18s %8.3fs %+8.2f%% %+10.2f%% %10.3fs %7.3f%%%s"
                      % (name, wall, 100 * (wall / ideal - 1), 100 * (wall / pause_first - 1),
                         cpu, 100 * cpu / wall, note))
                failed |= bool(note)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
