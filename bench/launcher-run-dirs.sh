#!/usr/bin/env bash
# What a folder of its own per run costs the launcher (Linux): its own CPU time per run and the
# time from its start to its first solver's start, without --run-dirs, with it (a sweep folder
# of 1 KB), with a 50 MB mesh beside it linked into each run's folder, and copied
# (--copy-inputs; the copy's means, a clone by FICLONE or copy_file_range, is reported).
#
#   BUILD_DIR=build-release bench/launcher-run-dirs.sh [N [COPY_N [FIRST_N [REPEAT]]]]
#       defaults: 2000 runs for the CPU time, 100 of them with the mesh copied (fewer when half
#       the free space cannot hold their copies), 100000 wavelengths for the first start, 3
#   bench/launcher-run-dirs.sh --quick      (20, 5 copied of a 5 MB mesh, 2000, once: for CI)
#
# The sweeps run in a temporary folder of $TMPDIR (default /tmp: a local disk; DIR=... for
# another, e.g. a btrfs or xfs mount, where the copies are clones). Builds runmultiproc and the
# stand-in solver in $BUILD_DIR (default: build-release, a Release build) first. Prints,
# asserts no time; fails only when a sweep fails or a run did not read its own input file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
mesh=50
if [ "${1:-}" = --quick ]; then
    runs=20 copy_runs=5 first_runs=2000 repeat=1 mesh=5
else
    runs=${1:-2000} copy_runs=${2:-100} first_runs=${3:-100000} repeat=${4:-3}
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc velmor_tarsin -j2 >/dev/null

dir=()
if [ -n "${DIR:-}" ]; then
    dir=(--dir "$DIR")
fi
exec python3 "$root/bench/launcher_run_dirs.py" --runs "$runs" --copy-runs "$copy_runs" \
    --first-runs "$first_runs" --repeat "$repeat" --mesh-mb "$mesh" \
    --launcher "$build/runmultiproc" --solver-dir "$build/solvers" "${dir[@]}"
