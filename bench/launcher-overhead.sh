#!/usr/bin/env bash
# The launcher's own CPU time per run (Linux), beside xargs -P and GNU parallel: N runs of a
# solver that does nothing, on all processors, in a temporary folder of $TMPDIR (the input
# file's rewrite, with its flushes to the disk, counts: run it on the disk you sweep on).
#
#   BUILD_DIR=build-release bench/launcher-overhead.sh [N [REPEAT]]   (defaults: 400 runs, 3)
#   bench/launcher-overhead.sh --quick                              (20 runs once, for CI)
#
# Builds runmultiproc in $BUILD_DIR (default: build-release, a Release build) first.
# Target: at most 0.4 ms of the launcher's own CPU per run. Prints, asserts no time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
if [ "${1:-}" = --quick ]; then
    runs=20 repeat=1
else
    runs=${1:-400} repeat=${2:-3}
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc -j2 >/dev/null

extra=()
if ! command -v parallel >/dev/null; then
    echo "GNU parallel is not installed (apt-get install -y parallel): compared with xargs only"
    extra+=(--no-parallel)
fi
exec python3 "$root/bench/launcher_overhead.py" --runs "$runs" --repeat "$repeat" \
    --launcher "$build/runmultiproc" "${extra[@]}"
