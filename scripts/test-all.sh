#!/usr/bin/env bash
# The whole suite: Linux, Linux under the sanitizers, the Windows build under Wine, and a
# bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Linux =="
bash scripts/test-linux.sh
echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer =="
bash scripts/test-sanitizers.sh
echo "== Windows (MinGW-w64 cross build, under Wine) =="
bash scripts/test-windows.sh
echo "== Fuzzing (libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, 60 s per target) =="
bash scripts/fuzz.sh 60
