#!/usr/bin/env bash
# Every benchmark, run once in a quick mode on the build that scripts/test-linux.sh made, so
# that none of them stops working unseen. Nothing here asserts a time: the figures in
# docs/benchmarks.md come from the full runs, with the commands given there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
export BUILD_DIR=$build

echo "-- text files: load, change, write back (Google Benchmark, one pass each)"
"$build/bench/textfile_bench" --benchmark_min_time=0.001
sh bench/textfile_memory.sh "$build/bench/textfile_bench"
bash bench/textfile-vs-tools.sh --quick
echo "-- the launcher's own CPU time per run"
bash bench/launcher-overhead.sh --quick
echo "-- the preparation before the first start"
bash bench/launcher-first-start.sh --quick
echo "-- a folder of its own per run: CPU per run and the first start"
bash bench/launcher-run-dirs.sh --quick
echo "-- parameter sweeps: preparing, the first start, and the results table's cost per run"
bash bench/launcher-sweep.sh --quick
"$build/bench/results_bench" --benchmark_min_time=0.001
echo "-- the launcher's makespan"
bash bench/launcher-makespan.sh 4 0.1 1
echo "-- soak"
bash bench/soak.sh 200 0 10
if [ -n "${SLURM_CONF:-}" ] && bash scripts/slurm-local.sh status >/dev/null 2>&1; then
    echo "-- the launcher's makespan in a Slurm allocation"
    bash bench/slurm-makespan.sh 4 0.1 1
    echo "-- many runs in a two-node allocation: agents or a step per run"
    bash bench/slurm-agents.sh --quick
else
    echo "-- no Slurm answers here: the Slurm benchmarks are not run"
fi
