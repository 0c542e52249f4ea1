#!/usr/bin/env python3
"""What a sweep's source and its results table cost the launcher. Called by launcher-sweep.sh.

The same N runs (100,000) from four sources:

  wavelengths.txt  the list, N wavelengths 0.4, 0.400001, ...
  grid, 1 name     --grid wavelength=0.4:STOP:0.000001, the same N wavelengths
  grid, 2 names    --grid wavelength=0.4:STOP:0.0001 --grid radius=1:R:1, N / R by R
  table, 2 columns --sweep of a comma-separated table of the same N rows of two columns

Preparing: the launcher's own wall and CPU time (user + system, from wait4) and its peak memory
(ru_maxrss) for a --dry-run, standard output to /dev/null: it reads the source, makes every job
and its command line, and prints them (started from a small shell, so that the peak is its own:
the shell's start is in the wall time, not in the CPU). Per run is the difference against the
same source for one run, over N - 1; the same for N / 10 runs shows whether it holds as N grows.
Then the time from the launcher's start to its first solver's start, as launcher_first_start.py
measures it, N runs against one.

Writing the results table: real sweeps of M runs (a few thousand: starts are 50 ms apart) of the
stand-in solver doing nothing, from the two-column table, with their output in --output-dir:
without --results, with it, and with --results --collect (each run's last output line read back
from its output file). Own CPU is the launcher's alone (as launcher_overhead.py: its children
excluded, less the same sweep of an empty table, over M); the differences are what the table,
and the collection, cost per run. The same for M / 4 runs shows whether that holds as M grows.
The kinds run one after another, or with --side-by-side all three at once. Since a run's own
cost varies more from sweep to sweep than the table's, the launcher's system calls are counted
too (strace -c on M / 4 runs of each kind, where strace is there): a count that does not vary.
"""
import argparse
import collections
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from launcher_first_start import first_start_seconds
from launcher_makespan import own_cpu_seconds
from launcher_overhead import filesystem_of
from textfile_vs_tools import become_subreaper

LIST_STEP = 0.000001  # the wavelengths of the list and of the one-name grid
GRID_STEP = 0.0001    # the wavelengths of the two-name grid and of the table

SOURCE = collections.namedtuple("SOURCE", "label named")
SOURCES = [
    SOURCE("wavelengths.txt", False),
    SOURCE("grid, 1 name", True),
    SOURCE("grid, 2 names", True),
    SOURCE("table, 2 columns", True),
]

SWEEP = collections.namedtuple("SWEEP", "label results collect")
SWEEPS = [
    SWEEP("--output-dir", False, False),
    SWEEP("and --results", True, False),
    SWEEP("and --collect", True, True),
]


def number_text(value, decimals):
    """value as the grid writes it: no trailing zeros (0.4, 0.4001)."""
    return ("%.*f" % (decimals, value)).rstrip("0").rstrip(".")


def shape_of(n, radii):
    """The two-name grid's lists for N runs: N / R wavelengths by R radii (one by one for N =
    1, so that the baseline is the same kind of source)."""
    radii = min(radii, n)
    if n % radii:
        raise SystemExit("%d runs are no whole number of %d radii" % (n, radii))
    return n // radii, radii


def write_table(path, wavelengths, radii):
    """The two-column table of the two-name grid's runs, in its order (the last varying
    fastest); no rows for 0 wavelengths."""
    with open(path, "w") as f:
        f.write("wavelength,radius\n")
        for w in range(wavelengths):
            text = number_text(0.4 + w * GRID_STEP, 4)
            f.write("".join("%s,%d\n" % (text, r) for r in range(1, radii + 1)))


def make_folder(directory, n):
    """A sweep folder: the control file and a solver input file; the list of N wavelengths."""
    os.makedirs(directory)
    with open(os.path.join(directory, "velmor.ctr"), "w") as f:
        f.write("'bench.inp'\n")
    with open(os.path.join(directory, "bench.inp"), "w") as f:
        f.write("// benchmark case\n'bench'\n1\n0.05\n0.5  // wavelength\n1.333\n")
    with open(os.path.join(directory, "wavelengths.txt"), "w") as f:
        f.write("%d\n" % n)
        f.write("".join("%.6f\n" % (0.4 + i * LIST_STEP) for i in range(n)))


