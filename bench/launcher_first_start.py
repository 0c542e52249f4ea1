#!/usr/bin/env python3
"""The time from the launcher's start to its first solver's start for N wavelengths, on a local
disk and on tmpfs, and the preparation's cost per run. Called by launcher-first-start.sh.

Before the first start the launcher reads the list and writes each run's wavelength into the
solver input file; the file's last content must be on the disk by then. The stand-in solver
stamps its start on the steady clock, the clock time.monotonic_ns reads. Once the first run has
ended the sweep is interrupted (SIGTERM: a background job's SIGINT may be ignored, and the
launcher keeps it so): the other runs are of no interest here.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from launcher_makespan import make_case
from launcher_overhead import filesystem_of


def first_start_seconds(launcher, case, interrupt, options=(), results=None):
    """Runs the launcher with options in case until its first run has ended, then interrupts it
    when asked (else it ends by itself); returns (seconds from the launcher's start to that run's
    start, exit code). The solver writes its result into results (default: case)."""
    results = results or case
    start_ns = time.monotonic_ns()
    proc = subprocess.Popen([launcher] + list(options), cwd=case, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    result = None
    while result is None:
        if proc.poll() is not None:  # ended without a run, or all its runs done
            result = next((n for n in os.listdir(results) if n.startswith("result_")), None)
            break
        result = next((n for n in os.listdir(results) if n.startswith("result_")), None)
        if result is None:
            time.sleep(0.0005)
    if proc.poll() is None and interrupt:
        proc.send_signal(signal.SIGTERM)
    code = proc.wait()
    if result is None:
        return None, code
    solver_start_ns = None
    for _ in range(1000):  # the result file may still be being written
        with open(os.path.join(results, result)) as f:
            for line in f:
                if line.startswith("start_ns: "):
                    solver_start_ns = int(line.split()[1])
        if solver_start_ns is not None:
            break
        time.sleep(0.001)
    if solver_start_ns is None:
        return None, code
    return (solver_start_ns - start_ns) / 1e9, code


def input_holds_last_wavelength(case, n):
    """Whether the solver input file's fifth line holds the list's last wavelength."""
    last = 0.4 + 0.5 * (n - 1) / max(n - 1, 1)
    with open(os.path.join(case, "bench.inp")) as f:
        lines = f.read().splitlines()
    return len(lines) >= 5 and lines[4].startswith("%f " % last)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", "-n", type=int, default=100000)
    parser.add_argument("--repeat", "-r", type=int, default=3)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir", required=True)
    parser.add_argument("--disk", default=None, help="a local disk's folder (default: $TMPDIR)")
    parser.add_argument("--tmpfs", default="/dev/shm")
    args = parser.parse_args()
    n = args.runs

    os.environ["PATH"] = args.solver_dir + os.pathsep + os.environ["PATH"]
    os.environ["VELMOR_STANDIN_MS"] = "0"
    os.environ["VELMOR_STANDIN_QUIET"] = "1"
    for name in ("VELMOR_STANDIN_EXIT", "VELMOR_STANDIN_RESULT_DIR", "VELMOR_STANDIN_PLAN"):
        os.environ.pop(name, None)

    places = [("disk", args.disk or tempfile.gettempdir())]
    if os.path.isdir(args.tmpfs):
        places.append(("tmpfs", args.tmpfs))
    print("first solver start after the launcher's start, %d wavelengths against 1, median of %d"
          % (n, args.repeat))
    print("%-6s %-22s %14s %14s %16s" % ("where", "folder", "N = 1", "N = %d" % n,
                                         "preparation/run"))
    failed = False
    for label, parent in places:
        root = tempfile.mkdtemp(prefix="launcher-first-start-", dir=parent)
        try:
            samples = {1: [], n: []}
            for run in range(args.repeat):
                for count in (1, n):
                    case = os.path.join(root, "case-%d-%d" % (count, run))
                    make_case(case, count)
                    seconds, code = first_start_seconds(args.launcher, case, count > 1)
                    # The whole sweep of one ends by itself; a longer one is interrupted.
                    if seconds is None or code != (143 if count > 1 else 0) or \
                            not input_holds_last_wavelength(case, count):
                        print("%-6s N = %d: FAILED (exit %d, first start %s, input file %s)"
                              % (label, count, code, seconds,
                                 "right" if input_holds_last_wavelength(case, count)
                                 else "wrong"))
                        failed = True
                    else:
                        samples[count].append(seconds)
                    shutil.rmtree(case)
            if samples[1] and samples[n]:
                one, many = statistics.median(samples[1]), statistics.median(samples[n])
                per_run = (many - one) / (n - 1) if n > 1 else 0.0
                print("%-6s %-22s %12.3f s %12.3f s %13.4f ms"
                      % (label, "%s (%s)" % (parent, filesystem_of(root)), one, many,
                         1000 * per_run))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
