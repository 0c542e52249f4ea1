#!/usr/bin/env bash
# Makespan of runmultiproc against the ideal and against xargs -P and GNU parallel, and the
# launcher's own CPU time, for N jobs of T seconds of the stand-in solver on P = nproc.
#
#   bench/launcher-makespan.sh [N [T [REPEAT]]]      (defaults: 40 jobs, 1 s, 1 repetition)
#
# Builds runmultiproc and the stand-in solver in $BUILD_DIR (default: build-release,
# the `release` preset) first.
# Targets: makespan within 2% of the ideal for N = 40, T = 1 s; own CPU below 1% of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=${1:-40}
seconds=${2:-1}
repeat=${3:-1}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc velmor_tarsin -j2 >/dev/null

extra=()
if ! command -v parallel >/dev/null; then
    echo "GNU parallel is not installed (apt-get install -y parallel): compared with xargs only"
    extra+=(--no-parallel)
fi

exec python3 "$root/bench/launcher_makespan.py" --jobs "$jobs" --seconds "$seconds" \
    --procs "$(nproc)" --repeat "$repeat" --launcher "$build/runmultiproc" \
    --solver-dir "$build/solvers" "${extra[@]}"
