#!/usr/bin/env bash
# Soak test of runmultiproc (Linux): one sweep of RUNS stand-in solver runs, each of a random
# length between MIN_MS and MAX_MS, on all processors (or JOBS at once). At the end it checks that every run
# happened exactly once with its own command line, that no child outlived the launcher or
# stayed unreaped and that its descriptors did not grow, and prints the launcher's peak
# memory and its own CPU time per run. Not part of CI's test run.
#
#   BUILD_DIR=build-release bench/soak.sh [RUNS [MIN_MS [MAX_MS]]]    (defaults: 2000 runs, 0 to 100 ms)
#   JOBS=1000 BUILD_DIR=build-release bench/soak.sh 1000 60000 60000   (a thousand at once)
#
# Builds nothing: runmultiproc and the stand-in solver must be in $BUILD_DIR (default: build-release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${1:-2000}
min_ms=${2:-0}
max_ms=${3:-100}

for program in "$build/runmultiproc" "$build/solvers/velmor_tarsin.exe"; do
    if [ ! -x "$program" ]; then
        echo "soak: no $program; build first: cmake --build $build" >&2
        exit 2
    fi
done

exec python3 "$root/bench/soak.py" --runs "$runs" --min-ms "$min_ms" --max-ms "$max_ms" \
    --jobs "${JOBS:-0}" --launcher "$(cd "$build" && pwd)/runmultiproc" --solver-dir "$(cd "$build/solvers" && pwd)"
