#!/usr/bin/env python3
"""Soak test of runmultiproc: one long sweep of short solver runs of random length on all
processors, then a check that every run happened exactly once with its own command line
and that the launcher left no child and no descriptor behind; prints the launcher's peak
memory and its own CPU time per run.

Called by soak.sh, which finds the programs; see there for the usage. Linux only: it reads
/proc and makes itself the subreaper of whatever the launcher leaves behind.
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
SAMPLE_SECONDS = 0.05


def make_case(directory, count):
    """wavelengths.txt with `count` distinct wavelengths, the control file, the input file."""
    wavelengths = ["%.6f" % (0.3 + 0.0001 * i) for i in range(count)]
    with open(os.path.join(directory, "wavelengths.txt"), "w") as f:
        f.write("%d\n%s\n" % (count, "\n".join(wavelengths)))
    with open(os.path.join(directory, "velmor.ctr"), "w") as f:
        f.write("'sweep.inp'\n")
    with open(os.path.join(directory, "sweep.inp"), "w") as f:
        f.write("// soak\n'case'\n1\n2\n0.5   // wavelength\n")
    # The launcher's command lines: the last wavelength runs as index -1.
    return {"velmor_tarsin.exe %s 0 %d" % (w, i - count): (w, i - count)
            for i, w in enumerate(wavelengths)}


def proc_stat(pid):
    """Fields of /proc/<pid>/stat from field 3 (state) on, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def descriptors(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


def children(pid):
    """(pid, state) of every process whose parent is pid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = proc_stat(int(name))
        if fields is not None and int(fields[1]) == pid:
            found.append((int(name), fields[0]))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--min-ms", type=int, required=True)
    parser.add_argument("--max-ms", type=int, required=True)
    parser.add_argument("--jobs", type=int, default=0, help="runs at once (0: one per processor)")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the sweep folder")
    args = parser.parse_args()

    # Whatever the launcher leaves running or unreaped is handed to us when it exits.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("soak: cannot become a subreaper: %s" % os.strerror(ctypes.get_errno()))

    folder = tempfile.mkdtemp(prefix="runmultiproc-soak-")
    expected = make_case(folder, args.runs)
    env = dict(os.environ)
    env["PATH"] = args.solver_dir + os.pathsep + env.get("PATH", "")
    env["VELMOR_STANDIN_MS"] = str(args.min_ms)
    env["VELMOR_STANDIN_MS_MAX"] = str(args.max_ms)
    env.pop("VELMOR_STANDIN_RESULT_DIR", None)
    env.pop("VELMOR_STANDIN_EXIT", None)

    out_path = os.path.join(folder, "launcher-output.txt")
    print("soak: %d runs of %d to %d ms on %d processors%s in %s"
          % (args.runs, args.min_ms, args.max_ms, len(os.sched_getaffinity(0)),
             ", %d at once" % args.jobs if args.jobs > 0 else "", folder))
    sys.stdout.flush()
    started = time.monotonic()
    with open(out_path, "wb") as out:
        # Popen returns once the launcher runs (it waits for the exec), so that no sample
        # below can catch our own copy between fork and exec. It is waited for by hand.
        command = [args.launcher] + (["--jobs", str(args.jobs)] if args.jobs > 0 else [])
        launcher = subprocess.Popen(command, cwd=folder, env=env, stdout=out,
                                    stderr=subprocess.STDOUT)
    pid = launcher.pid

    # Sample the running launcher: descriptors, its peak memory, children that ended but
    # were not reaped yet. A leak shows as growth over the run; a reaped child as none.
    samples = []  # (seconds, descriptors, zombies, running children)
    peak_kib = 0
    last_scan = 0.0
    while True:
        ended = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if ended is not None:
            break
        hwm = vm_hwm_kib(pid)
        if hwm is not None:
            peak_kib = max(peak_kib, hwm)
        now = time.monotonic()
        if now - last_scan >= 4 * SAMPLE_SECONDS:
            last_scan = now
            fds = descriptors(pid)
            kids = children(pid)
            if fds is not None:
                samples.append((now - started, fds, sum(1 for _, s in kids if s == "Z"),
                                sum(1 for _, s in kids if s != "Z")))
        time.sleep(SAMPLE_SECONDS)
    makespan = time.monotonic() - started

    # Ended but not reaped: its own CPU time is still readable (fields 14 and 15, ticks).
    fields = proc_stat(pid)
    ticks = os.sysconf("SC_CLK_TCK")
    own_user, own_sys = int(fields[11]) / ticks, int(fields[12]) / ticks
    own_cpu = own_user + own_sys
    children_cpu = (int(fields[13]) + int(fields[14])) / ticks
    _, status = os.waitpid(pid, 0)
    exit_code = launcher.returncode = os.waitstatus_to_exitcode(status)

    # Anything reparented to us now was left behind by the launcher, running or not.
    left_behind = 0
    deadline = time.monotonic() + 60
    while True:
        try:
            orphan, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if orphan != 0:
            left_behind += 1
        elif time.monotonic() > deadline:
            break
        else:
            time.sleep(0.1)

    failures = []
    if exit_code != 0:
        failures.append("the launcher exited with %d" % exit_code)
    if left_behind:
        failures.append("%d processes outlived the launcher or were never reaped" % left_behind)

    # Every run exactly once with its own command line: one result file each, holding that
    # command line, and one "done" line each on the shared output.
    seen = {}
    pids = set()
    run_ms = []
    for name in os.listdir(folder):
        if not name.startswith("result_"):
            if name.startswith(".result_"):
                failures.append("temporary file left: %s" % name)
            continue
        with open(os.path.join(folder, name)) as f:
            record = dict(line.split(": ", 1) for line in f.read().splitlines() if ": " in line)
        cmdline = record.get("cmdline", "")
        if cmdline not in expected:
            failures.append("%s: unexpected command line %r" % (name, cmdline))
            continue
        wavelength, index = expected[cmdline]
        if name != "result_%s_%d.txt" % (wavelength, index):
            failures.append("%s holds the command line %r" % (name, cmdline))
        seen[cmdline] = name
        pids.add(record.get("pid"))
        run_ms.append((int(record["end_ns"]) - int(record["start_ns"])) / 1e6)
    missing = [c for c in expected if c not in seen]
    if missing:
        failures.append("%d runs left no result, e.g. %s" % (len(missing), missing[0]))
    if len(pids) != len(seen):
        failures.append("%d result files but %d process ids" % (len(seen), len(pids)))
    with open(out_path, errors="replace") as f:
        output = f.read().splitlines()
    done = {}
    other = []
    for line in output:
        m = re.match(r"velmor_tarsin\.exe: wavelength (\S+) \(job (\S+)\) done", line)
        if m:
            done[m.groups()] = done.get(m.groups(), 0) + 1
        elif line.strip():
            other.append(line)
    twice = [k for k, n in done.items() if n > 1]
    if twice:
        failures.append("%d runs reported more than once, e.g. %s" % (len(twice), twice[0]))
    if sum(done.values()) != args.runs:
        failures.append("%d runs reported done, not %d" % (sum(done.values()), args.runs))
    if other:
        failures.append("launcher output: %s" % other[0])

    # Descriptors: the count moves with the children that run (one descriptor each) and a
    # start in progress (a pipe), so the last tenth of the run may exceed the first tenth's
    # peak by that much; a descriptor lost per run would add hundreds.
    if len(samples) < 10:
        failures.append("only %d samples of the running launcher" % len(samples))
        first_max = last_max = max_zombies = max_children = 0
    else:
        tenth = max(len(samples) // 10, 1)
        first_max = max(s[1] for s in samples[:tenth])
        last_max = max(s[1] for s in samples[-tenth:])
        max_zombies = max(s[2] for s in samples)
        max_children = max(s[2] + s[3] for s in samples)
        slots = args.jobs if args.jobs > 0 else len(os.sched_getaffinity(0))
        if last_max > first_max + slots + 2:
            failures.append("descriptors grew from %d to %d" % (first_max, last_max))
        # Children that ended but were never reaped would pile up beyond the slots.
        if max_children > slots:
            failures.append("%d children at once (%d unreaped) with %d slots"
                            % (max_children, max_zombies, slots))

    print("makespan:                 %.1f s (%d runs, %.1f ms each on average)"
          % (makespan, args.runs, 1000 * makespan / args.runs))
    if run_ms:
        print("solver run times:         %.0f to %.0f ms (start to end, as the solvers saw them)"
              % (min(run_ms), max(run_ms)))
    print("launcher peak RSS:        %d KiB (VmHWM, sampled every %d ms)"
          % (peak_kib, 1000 * SAMPLE_SECONDS))
    print("launcher CPU (user+sys):  %.2f s (%.2f + %.2f), %.3f ms per run; solvers' CPU: %.2f s"
          % (own_cpu, own_user, own_sys, 1000 * own_cpu / args.runs, children_cpu))
    print("descriptors:              at most %d in the first tenth, %d in the last (%d samples)"
          % (first_max, last_max, len(samples)))
    print("children:                 at most %d at once (%d of them ended, not yet reaped); "
          "%d left after it exited" % (max_children, max_zombies, left_behind))
    print("runs:                     %d results, %d distinct command lines, %d process ids"
          % (len(seen), len(seen), len(pids)))

    if args.keep or failures:
        print("sweep folder kept: %s" % folder)
    else:
        shutil.rmtree(folder)
    if failures:
        for failure in failures:
            print("FAIL: %s" % failure)
        return 1
    print("soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
