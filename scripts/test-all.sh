#!/usr/bin/env bash
# The whole suite: Linux, the README's demo command, Linux under the sanitizers, the Windows
# build under Wine, a bounded run of each fuzz target, and every benchmark once in its quick mode.
set -euo pipefail
cd "$(dirname "$0")/.."
# A real Slurm for the cluster tests, stopped at the end if started here; where none can be
# started, those tests skip.
slurm_started=no
if ! bash scripts/slurm-local.sh status; then
    if bash scripts/slurm-local.sh start; then
        slurm_started=yes
    else
        echo "no Slurm could be started here: the tests inside an allocation skip"
    fi
fi
trap '[ $slurm_started = no ] || bash scripts/slurm-local.sh stop' EXIT
SLURM_CONF=$(bash scripts/slurm-local.sh conf)
export SLURM_CONF
echo "== Linux =="
bash scripts/test-linux.sh
echo "== The README's demo command, in a fresh copy of the source =="
bash tests/check-readme-demo.sh
echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer =="
bash scripts/test-sanitizers.sh
echo "== Windows (MinGW-w64 cross build, under Wine) =="
bash scripts/test-windows.sh
echo "== Fuzzing (libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, 60 s per target) =="
bash scripts/fuzz.sh 60
echo "== Benchmarks, quick (each built and run once; no time is asserted) =="
bash scripts/bench-quick.sh
