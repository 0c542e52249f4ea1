#!/usr/bin/env bash
# Whole processes on the same generated parameter file: CTextFile's load, SetValue and
# write-back (textfile_rewrite) against `sed -i` followed by `sync`, against `cp`, and against
# the plainest getline program that does CTextFile's work; median wall time and peak memory.
#
#   bench/textfile-vs-tools.sh [--quick] [--lines N] [--repeat R]
#
# --quick: a small file and one repetition, to show that everything runs (no time is judged).
# Builds textfile_rewrite and getline_rewrite in $BUILD_DIR (default: build-release,
# the `release` preset) first; the files go to a fresh directory under $TMPDIR (default
# /tmp). Exits non-zero only when a program fails or the two rewriting programs disagree,
# never on a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
mkdir -p "$build" && build=$(cd "$build" && pwd)  # a relative one means the caller's directory

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target textfile_rewrite getline_rewrite -j2 >/dev/null

exec python3 "$root/bench/textfile_vs_tools.py" --textfile "$build/bench/textfile_rewrite" \
    --getline "$build/bench/getline_rewrite" "$@"
