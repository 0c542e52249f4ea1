#!/usr/bin/env python3
"""The launcher's own CPU time per run, beside xargs -P and GNU parallel starting the same
runs: N runs of a solver that does nothing (`true` under the solver's name), all processors
busy, the launcher's input-file rewrite included. Called by launcher-overhead.sh.

Own CPU is the process's own time on a processor, user and system, its children excluded
(launcher_makespan.own_cpu_seconds). What a tool costs with nothing to run (its start, loading,
reading its input) is taken off, so that the figure is the cost of a run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from launcher_makespan import failure_note, make_case, measure


def make_empty_case(directory):
    """A case folder whose wavelength list is empty: the launcher starts, reads, ends."""
    make_case(directory, 1)
    with open(os.path.join(directory, "wavelengths.txt"), "w") as f:
        f.write("0\n")
    return []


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
            ["xargs", "-r", "-P", str(p), "-L", "1", "velmor_tarsin.exe"], jobs)),
    ]
    if not args.no_parallel:
        tools.append(("parallel -j %d" % p, lambda jobs: (
            ["parallel", "--will-cite", "-j", str(p), "--colsep", " ", "velmor_tarsin.exe",
             "{1}", "{2}", "{3}", "::::", jobs], None)))

    print("%d runs of a solver that does nothing, %d at once, in %s (%s), median of %d"
          % (n, p, root, filesystem_of(root), args.repeat))
    print("%-16s %14s %17s" % ("tool", "own CPU / run", "with no run"))
    failed = False
    results = {}
    try:
        for name, build in tools:
            samples = {0: [], n: []}
            for run in range(args.repeat):
                for count in (0, n):
                    case = os.path.join(root, "%s-%d-%d" % (name.split()[0], count, run))
                    lines = make_case(case, count) if count else make_empty_case(case)
                    jobs = case + ".jobs"
                    with open(jobs, "w") as f:
                        f.write("".join(line + "\n" for line in lines))
                    command, stdin_path = build(jobs)
                    _, cpu, code = measure(command, case, stdin_path)
                    note = failure_note(code, count, count)
                    if note:
                        print("%-16s%s" % (name, note))
                        failed = True
                    samples[count].append(cpu)
                    shutil.rmtree(case)
                    os.unlink(jobs)
            fixed = statistics.median(samples[0])
            per_run = (statistics.median(samples[n]) - fixed) / n
            results[name] = per_run
            print("%-16s %11.3f ms %14.1f ms" % (name, 1000 * per_run, 1000 * fixed))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    mine = results["runmultiproc"]
    for name, cost in results.items():
        if name != "runmultiproc" and cost > 0:
            print("runmultiproc / %s: %.2f" % (name, mine / cost))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
