#!/usr/bin/env python3
"""Makespan of a sweep of N solver runs of T seconds each inside a Slurm allocation of two
CPUs (`salloc -n2`), every run a job step, against the launcher's schedule (2 slots, 50 ms
before each start); the same sweep with RUNMULTIPROC_LOCAL=1 in the same allocation; and
what a bare job step costs.

Called by slurm-makespan.sh, which finds the programs and the Slurm; see there for the usage.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_makespan import (  # noqa: E402
    DELAY, count_results, failure_note, ideal_makespan, make_case, pause_first_makespan)

SLOTS = 2
# Run inside the allocation: times the command there, its output dropped, and prints the
# seconds it took.
TIMER = ("import subprocess, sys, time\n"
         "s = time.monotonic()\n"
         "c = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
         "print('%.6f %d' % (time.monotonic() - s, c))\n")


def in_allocation(command, cwd, env=None):
    """Runs command in a fresh `salloc -n2`; returns (seconds inside, exit code)."""
    out = subprocess.run(["salloc", "-Q", "-n%d" % SLOTS, sys.executable, "-c", TIMER] + command,
                         cwd=cwd, env=env, stdout=subprocess.PIPE, check=True, text=True).stdout
    seconds, code = out.split()[-2:]
    return float(seconds), int(code)


def step_cost(count):
    """Mean seconds of a step that does nothing, started one after another."""
    loop = ("s=$(date +%%s%%N); for i in $(seq %d); do "
            "srun --exclusive -N1 -n1 -c1 --input=none -Q true; done; "
            "echo $(( ($(date +%%s%%N) - s) / %d ))" % (count, count))
    out = subprocess.run(["salloc", "-Q", "-n%d" % SLOTS, "sh", "-c", loop],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    return int(out.split()[-1]) / 1e9


def hosts_in_log(path):
    with open(path) as f:
        return {line.split("\t")[1] for line in f if not line.startswith("Seq\t")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", "-n", type=int, default=40)
    parser.add_argument("--seconds", "-t", type=float, default=1.0)
    parser.add_argument("--repeat", "-r", type=int, default=1)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir", required=True)
    args = parser.parse_args()
    n, t = args.jobs, args.seconds
    launcher = os.path.abspath(args.launcher)

    os.environ["PATH"] = os.path.abspath(args.solver_dir) + os.pathsep + os.environ["PATH"]
    os.environ["VELMOR_STANDIN_MS"] = str(int(round(t * 1000)))
    os.environ["VELMOR_STANDIN_QUIET"] = "1"
    for name in ("VELMOR_STANDIN_EXIT", "VELMOR_STANDIN_RESULT_DIR", "RUNMULTIPROC_LOCAL"):
        os.environ.pop(name, None)

    ideal = ideal_makespan(n, t, SLOTS, DELAY)
    schedule = pause_first_makespan(n, t, SLOTS, DELAY)
    cost = step_cost(20)
    print("N = %d runs, T = %.3f s, salloc -n%d, a pause of %.0f ms before each start"
          % (n, t, SLOTS, DELAY * 1000))
    print("ideal makespan (lower bound):          %8.3f s" % ideal)
    print("the launcher's schedule (the target):  %8.3f s" % schedule)
    print("a job step that does nothing (srun):   %8.1f ms, one after another" % (cost * 1000))
    print()
    print("%-24s %9s %12s %14s  %s" % ("mode", "makespan", "vs schedule", "per run/slot", "hosts"))

    local_env = dict(os.environ, RUNMULTIPROC_LOCAL="1")
    failed = False
    root = tempfile.mkdtemp(prefix="slurm-makespan-")
    try:
        for mode, env in (("job steps", None), ("RUNMULTIPROC_LOCAL=1", local_env)):
            for run in range(args.repeat):
                case = os.path.join(root, "%s-%d" % (mode.split()[0].split("=")[0], run))
                make_case(case, n)
                wall, code = in_allocation([launcher, "--joblog", "log"], case, env)
                done = count_results(case)
                hosts = ",".join(sorted(hosts_in_log(os.path.join(case, "log"))))
                # What each run costs beyond the schedule, on each slot's chain of runs.
                per_run = (wall - schedule) / (n / SLOTS)
                note = failure_note(code, done, n)
                print("%-24s %8.3fs %+11.2f%% %+12.1f ms  %s%s"
                      % (mode, wall, 100 * (wall / schedule - 1), per_run * 1000, hosts, note))
                failed |= bool(note)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
