#!/usr/bin/env bash
# Makespan of runmultiproc in a Slurm allocation of two CPUs, every run a job step, against
# the launcher's schedule (2 slots, 50 ms before each start), beside the same sweep run
# locally in the allocation, and the cost of a bare job step.
#
#   bench/slurm-makespan.sh [N [T [REPEAT]]]      (defaults: 40 runs, 1 s, 1 repetition)
#
# Needs a Slurm that answers: SLURM_CONF, or the one of scripts/slurm-local.sh (started here
# when root may start it). Builds runmultiproc and the stand-in solver in $BUILD_DIR
# (default: build-release, the `release` preset) first. Target: within 3% of the schedule
# for N = 40, T = 1 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)

if [ -z "${SLURM_CONF:-}" ]; then
    bash "$root/scripts/slurm-local.sh" status || bash "$root/scripts/slurm-local.sh" start
    SLURM_CONF=$(bash "$root/scripts/slurm-local.sh" conf)
    export SLURM_CONF
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc velmor_tarsin -j2 >/dev/null

exec python3 "$root/bench/slurm_makespan.py" --jobs "${1:-40}" --seconds "${2:-1}" \
    --repeat "${3:-1}" --launcher "$build/runmultiproc" --solver-dir "$build/solvers"
