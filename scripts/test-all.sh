#!/usr/bin/env bash
# The whole suite: Linux, Linux under the sanitizers, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Linux =="
bash scripts/test-linux.sh
echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer =="
bash scripts/test-sanitizers.sh
echo "== Windows (MinGW-w64 cross build, under Wine) =="
bash scripts/test-windows.sh
