#!/usr/bin/env python3
"""What a folder of its own per run (--run-dirs) costs the launcher: its own CPU time per run
and the time from its start to its first solver's start, for four sweep folders. Called by
launcher-run-dirs.sh.

  shared input   without --run-dirs: the one solver input file takes every run's wavelength
                 before the first start (staged, one durable flush at the end)
  own folders    --run-dirs, the sweep folder of 1 KB: the control file, the input file, the
                 list (linked in)
  mesh linked    the same and a mesh file of 50 MB, linked into each run's folder
  mesh copied    the same with --copy-inputs: the mesh and the list copied into each folder

Own CPU is the launcher process's own (user + system, its solvers excluded), less what the same
sweep folder costs with an empty list, over N (as launcher_overhead.py). The first start is the
stand-in solver's start stamp (as launcher_first_start.py), for N wavelengths against one. The
copied case makes fewer runs (--copy-runs), no more than their copies fit in half the free
space; which means of copying the launcher took (a clone by FICLONE or a copy by
copy_file_range) is read from strace on a sweep of one run, or probed with FICLONE where strace
is missing or cannot trace.
"""
import argparse
import collections
import errno
import fcntl
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from launcher_first_start import first_start_seconds
from launcher_makespan import make_case, measure
from launcher_overhead import filesystem_of, make_empty_case

FICLONE = 0x40049409  # _IOW(0x94, 9, int), from linux/fs.h

CASE = collections.namedtuple("CASE", "label run_dirs mesh copy")
CASES = [
    CASE("shared input", False, False, False),
    CASE("own folders", True, False, False),
    CASE("mesh linked", True, True, False),
    CASE("mesh copied", True, True, True),
]


def make_sweep(directory, n, case, mesh):
    """The sweep folder of case for N wavelengths (none for N = 0), the mesh hard-linked in: a
    regular file to the launcher, and no disk space per sweep."""
    if n:
        make_case(directory, n)
    else:
        make_empty_case(directory)
    if case.mesh:
        os.link(mesh, os.path.join(directory, "mesh.bin"))


def options_of(case, runs):
    options = ["--local"]
    if case.run_dirs:
        options += ["--run-dirs", runs]
    if case.copy:
        options.append("--copy-inputs")
    return options


def read_result(path):
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(": ")
            fields[key] = value
    return fields


def wrong_results(case, results, n):
    """What is wrong with the results of a sweep of case over N wavelengths, as a list of
    complaints: each run read its own wavelength from its own input file (--run-dirs), or the
    last one from the shared file, and each run folder holds the mesh as a link or a copy."""
    last = "%f" % (0.4 + 0.5 * (n - 1) / max(n - 1, 1))
    complaints = []
    names = [name for name in os.listdir(results) if name.startswith("result_")]
    for name in names:
        fields = read_result(os.path.join(results, name))
        own = fields.get("cmdline", "").split()[1:2]
        read = fields.get("input_line5", "").split()[:1]
        if read != (own if case.run_dirs else [last]):
            complaints.append("%s read %s from its input file" % (name, read))
            break
    if case.mesh:
        meshes = glob.glob(os.path.join(results, "..", "runs", "*", "*", "mesh.bin"))
        if len(meshes) < len(names):
            complaints.append("%d run folders, %d meshes" % (len(names), len(meshes)))
        for mesh in meshes:
            if os.path.islink(mesh) == case.copy:
                complaints.append("%s is %s" % (mesh, "a link" if case.copy else "a copy"))
                break
    return complaints


