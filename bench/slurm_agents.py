#!/usr/bin/env python3
"""Many runs in one allocation of two nodes (`salloc -p two -N2`, one CPU each): the launcher
with an agent per node (the default), the launcher with a job step per run (--steps-per-run),
and the same sweep run locally (--local -j 2), side by side in the same allocation. For each:
the job steps it made, the launcher's own CPU per run, the agents' own CPU per run, and the
makespan against its schedule.

Called by slurm-agents.sh, which finds the programs and the Slurm; see there for the usage.
The script runs twice: outside, it asks for an allocation per repetition and prints the
table; inside (--inside, as salloc's command), it runs the three sweeps and prints their
figures as one line of JSON.
"""
import argparse
import ctypes
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_makespan import (  # noqa: E402
    DELAY, count_results, failure_note, make_case, pause_first_makespan)

NODES = 2  # salloc -p two -N2: n1 and n2, one CPU each
MODES = (
    ("agents", "an agent per node", []),
    ("steps", "--steps-per-run", ["--steps-per-run"]),
    ("local", "--local -j 2", ["--local", "-j", "2"]),
)
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def ideal(mode, n, t):
    """The schedule each mode aims at. Agents: each node a place of its own that pauses 50 ms
    before each of its starts, the nodes in parallel, so the node with the most runs sets it.
    A step per run, or local: the whole allocation one place with two slots."""
    if mode == "agents":
        return pause_first_makespan(math.ceil(n / NODES), t, 1, DELAY)
    return pause_first_makespan(n, t, NODES, DELAY)


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command's name (field 3 is the first)."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


LIBC = ctypes.CDLL(None, use_errno=True)


def own_cpu_seconds(pid):
    """The process's own CPU time, user and system: all its threads, those that have ended
    too, its children excluded. Read from its CPU-time clock (clock_getcpuclockid), in
    nanoseconds, which still answers while it is an unreaped zombie. Not schedstat, as
    launcher_makespan reads: that is the main thread's alone, and the launcher talks to its
    agents from a thread of its own. /proc/<pid>/stat's utime + stime, the same sum in clock
    ticks, only where the clock cannot be read: a sweep's launcher spends a few ticks."""
    clock = ctypes.c_int()
    if LIBC.clock_getcpuclockid(pid, ctypes.byref(clock)) == 0:
        try:
            return time.clock_gettime_ns(clock.value) / 1e9
        except OSError:
            pass
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


def run_launcher(command, cwd, env, watch):
    """Runs the launcher; returns (wall seconds, own CPU seconds, exit code, its start on the
    monotonic clock). Its CPU is read while it is an unreaped zombie (waitid with WNOWAIT):
    its threads have all ended then, and nothing of it is missed, as it would be by a last
    reading just before it exits. watch, when given, runs from its start to its end."""
    with open(os.path.join(cwd, "launcher.err"), "w") as err:
        start = time.monotonic()
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
        if watch:
            watch.start()
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        cpu = own_cpu_seconds(proc.pid)
        code = proc.wait()
        if watch:
            watch.stop()
    return wall, cpu, code, start


class AgentWatch:
    """The agents' own CPU: the processes of this job whose program is the launcher and whose
    parent is a slurmstepd (the solvers are the agents' children, the launcher is salloc's
    grandchild). They share this machine's pid namespace, in the nodes' network namespaces.
    Each is read every 20 ms and its last reading kept: an agent's parent reaps it, so it
    cannot be read as a zombie; what it spends after the last reading, on its way out, is
    missed."""

    def __init__(self, launcher, job):
        self.launcher = os.path.realpath(launcher)
        self.step_of_job = "[%s." % job
        self.last = {}  # pid: its last reading, in seconds
        self.rejected = set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join()

    def seconds(self):
        return sum(self.last.values())

    def is_agent(self, pid):
        try:
            if os.readlink("/proc/%d/exe" % pid) != self.launcher:
                return False
            parent = int(stat_fields(pid)[1])
            with open("/proc/%d/comm" % parent) as f:
                if f.read().strip() != "slurmstepd":
                    return False
            with open("/proc/%d/cmdline" % parent, "rb") as f:
                return self.step_of_job in f.read().decode(errors="replace")
        except (OSError, ValueError, IndexError):
            return False

    def scan(self):
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            pid = int(name)
            if pid in self.last or pid in self.rejected:
                continue
            if self.is_agent(pid):
                self.last[pid] = 0
            else:
                # A pid seen as something else may come back as an agent only after being
                # reused, which a sweep does not live long enough for.
                self.rejected.add(pid)

    def loop(self):
        last_scan = 0.0
        while not self.done.is_set():
            now = time.monotonic()
            # Until every node's agent is found, look often; then now and again, for one that
            # starts late.
            if now - last_scan >= (0.05 if len(self.last) < NODES else 1.0):
                self.scan()
                last_scan = now
            for pid in list(self.last):
                try:
                    self.last[pid] = own_cpu_seconds(pid)
                except (OSError, ValueError, IndexError):
                    pass  # gone: its last reading stays
            self.done.wait(0.02)


