#!/usr/bin/env bash
# How long the preparation keeps the first solver waiting (Linux): the time from the launcher's
# start to its first solver's start for N wavelengths, on a local disk and on tmpfs, and from it
# the preparation's cost per run (against a sweep of one wavelength).
#
#   BUILD_DIR=build-release bench/launcher-first-start.sh [N [REPEAT]]  (defaults: 100000 runs, 3)
#   bench/launcher-first-start.sh --quick                              (2000 runs once, for CI)
#
# The disk is a folder of $TMPDIR (default /tmp; it must be a local disk, not tmpfs, for the
# figure to mean anything), the tmpfs /dev/shm. Builds runmultiproc and the stand-in solver in
# $BUILD_DIR (default: build-release, a Release build) first.
# Targets: the first start within 3 s for N = 100,000 on the disk; at most 0.2 ms per run on
# tmpfs. Prints, asserts no time; fails only when a sweep fails or leaves the input file wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
if [ "${1:-}" = --quick ]; then
    runs=2000 repeat=1
else
    runs=${1:-100000} repeat=${2:-3}
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc velmor_tarsin -j2 >/dev/null

exec python3 "$root/bench/launcher_first_start.py" --runs "$runs" --repeat "$repeat" \
    --launcher "${LAUNCHER:-$build/runmultiproc}" --solver-dir "$build/solvers"