def make_source(directory, source, n, radii):
    """The sweep folder of source for N runs; returns (the launcher's options, the wavelength
    that the solver input file holds once the runs are prepared: the last run's)."""
    make_folder(directory, n if source == SOURCES[0] else 1)
    if source == SOURCES[0]:
        return [], 0.4 + (n - 1) * LIST_STEP
    if source == SOURCES[1]:
        stop = number_text(0.4 + (n - 1) * LIST_STEP, 6)
        return ["--grid", "wavelength=0.4:%s:%s" % (stop, LIST_STEP)], float(stop)
    wavelengths, count = shape_of(n, radii)
    stop = number_text(0.4 + (wavelengths - 1) * GRID_STEP, 4)
    if source == SOURCES[2]:
        return ["--grid", "wavelength=0.4:%s:%s" % (stop, GRID_STEP),
                "--grid", "radius=1:%d:1" % count], float(stop)
    write_table(os.path.join(directory, "sweep.csv"), wavelengths, count)
    return ["--sweep", "sweep.csv"], float(stop)


def run_alone(command, cwd, subreaper):
    """Runs command in cwd, standard output to /dev/null; returns (wall seconds, CPU seconds,
    peak RSS in bytes, exit code, standard error). A dry run starts no process, so wait4's
    figures are the launcher's own. A child forked from this Python process keeps its size as
    its peak across exec (textfile_vs_tools.run_timed), so, where this process can be a
    subreaper, the launcher is started in the background of a small shell that exits at once
    and comes back to this process as an orphan; else the peak is at least this process's."""
    with tempfile.NamedTemporaryFile() as err:
        start = time.monotonic()
        if subreaper:
            # The shell says the launcher's id: an orphan of another sweep may come back too.
            script = "%s >/dev/null 2>%s & echo $!" % (
                " ".join(shlex.quote(word) for word in command), shlex.quote(err.name))
            shell = subprocess.run(["/bin/sh", "-c", script], cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, text=True)
            if shell.returncode != 0:
                return None, None, None, shell.returncode, "sh: exit %d" % shell.returncode
            _, status, usage = os.wait4(int(shell.stdout), 0)
        else:
            proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - start
        text = err.read().decode(errors="replace")
    return (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024,
            os.waitstatus_to_exitcode(status), text)


def unexpected(text):
    """Standard error's lines beyond the note that a parameter only labels the runs."""
    return [line for line in text.splitlines() if not line.endswith("it only labels the runs")]


