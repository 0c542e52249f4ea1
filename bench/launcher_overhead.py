#!/usr/bin/env python3
"""The launcher's own CPU time per run, beside xargs -P and GNU parallel starting the same
runs: N runs of a solver that does nothing (`true` under the solver's name), all processors
busy, the launcher's input-file rewrite included. Called by launcher-overhead.sh.

Own CPU is the process's own time on a processor, its children excluded: read while it is an
unreaped zombie, from /proc/<pid>/schedstat (nanoseconds) with the user/system split from
/proc/<pid>/stat (clock ticks).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from launcher_makespan import failure_note, make_case


def own_cpu(pid):
    """(seconds on a processor, user seconds, system seconds) of the process itself."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    user, system = int(fields[11]) / ticks, int(fields[12]) / ticks
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            total = int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        total = user + system
    return total, user, system


def measure(command, cwd, stdin_path=None):
    """Runs command in cwd; returns (own CPU, user, system, exit code)."""
    stdin = open(stdin_path) if stdin_path else subprocess.DEVNULL
    proc = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL)
    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    total, user, system = own_cpu(proc.pid)
    code = proc.wait()
    if stdin_path:
        stdin.close()
    return total, user, system, code


def filesystem_of(path):
    try:
        return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", "-n", type=int, default=400)
    parser.add_argument("--repeat", "-r", type=int, default=3)
    parser.add_argument("--procs", "-p", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--dir", default=None, help="where the sweeps run (default: $TMPDIR)")
    parser.add_argument("--no-parallel", action="store_true", help="GNU parallel is missing")
    args = parser.parse_args()
    n, p = args.runs, args.procs

    root = tempfile.mkdtemp(prefix="launcher-overhead-", dir=args.dir)
    solvers = os.path.join(root, "solvers")
    os.makedirs(solvers)
    os.symlink(shutil.which("true"), os.path.join(solvers, "velmor_tarsin.exe"))
    os.environ["PATH"] = solvers + os.pathsep + os.environ["PATH"]

    tools = [
        ("runmultiproc", lambda jobs: ([args.launcher], None)),
        ("xargs -P %d" % p, lambda jobs: (
            ["xargs", "-P", str(p), "-L", "1", "velmor_tarsin.exe"], jobs)),
    ]
    if not args.no_parallel:
        tools.append(("parallel -j %d" % p, lambda jobs: (
            ["parallel", "--will-cite", "-j", str(p), "--colsep", " ", "velmor_tarsin.exe",
             "{1}", "{2}", "{3}", "::::", jobs], None)))

    print("%d runs of a solver that does nothing, %d at once, in %s (%s), median of %d"
          % (n, p, root, filesystem_of(root), args.repeat))
    print("%-16s %14s %10s %10s" % ("tool", "own CPU / run", "user", "system"))
    failed = False
    results = {}
    try:
        for name, build in tools:
            samples = []
            for run in range(args.repeat):
                case = os.path.join(root, "%s-%d" % (name.split()[0], run))
                lines = make_case(case, n)
                jobs = os.path.join(root, "jobs-%s-%d.txt" % (name.split()[0], run))
                with open(jobs, "w") as f:
                    f.write("\n".join(lines) + "\n")
                command, stdin_path = build(jobs)
                total, user, system, code = measure(command, case, stdin_path)
                note = failure_note(code, n, n)
                if note:
                    print("%-16s%s" % (name, note))
                    failed = True
                samples.append((total, user, system))
                shutil.rmtree(case)
            total = statistics.median(s[0] for s in samples)
            user = statistics.median(s[1] for s in samples)
            system = statistics.median(s[2] for s in samples)
            results[name] = total
            print("%-16s %11.3f ms %8.3f ms %8.3f ms"
                  % (name, 1000 * total / n, 1000 * user / n, 1000 * system / n))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    mine = results["runmultiproc"]
    for name, total in results.items():
        if name != "runmultiproc" and total > 0:
            print("runmultiproc / %s: %.2f" % (name, mine / total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
