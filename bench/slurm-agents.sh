#!/usr/bin/env bash
# Many runs in one allocation of two nodes (salloc -p two -N2, one CPU each): an agent per
# node against a job step per run (--steps-per-run), beside the same sweep run locally
# (--local -j 2) in the same allocation. For each: the job steps made, the launcher's and the
# agents' own CPU per run, and the makespan against its schedule.
#
#   bench/slurm-agents.sh [N [T [REPEAT]]]    (defaults: 200 runs, 1 s, 1 repetition; median)
#   bench/slurm-agents.sh --quick             (6 runs of 0.1 s once, for CI)
#
# KEEP_DIR=<dir> leaves the sweeps' folders there (their job logs and the stand-in's result
# files with its start and end stamps), to see where the time went.
# Needs a Slurm with a partition `two` of two nodes that answers: SLURM_CONF, or the one of
# scripts/slurm-local.sh (started here when root may start it). Builds runmultiproc and the
# stand-in solver in $BUILD_DIR (default: build-release, the `release` preset) first. Goals,
# with agents: one step per node, the launcher's CPU per run within 1.5x of the local
# sweep's, the makespan within 2% of the per-node schedule. Prints, asserts no time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
# Absolute: the sweeps run in folders of their own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
if [ "${1:-}" = --quick ]; then
    runs=6 seconds=0.1 repeat=1
else
    runs=${1:-200} seconds=${2:-1} repeat=${3:-1}
fi

if [ -z "${SLURM_CONF:-}" ]; then
    bash "$root/scripts/slurm-local.sh" status || bash "$root/scripts/slurm-local.sh" start
    SLURM_CONF=$(bash "$root/scripts/slurm-local.sh" conf)
    export SLURM_CONF
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset release -B "$build" >/dev/null
fi
cmake --build "$build" --target runmultiproc velmor_tarsin -j2 >/dev/null

exec python3 "$root/bench/slurm_agents.py" --jobs "$runs" --seconds "$seconds" \
    --repeat "$repeat" --launcher "$build/runmultiproc" --solver-dir "$build/solvers" \
    ${KEEP_DIR:+--keep "$KEEP_DIR"}