def dry_run_lines(launcher, directory, options):
    """The dry run's lines, each as its command line's words and the parameters after it."""
    out = subprocess.run([launcher, "--local", "--dry-run"] + options, cwd=directory,
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return out.stdout.splitlines()


def check_dry_runs(launcher, root, n, radii):
    """What is wrong with the four sources' dry runs of N, as complaints: each prints N lines,
    the list and the one-name grid run the same wavelengths, the two-name grid and the table
    the same runs with the same parameters."""
    lines = {}
    for source in SOURCES:
        directory = os.path.join(root, "check-%d" % SOURCES.index(source))
        options, _ = make_source(directory, source, n, radii)
        lines[source] = dry_run_lines(launcher, directory, options)
        shutil.rmtree(directory)
    complaints = []
    for source in SOURCES:
        if lines[source] is None or len(lines[source]) != n:
            complaints.append("%s: %s lines of %d" % (
                source.label, "no" if lines[source] is None else len(lines[source]), n))
    if complaints:
        return complaints
    listed = [float(line.split()[1]) for line in lines[SOURCES[0]]]
    grid = [float(line.split()[1]) for line in lines[SOURCES[1]]]
    if any(abs(a - b) > 1e-9 for a, b in zip(listed, grid)):
        complaints.append("the list and the one-name grid run other wavelengths")
    if lines[SOURCES[2]] != lines[SOURCES[3]]:
        complaints.append("the two-name grid and the table run other runs")
    return complaints


def input_wavelength(directory):
    with open(os.path.join(directory, "bench.inp")) as f:
        lines = f.read().splitlines()
    try:
        return float(lines[4].split()[0])
    except (IndexError, ValueError):
        return None


def check_results(path, m, collect):
    """What is wrong with a results table of M runs: a header and M rows, every run once with
    Exitval 0; with --collect each row's third value (the stand-in says "velmor_tarsin.exe:
    wavelength W (job J) done in 0 ms") is its own wavelength."""
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    if not rows:
        return ["an empty results table"]
    header, rows = rows[0], rows[1:]
    if len(rows) != m:
        return ["%d rows for %d runs" % (len(rows), m)]
    column = {name: i for i, name in enumerate(header)}
    if sorted(int(row[0]) for row in rows) != list(range(1, m + 1)):
        return ["not every run has one row"]
    if any(row[column["Exitval"]] != "0" for row in rows):
        return ["a row's Exitval is not 0"]
    if collect and any(len(row) != len(header) or
                       row[column.get("out3", 0)] != row[column["wavelength"]] for row in rows):
        return ["a collected value is not its own run's"]
    return []


class RealSweep:
    """A real sweep of one kind over count runs of the two-column table, in a folder of root
    named tag, started through wrapper (e.g. strace) at once; finish() waits for its end."""

    def __init__(self, launcher, root, tag, sweep, count, radii, wrapper=()):
        self.sweep, self.count = sweep, count
        self.base = os.path.join(root, tag)
        directory, self.results = os.path.join(self.base, "sweep"), os.path.join(self.base, "res")
        make_folder(directory, 1)
        os.makedirs(self.results)
        write_table(os.path.join(directory, "sweep.csv"), count // radii, radii)
        self.table = os.path.join(self.base, "results.tsv")
        options = ["--local", "--sweep", "sweep.csv", "--output-dir",
                   os.path.join(self.base, "out")]
        if sweep.results:
            options += ["--results", self.table]
        if sweep.collect:
            options.append("--collect")
        env = dict(os.environ, VELMOR_STANDIN_RESULT_DIR=self.results)
        self.err = tempfile.TemporaryFile()
        try:
            self.proc = subprocess.Popen(list(wrapper) + [launcher] + options, cwd=directory,
                                         env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=self.err)
            self.missing = None
        except OSError as error:  # no such wrapper
            self.proc, self.missing = None, "%s: %s" % (wrapper[0], error)

    def finish(self):
        """Waits for the end; returns (the launcher's own CPU seconds, its children excluded,
        the results table's size, a complaint or None). The sweep's folders are removed."""
        if self.proc is None:
            self.err.close()
            shutil.rmtree(self.base)
            return None, None, self.missing
        # Wait for the end without reaping, so that its CPU time can still be read.
        os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOWAIT)
        seconds = own_cpu_seconds(self.proc.pid)
        code = self.proc.wait()
        self.err.seek(0)
        complaints = unexpected(self.err.read().decode(errors="replace"))
        self.err.close()
        done = len(os.listdir(self.results))
        if self.sweep.results and not complaints:
            complaints = check_results(self.table, self.count, self.sweep.collect)
        size = os.path.getsize(self.table) if os.path.exists(self.table) else None
        shutil.rmtree(self.base)
        if code != 0 or done != self.count or complaints:
            return seconds, size, "%s, M = %d: FAILED (exit %d, %d of %d results) %s" % (
                self.sweep.label, self.count, code, done, self.count, "; ".join(complaints))
        return seconds, size, None


def syscall_counts(log):
    """The calls of each system call in strace -c's summary: {name: calls}."""
    counts = {}
    with open(log) as f:
        for line in f:
            fields = line.split()
            # "% time, seconds, usecs/call, calls, [errors,] syscall"; the errors may be blank.
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def median(samples):
    return statistics.median(samples) if samples else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", "-n", type=int, default=100000, help="runs of the sources")
    parser.add_argument("--radii", type=int, default=100, help="radii of the two-name grid")
    parser.add_argument("--sweep-runs", "-m", type=int, default=2000,
                        help="runs of the real sweeps (a multiple of 4 times the radii; 0: "
                        "none)")
    parser.add_argument("--repeat", "-r", type=int, default=3)
    parser.add_argument("--side-by-side", action="store_true",
                        help="run the three kinds of real sweep at once, not one after another")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir", required=True)
    parser.add_argument("--dir", default=None, help="where the sweeps run (default: $TMPDIR)")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # a complaint shows as it happens
    launcher = os.path.abspath(args.launcher)
    n, m, radii = args.runs, args.sweep_runs, args.radii
    small_n, small_m = max(n // 10, radii), max(m // 4, radii)
    for count in (n, small_n) + ((m, small_m) if m else ()):
        shape_of(count, radii)

    os.environ["PATH"] = os.path.abspath(args.solver_dir) + os.pathsep + os.environ["PATH"]
    os.environ["VELMOR_STANDIN_MS"] = "0"
    for name in ("VELMOR_STANDIN_EXIT", "VELMOR_STANDIN_PLAN", "VELMOR_STANDIN_RESULT_DIR",
                 "VELMOR_STANDIN_QUIET", "VELMOR_STANDIN_MS_MAX", "VELMOR_STANDIN_ERR_LINE"):
        os.environ.pop(name, None)

    root = tempfile.mkdtemp(prefix="launcher-sweep-", dir=args.dir)
    failed = False
    subreaper = become_subreaper()
    try:
        print("in %s (%s), %d processors, median of %d"
              % (root, filesystem_of(root), len(os.sched_getaffinity(0)), args.repeat))
        if not subreaper:
            print("no subreaper here: each peak RSS holds at least this Python process's size")
        complaints = check_dry_runs(launcher, root, n, radii)
        for complaint in complaints:
            print("dry run of %d: FAILED: %s" % (n, complaint))
        failed = bool(complaints)

        # The quiet stand-in for the first start: its result files are what is read.
        os.environ["VELMOR_STANDIN_QUIET"] = "1"
        dry = {source: {count: [] for count in (1, small_n, n)} for source in SOURCES}
        first = {source: {1: [], n: []} for source in SOURCES}
        for run in range(args.repeat):
            for source in SOURCES:
                index = SOURCES.index(source)
                for count in (1, small_n, n):
                    directory = os.path.join(root, "dry-%d-%d-%d" % (index, count, run))
                    options, _ = make_source(directory, source, count, radii)
                    wall, cpu, rss, code, err = run_alone(
                        [launcher, "--local", "--dry-run"] + options, directory, subreaper)
                    if code != 0 or unexpected(err):
                        print("%s, dry run of %d: FAILED (exit %d) %s"
                              % (source.label, count, code, " ".join(unexpected(err))))
                        failed = True
                    else:
                        dry[source][count].append((wall, cpu, rss))
                    shutil.rmtree(directory)
                for count in (1, n):
                    directory = os.path.join(root, "first-%d-%d-%d" % (index, count, run))
                    options, last = make_source(directory, source, count, radii)
                    seconds, code = first_start_seconds(launcher, directory, count > 1,
                                                        ["--local"] + options)
                    # The whole sweep of one ends by itself; a longer one is interrupted.
                    held = input_wavelength(directory)
                    if seconds is None or code != (143 if count > 1 else 0) or \
                            held is None or abs(held - last) > 1e-9:
                        print("%s, first start, N = %d: FAILED (exit %d, first start %s, "
                              "input file holds %s, not %s)"
                              % (source.label, count, code, seconds, held, last))
                        failed = True
                    else:
                        first[source][count].append(seconds)
                    shutil.rmtree(directory)
        os.environ.pop("VELMOR_STANDIN_QUIET")

        # Real sweeps: the stand-in prints its line, the one --collect takes.
        cpu = {sweep: {count: [] for count in (0, small_m, m)} for sweep in SWEEPS}
        table_bytes = {sweep: [] for sweep in SWEEPS}
        for run in range(args.repeat if m else 0):
            for count in (0, small_m, m):
                # Side by side the three kinds share whatever else the machine does meanwhile.
                kinds = [[sweep] for sweep in SWEEPS] if not args.side_by_side else [SWEEPS]
                for together in kinds:
                    started = [RealSweep(launcher, root, "real-%d-%d-%d" % (
                        SWEEPS.index(sweep), count, run), sweep, count, radii)
                        for sweep in together]
                    for sweep, real in zip(together, started):
                        seconds, size, complaint = real.finish()
                        if complaint:
                            print(complaint)
                            failed = True
                        cpu[sweep][count].append(seconds)
                        if sweep.results and count == m:
                            table_bytes[sweep].append(size)
        calls = {sweep: {} for sweep in SWEEPS}
        for sweep in SWEEPS if m else ():
            for count in (0, small_m):
                tag = "strace-%d-%d" % (SWEEPS.index(sweep), count)
                log = os.path.join(root, tag + ".strace")
                traced = RealSweep(launcher, root, tag, sweep, count, radii,
                                   ["strace", "-c", "-o", log])
                _, _, complaint = traced.finish()
                if traced.proc is None or not os.path.exists(log):  # no strace: no counts
                    calls[sweep] = None
                    break
                if complaint:  # strace cannot trace here, or the sweep failed
                    print("under strace: %s" % complaint)
                    calls[sweep] = None
                    break
                calls[sweep][count] = syscall_counts(log)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print()
    print("Preparing: a dry run of N = %d, standard output to /dev/null; per run: against N = 1,"
          " over N - 1; the same for N = %d" % (n, small_n))
    print("%-17s %9s %9s %10s %10s %10s %10s %10s %10s"
          % ("source", "wall", "CPU", "max RSS", "wall/run", "CPU/run", "RSS/run", "CPU/run",
             "RSS/run"))
    print("%-17s %9s %9s %10s %10s %10s %10s %21s"
          % ("", "", "", "", "", "", "", "at N = %d" % small_n))
    for source in SOURCES:
        figures = [[median([s[k] for s in dry[source][count]]) for k in range(3)]
                   for count in (1, small_n, n)]
        if None in figures[0] + figures[1] + figures[2]:
            continue
        one, small, many = figures
        per = [(many[k] - one[k]) / max(n - 1, 1) for k in range(3)]
        per_small = [(small[k] - one[k]) / max(small_n - 1, 1) for k in range(3)]
        print("%-17s %7.3f s %7.3f s %6.1f MiB %7.2f us %7.2f us %8.0f B %7.2f us %8.0f B"
              % (source.label, many[0], many[1], many[2] / 2**20, 1e6 * per[0], 1e6 * per[1],
                 per[2], 1e6 * per_small[1], per_small[2]))

    print()
    print("First start: from the launcher's start to its first solver's start")
    print("%-17s %12s %12s %18s" % ("source", "N = 1", "N = %d" % n, "before it, per run"))
    for source in SOURCES:
        one, many = median(first[source][1]), median(first[source][n])
        if one is None or many is None:
            continue
        print("%-17s %10.3f s %10.3f s %15.5f ms"
              % (source.label, one, many, 1000 * (many - one) / max(n - 1, 1)))

    if not m:
        return 1 if failed else 0
    print()
    print("Writing the results table: own CPU of a sweep of M = %d runs from the table, less the"
          " empty table's, over M; the range of the repeats' own figures; the same for M = %d"
          % (m, small_m))
    print("%-15s %14s %20s %14s %20s %12s"
          % ("sweep", "own CPU / run", "repeats", "M = %d" % small_m, "beyond --output-dir",
             "table / run"))
    base_per_run = None
    for sweep in SWEEPS:
        fixed = median(cpu[sweep][0])
        per_run = (median(cpu[sweep][m]) - fixed) / m
        per_small = (median(cpu[sweep][small_m]) - fixed) / small_m
        each = [(many - none) / m for many, none in zip(cpu[sweep][m], cpu[sweep][0])]
        if base_per_run is None:
            base_per_run = per_run
        line = "%-15s %11.3f ms %8.3f to %5.3f ms %11.3f ms" % (
            sweep.label, 1000 * per_run, 1000 * min(each), 1000 * max(each), 1000 * per_small)
        line += " %17.3f ms" % (1000 * (per_run - base_per_run)) if sweep.results else " %20s" % ""
        if table_bytes[sweep]:
            line += " %10.0f B" % (median(table_bytes[sweep]) / m)
        print(line)

    if all(calls[sweep] for sweep in SWEEPS):
        print()
        print("The launcher's own system calls per run (strace -c, its solvers not traced), M = %d"
              " against the empty table, and the calls it makes more than with --output-dir alone"
              % small_m)
        per_run = {}
        for sweep in SWEEPS:
            names = set(calls[sweep][0]) | set(calls[sweep][small_m])
            per_run[sweep] = {name: (calls[sweep][small_m].get(name, 0) -
                                     calls[sweep][0].get(name, 0)) / small_m for name in names}
        for sweep in SWEEPS:
            more = {name: count - per_run[SWEEPS[0]].get(name, 0)
                    for name, count in per_run[sweep].items()}
            more = ", ".join("%+.1f %s" % (count, name) for name, count in
                             sorted(more.items(), key=lambda item: (-abs(item[1]), item[0]))
                             if abs(count) >= 0.05)
            print("%-15s %6.1f calls / run   %s"
                  % (sweep.label, sum(per_run[sweep].values()), more))
    elif m:
        print("(no strace here, or it cannot trace: no system calls counted)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