def next_step_id():
    """The id Slurm gives the next step of this allocation: step ids count up from 0, so it
    is the number of steps made so far."""
    out = subprocess.run(["srun", "-N1", "-n1", "-Q", "--input=none", "printenv",
                          "SLURM_STEP_ID"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         check=True, text=True).stdout
    return int(out.split()[-1])


def sacct_step_ids(job):
    """The job's numbered steps as sacct lists them, or None when it does not answer."""
    try:
        out = subprocess.run(["sacct", "-j", job, "-n", "-P", "-o", "JobID"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if out.returncode != 0:
        return None
    ids = set()
    for line in out.stdout.split():
        match = re.fullmatch(re.escape(job) + r"\.(\d+)", line.strip())
        if match:
            ids.add(int(match.group(1)))
    return ids


def joblog_figures(path):
    """From the job log: the hosts, the median run time, and the median gap between a run's
    end and the start that refilled its slot (seconds). A start refills the slot of its host
    that freed first and is still empty: the log names hosts, not slots, and locally one host
    has both."""
    tries = []
    with open(path) as f:
        for line in f:
            if line.startswith("Seq\t"):
                continue
            cells = line.split("\t")
            tries.append((float(cells[2]), float(cells[2]) + float(cells[3]), cells[1]))
    tries.sort()
    gaps = []
    for host in {h for _, _, h in tries}:
        running, empty = [], []  # ends: of the runs under way, of slots not refilled yet
        for start, end, h in tries:
            if h != host:
                continue
            empty += sorted(e for e in running if e <= start)
            running = [e for e in running if e > start]
            if empty:
                gaps.append(start - empty.pop(0))
            running.append(end)
    return {
        "hosts": sorted({h for _, _, h in tries}),
        "runtime": statistics.median(e - s for s, e, _ in tries) if tries else None,
        "gap": statistics.median(gaps) if gaps else None,
    }


def stamp_figures(directory, start, end):
    """From the stand-in's own stamps (its steady clock, this machine's monotonic one): the
    first solver's start after the launcher's, and the time from the last solver's end to
    the launcher's exit (seconds). The job log's first start on a node can be the launcher's
    word to an agent that is not up yet; these are the solvers'. A start stamp is the
    process's creation, rounded down to a clock tick: with a step per run, the step's task is
    made during the pause and held until its end, so it stamps a start before the solver's."""
    starts, ends = [], []
    for name in os.listdir(directory):
        if not name.startswith("result_"):
            continue
        with open(os.path.join(directory, name)) as f:
            fields = dict(line.split(": ", 1) for line in f.read().splitlines() if ": " in line)
        starts.append(int(fields["start_ns"]) / 1e9)
        ends.append(int(fields["end_ns"]) / 1e9)
    if not starts:
        return {"first_start": None, "tail": None}
    return {"first_start": min(starts) - start, "tail": end - max(ends)}


def inside(args):
    """In the allocation: the three sweeps one after another, a step-id probe after each."""
    job = os.environ["SLURM_JOB_ID"]
    env = dict(os.environ)
    env.pop("RUNMULTIPROC_LOCAL", None)
    figures = {}
    probes = [-1]  # the step id of each probe; -1: before the first sweep
    for mode, _, options in MODES:
        case = os.path.join(args.dir, mode)
        make_case(case, args.jobs)
        watch = AgentWatch(args.launcher, job) if mode == "agents" else None
        command = [args.launcher, "--output-dir", "out", "--joblog", "log"] + options
        wall, cpu, code, start = run_launcher(command, case, env, watch)
        log = joblog_figures(os.path.join(case, "log"))
        log.update(stamp_figures(case, start, start + wall))
        probes.append(next_step_id())
        with open(os.path.join(case, "launcher.err")) as f:
            errors = f.read()
        figures[mode] = dict(log, wall=wall, cpu=cpu, code=code, done=count_results(case),
                             agents_cpu=watch.seconds() if watch else None,
                             agents_seen=len(watch.last) if watch else None,
                             steps=probes[-1] - probes[-2] - 1, errors=errors[-2000:])
    # sacct counts only once it lists every probe: then its records are complete up to the
    # last one.
    ids = sacct_step_ids(job)
    source = "the next step's id"
    if ids is not None and all(p in ids for p in probes[1:]):
        source = "sacct"
        for (mode, _, _), low, high in zip(MODES, probes, probes[1:]):
            figures[mode]["steps"] = sum(1 for i in ids if low < i < high)
    print(json.dumps({"job": job, "source": source, "modes": figures}))


def in_allocation(args, directory):
    """One repetition: a fresh allocation, this script inside it."""
    command = ["salloc", "-Q", "-p", args.partition, "-N%d" % NODES, sys.executable,
               os.path.abspath(__file__), "--inside", "--jobs", str(args.jobs),
               "--launcher", args.launcher, "--dir", directory]
    out = subprocess.run(command, stdout=subprocess.PIPE, check=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def median_of(samples, key):
    values = [s[key] for s in samples if s[key] is not None]
    return statistics.median(values) if values else None


def ms(seconds):
    return "–" if seconds is None else "%.1f ms" % (1000 * seconds)


def cpu_ms(seconds):
    return "–" if seconds is None else "%.3f ms" % (1000 * seconds)


def met(condition):
    return "met" if condition else "missed"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", "-n", type=int, default=200)
    parser.add_argument("--seconds", "-t", type=float, default=1.0)
    parser.add_argument("--repeat", "-r", type=int, default=1)
    parser.add_argument("--partition", default="two")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir")
    parser.add_argument("--keep", help="leave the sweeps' folders (job logs, results) here")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--dir", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.launcher = os.path.abspath(args.launcher)
    if args.inside:
        inside(args)
        return 0

    n, t = args.jobs, args.seconds
    os.environ["PATH"] = os.path.abspath(args.solver_dir) + os.pathsep + os.environ["PATH"]
    os.environ["VELMOR_STANDIN_MS"] = str(int(round(t * 1000)))
    os.environ["VELMOR_STANDIN_QUIET"] = "1"
    for name in ("VELMOR_STANDIN_EXIT", "VELMOR_STANDIN_RESULT_DIR", "RUNMULTIPROC_LOCAL"):
        os.environ.pop(name, None)

    print("N = %d runs, T = %.3f s, salloc -p %s -N%d (1 CPU a node), a pause of %.0f ms "
          "before each start on its place, median of %d"
          % (n, t, args.partition, NODES, DELAY * 1000, args.repeat))
    print("ideal: agents %.3f s (each node its own place), a step per run and local %.3f s "
          "(one place, two slots)" % (ideal("agents", n, t), ideal("steps", n, t)))
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    root = args.keep or tempfile.mkdtemp(prefix="slurm-agents-")
    samples = {mode: [] for mode, _, _ in MODES}
    sources = set()
    failed = False
    try:
        for run in range(args.repeat):
            directory = os.path.join(root, "run-%d" % run)
            os.makedirs(directory)
            result = in_allocation(args, directory)
            sources.add(result["source"])
            line = []
            for mode, _, _ in MODES:
                figures = result["modes"][mode]
                note = failure_note(figures["code"], figures["done"], n)
                if note:
                    failed = True
                    sys.stderr.write("%s, job %s:%s\n%s" % (mode, result["job"], note,
                                                           figures["errors"]))
                samples[mode].append(figures)
                seen = figures["agents_seen"]
                line.append("%s %.3f s, %d steps%s%s"
                            % (mode, figures["wall"], figures["steps"],
                               "" if seen is None else ", %d agents seen" % seen,
                               " FAILED" if note else ""))
            print("repetition %d (job %s): %s" % (run + 1, result["job"], "; ".join(line)),
                  flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)

    med = {mode: {key: median_of(samples[mode], key)
                  for key in ("wall", "cpu", "agents_cpu", "steps", "first_start", "runtime",
                              "gap", "tail")}
           for mode, _, _ in MODES}
    print()
    print("job steps counted from %s" % " and ".join(sorted(sources)))
    print()
    print("| mode | job steps | launcher CPU / run | agents' CPU / run | makespan | ideal "
          "| makespan / ideal | first start | run time in the log | its end to the next start "
          "| last end to exit | hosts |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for mode, title, _ in MODES:
        m = med[mode]
        hosts = ",".join(sorted({h for s in samples[mode] for h in s["hosts"]}))
        per_run = {k: None if m[k] is None else m[k] / n for k in ("cpu", "agents_cpu")}
        print("| %s | %g | %s | %s | %.3f s | %.3f s | %.4f | %s | %s | %s | %s | %s |"
              % (title, m["steps"], cpu_ms(per_run["cpu"]), cpu_ms(per_run["agents_cpu"]),
                 m["wall"], ideal(mode, n, t), m["wall"] / ideal(mode, n, t),
                 ms(m["first_start"]), ms(m["runtime"]), ms(m["gap"]), ms(m["tail"]), hosts))
    print()
    agents, steps, local = med["agents"], med["steps"], med["local"]
    cpu_ratio = agents["cpu"] / local["cpu"] if local["cpu"] else float("inf")
    agents_ratio = agents["wall"] / ideal("agents", n, t)
    steps_ratio = steps["wall"] / ideal("steps", n, t)
    print("goals, with agents:")
    counts = [s["steps"] for s in samples["agents"]]
    print("- no step per run: %s steps for %d nodes: %s"
          % (", ".join(map(str, counts)), NODES, met(all(c == NODES for c in counts))))
    print("- launcher CPU per run within 1.5x of the local sweep's: %.2fx (a step per run: "
          "%.2fx): %s" % (cpu_ratio, steps["cpu"] / local["cpu"] if local["cpu"] else
                          float("inf"), met(cpu_ratio <= 1.5)))
    print("- makespan within 2%% of the ideal: %+.2f%% (a step per run: %+.2f%% of its own): %s"
          % (100 * (agents_ratio - 1), 100 * (steps_ratio - 1), met(agents_ratio <= 1.02)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
