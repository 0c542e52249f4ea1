#!/usr/bin/env bash
# What a sweep's source and its results table cost the launcher (Linux), for the same runs from
# wavelengths.txt, from --grid (one name, and two: wavelengths by radii) and from --sweep of a
# two-column table: the dry run's own time and peak memory and the first start for N runs, and
# the own CPU per run of real sweeps of M runs without --results, with it and with --collect,
# and the results table's size per run.
#
#   BUILD_DIR=build-release bench/launcher-sweep.sh [N [M [REPEAT]]]
#       defaults: 100000 runs prepared, 2000 real runs (starts are 50 ms apart: M = 2000 takes
#       100 s a sweep, some 20 minutes in all), 3
#   bench/launcher-sweep.sh --quick      (2000 prepared, 40 real, 10 radii, once: for CI)
#
# SIDE_BY_SIDE=1 runs the three kinds of real sweep at once, each repeat, so that they share
# whatever else the machine does meanwhile (the processors are then less idle).
# N is a multiple of the two-name grid's radii (RADII, default 100), M of four times them. The
# sweeps run in a temporary folder of $TMPDIR (DIR=... for another). Builds runmultiproc and the
# stand-in solver in $BUILD_DIR (default: build-release, a Release build) first. Prints, asserts
# no time; fails only when a sweep fails, runs other runs than its source holds, or its results
# table is wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
if [ "${1:-}" = --quick ]; then
    runs=2000 sweep_runs=40 repeat=1 radii=10
else
    runs=${1:-100000} sweep_runs=${2:-2000} repeat=${3:-3} radii=${RADII:-100}
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc velmor_tarsin -j2 >/dev/null

extra=()
if [ -n "${DIR:-}" ]; then
    extra+=(--dir "$DIR")
fi
if [ -n "${SIDE_BY_SIDE:-}" ]; then
    extra+=(--side-by-side)
fi
exec python3 "$root/bench/launcher_sweep.py" --runs "$runs" --sweep-runs "$sweep_runs" \
    --radii "$radii" --repeat "$repeat" --launcher "$build/runmultiproc" \
    --solver-dir "$build/solvers" "${extra[@]}"
