#!/usr/bin/env python3
"""Whole-process times and peak memory of CTextFile's load, change and write-back beside
sed -i + sync, cp and a getline program, each on a fresh copy of the same file.

Called by textfile-vs-tools.sh, which builds the programs; see there for the usage.
"""
import argparse
import ctypes
import hashlib
import os
import shlex
import shutil
import statistics
import sys
import tempfile
import time

QUICK_LINES = 20000
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans of this process's children come back to it, so that it can wait for them."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def run_timed(commands, subreaper):
    """Runs the argument lists one after another, each when the one before succeeded (as
    `a && b`). Returns (wall seconds, peak RSS in KiB, failure text or None).

    A forked child starts as a copy of this Python process, and the kernel keeps that size
    in the child's peak across exec. So, where it can, the commands run in the background of
    a small shell that exits at once: its child, forked from the shell, comes back to this
    process as an orphan, and its peak is its own (or the shell's size, about 1 MiB)."""
    script = " && ".join(" ".join(shlex.quote(word) for word in argv) for argv in commands)
    start = time.perf_counter()
    if subreaper:
        pid = os.fork()
        if pid == 0:
            try:
                os.execv("/bin/sh", ["sh", "-c", "(%s) &" % script if len(commands) > 1
                                     else "%s &" % script])
            finally:
                os._exit(127)
        _, status, _ = os.wait4(pid, 0)  # the shell, which only started the commands
        if os.waitstatus_to_exitcode(status) != 0:
            return (time.perf_counter() - start, 0,
                    "sh: exit code %d" % os.waitstatus_to_exitcode(status))
        pid, status, usage = os.wait4(-1, 0)
    else:
        pid = os.fork()
        if pid == 0:
            try:
                os.execv("/bin/sh", ["sh", "-c", script])
            finally:
                os._exit(127)
        pid, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        return seconds, usage.ru_maxrss, "%s: exit code %d" % (script, code)
    return seconds, usage.ru_maxrss, None  # KiB on Linux


def digest(path):
    """A hash of the file's bytes, read in pieces: this process stays small (see run_timed)."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 16), b""):
            h.update(piece)
    return h.hexdigest()


def fresh_copy(pristine, path):
    """A copy of the pristine file, on the disk before anything is timed, so that no case
    pays for flushing another's data."""
    shutil.copyfile(pristine, path)
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--textfile", required=True, help="the textfile_rewrite program")
    parser.add_argument("--getline", required=True, help="the getline_rewrite program")
    parser.add_argument("--quick", action="store_true", help="a small file, one repetition")
    parser.add_argument("--lines", type=int, default=None, help="stored lines of the file")
    parser.add_argument("--repeat", type=int, default=None, help="repetitions of each case")
    args = parser.parse_args()
    lines = args.lines or (QUICK_LINES if args.quick else 655000)
    repeat = args.repeat or (1 if args.quick else 7)
    for tool in ("sed", "sync", "cp"):
        if shutil.which(tool) is None:
            print("%s is not installed" % tool, file=sys.stderr)
            return 1

    subreaper = become_subreaper()
    work = tempfile.mkdtemp(prefix="textfile-vs-tools.")
    try:
        pristine = os.path.join(work, "pristine.inp")
        _, _, failure = run_timed([[args.textfile, "--generate", pristine, str(lines)]], subreaper)
        if failure:
            print("cannot generate the file: " + failure, file=sys.stderr)
            return 1
        size = os.path.getsize(pristine)
        path = os.path.join(work, "case.inp")
        copy = os.path.join(work, "copy.inp")
        cases = [
            ("CTextFile (textfile_rewrite)", [[args.textfile, path]]),
            ("getline, vector<string> (getline_rewrite)", [[args.getline, path]]),
            ("sed -i 's/^[[:space:]]*//' F && sync F",
             [["sed", "-i", "s/^[[:space:]]*//", path], ["sync", path]]),
            ("cp F G", [["cp", path, copy]]),
        ]
        times = {name: [] for name, _ in cases}
        peaks = {name: 0 for name, _ in cases}
        outputs = {}
        for round_index in range(repeat):
            # Each round starts with another case, so that none always follows the same one.
            shift = round_index % len(cases)
            for name, commands in cases[shift:] + cases[:shift]:
                fresh_copy(pristine, path)
                if os.path.exists(copy):
                    os.unlink(copy)
                seconds, peak, failure = run_timed(commands, subreaper)
                if failure:
                    print("%s failed: %s" % (name, failure), file=sys.stderr)
                    return 1
                times[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
                if round_index == 0:
                    outputs[name] = digest(path)
        # The two programs that do the same work must leave the same bytes.
        if outputs[cases[0][0]] != outputs[cases[1][0]]:
            print("textfile_rewrite and getline_rewrite wrote different files", file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {name: statistics.median(values) for name, values in times.items()}
    # What starting a command costs here, and the least peak a child can show (the size of
    # the process it was forked from).
    start_cost, floor, _ = run_timed([["true"]], subreaper)
    print("file: %d stored lines, %d bytes; %d repetitions; median wall time; peak RSS"
          % (lines, size, repeat))
    print("each case includes starting it through a shell (%.1f ms for `true`), and no peak"
          " is below %d KiB%s" % (start_cost * 1000, floor,
                                  "" if subreaper else " (children start as copies of Python)"))
    print("| case | median wall | peak RSS | RSS / file size |")
    print("|---|---|---|---|")
    for name, _ in cases:
        print("| %s | %.1f ms | %d KiB | %.2f |"
              % (name, median[name] * 1000, peaks[name], peaks[name] * 1024.0 / size))
    textfile = median[cases[0][0]]
    print()
    print("CTextFile / (sed -i + sync): %.2f" % (textfile / median[cases[2][0]]))
    print("CTextFile / cp:              %.2f" % (textfile / median[cases[3][0]]))
    print("CTextFile / getline:         %.2f" % (textfile / median[cases[1][0]]))
    print("CTextFile peak RSS / file:   %.2f" % (peaks[cases[0][0]] * 1024.0 / size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