def copy_path_taken(launcher, root, mesh):
    """How the launcher copies a file in root: traced on a sweep of one run, else probed."""
    sweep = os.path.join(root, "trace")
    make_sweep(sweep, 1, CASES[-1], mesh)
    log = sweep + ".strace"
    os.environ["VELMOR_STANDIN_RESULT_DIR"] = sweep
    try:
        traced = subprocess.run(
            ["strace", "-f", "-qq", "-o", log, "-e", "trace=ioctl,copy_file_range", launcher]
            + options_of(CASES[-1], os.path.join(root, "trace.runs")),
            cwd=sweep, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        with open(log) as f:
            calls = [line for line in f if "FICLONE" in line or "copy_file_range(" in line]
    except OSError:  # no strace
        traced, calls = False, []
    finally:
        shutil.rmtree(sweep + ".runs", ignore_errors=True)
    if traced and calls:
        how = "strace"
        cloned = any("FICLONE" in line and line.rstrip().endswith("= 0") for line in calls)
        in_kernel = any("copy_file_range(" in line and not line.rstrip().endswith("= 0")
                        and "= -1" not in line for line in calls)
    else:
        how = "probed"
        with open(os.path.join(sweep, "mesh.bin"), "rb") as source, \
                open(os.path.join(sweep, "clone"), "wb") as dest:
            try:
                fcntl.ioctl(dest.fileno(), FICLONE, source.fileno())
                cloned = True
            except OSError as error:
                if error.errno not in (errno.EOPNOTSUPP, errno.EXDEV, errno.EINVAL,
                                       errno.ENOTTY):
                    raise
                cloned = False
        in_kernel = not cloned
    shutil.rmtree(sweep)
    if os.path.exists(log):
        os.unlink(log)
    if cloned:
        return "FICLONE, a clone sharing the blocks (%s)" % how
    if in_kernel:
        return "copy_file_range, the bytes copied in the kernel (%s)" % how
    return "read/write (%s)" % how


def sweep_in(root, name):
    """A sweep's folders: the sweep folder, its run folders' root and its results folder, all
    beside each other, so that neither the runs nor the results are in the sweep folder."""
    base = os.path.join(root, name)
    os.makedirs(base)
    results = os.path.join(base, "results")
    os.makedirs(results)
    os.environ["VELMOR_STANDIN_RESULT_DIR"] = results
    return os.path.join(base, "sweep"), os.path.join(base, "runs"), results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", "-n", type=int, default=2000, help="runs for the CPU time")
    parser.add_argument("--copy-runs", type=int, default=100,
                        help="runs for the CPU time with the mesh copied (fewer if short of room)")
    parser.add_argument("--first-runs", type=int, default=100000,
                        help="wavelengths for the first start")
    parser.add_argument("--repeat", "-r", type=int, default=3)
    parser.add_argument("--mesh-mb", type=float, default=50)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--solver-dir", required=True)
    parser.add_argument("--dir", default=None, help="where the sweeps run (default: $TMPDIR)")
    args = parser.parse_args()
    launcher = os.path.abspath(args.launcher)
    first_n = args.first_runs

    os.environ["PATH"] = os.path.abspath(args.solver_dir) + os.pathsep + os.environ["PATH"]
    os.environ["VELMOR_STANDIN_MS"] = "0"
    os.environ["VELMOR_STANDIN_QUIET"] = "1"
    for name in ("VELMOR_STANDIN_EXIT", "VELMOR_STANDIN_PLAN", "VELMOR_STANDIN_RESULT_NAME"):
        os.environ.pop(name, None)

    root = tempfile.mkdtemp(prefix="launcher-run-dirs-", dir=args.dir)
    failed = False
    try:
        mesh = os.path.join(root, "mesh.bin")
        mesh_bytes = int(args.mesh_mb * 1024 * 1024)
        with open(mesh, "wb") as f:
            for _ in range(0, mesh_bytes, 1 << 20):
                f.write(os.urandom(min(1 << 20, mesh_bytes - f.tell())))
        # Each copied run takes the mesh's size until the sweep is removed; a clone takes
        # (almost) nothing, but its room is kept all the same.
        room = shutil.disk_usage(root).free // 2
        copy_n = max(1, min(args.copy_runs, room // max(mesh_bytes, 1)))
        print("in %s (%s), %d processors, a mesh of %.0f MB"
              % (root, filesystem_of(root), len(os.sched_getaffinity(0)), mesh_bytes / 2**20))
        if copy_n < args.copy_runs:
            print("only %d copied runs fit in half of the %.1f GB free"
                  % (copy_n, 2 * room / 1e9))
        print("copies of the mesh: %s" % copy_path_taken(launcher, root, mesh))
        print("median of %d; CPU: own time less that of an empty list, over N; first start:"
              " N = %d against N = 1" % (args.repeat, first_n))

        cpu = {case: {0: [], 1: []} for case in CASES}
        first = {case: {1: [], first_n: []} for case in CASES}
        for run in range(args.repeat):
            for case in CASES:
                n = copy_n if case.copy else args.runs
                for count in (0, n):
                    name = "cpu-%d-%s-%d" % (CASES.index(case), count, run)
                    sweep, runs, results = sweep_in(root, name)
                    make_sweep(sweep, count, case, mesh)
                    _, seconds, code = measure([launcher] + options_of(case, runs), sweep)
                    complaints = wrong_results(case, results, count)
                    done = len(os.listdir(results))
                    if code != 0 or done != count or complaints:
                        print("%s, N = %d: FAILED (exit %d, %d of %d results) %s"
                              % (case.label, count, code, done, count, "; ".join(complaints)))
                        failed = True
                    cpu[case][min(count, 1)].append(seconds)
                    shutil.rmtree(os.path.dirname(sweep))
                for count in (1, first_n):
                    name = "first-%d-%d-%d" % (CASES.index(case), count, run)
                    sweep, runs, results = sweep_in(root, name)
                    make_sweep(sweep, count, case, mesh)
                    seconds, code = first_start_seconds(launcher, sweep, count > 1,
                                                        options_of(case, runs), results)
                    # The whole sweep of one ends by itself; a longer one is interrupted.
                    complaints = wrong_results(case, results, count)
                    if seconds is None or code != (143 if count > 1 else 0) or complaints:
                        print("%s, first start, N = %d: FAILED (exit %d, first start %s) %s"
                              % (case.label, count, code, seconds, "; ".join(complaints)))
                        failed = True
                    else:
                        first[case][count].append(seconds)
                    shutil.rmtree(os.path.dirname(sweep))

        print("%-13s %6s %14s %14s %16s %16s"
              % ("case", "runs", "own CPU / run", "first start", "first start",
                 "before the first"))
        print("%-13s %6s %14s %14s %16s %16s"
              % ("", "", "", "N = 1", "N = %d" % first_n, "start, per run"))
        for case in CASES:
            n = copy_n if case.copy else args.runs
            line = "%-13s %6d" % (case.label, n)
            if cpu[case][0] and cpu[case][1]:
                per_run = (statistics.median(cpu[case][1]) - statistics.median(cpu[case][0])) / n
                line += " %11.3f ms" % (1000 * per_run)
            else:
                line += " %14s" % "-"
            one, many = first[case][1], first[case][first_n]
            if one and many:
                one, many = statistics.median(one), statistics.median(many)
                line += " %12.3f s %14.3f s %13.5f ms" % (
                    one, many, 1000 * (many - one) / max(first_n - 1, 1))
            print(line)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
