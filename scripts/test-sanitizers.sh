#!/usr/bin/env bash
# The test suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-sanitize}
jobs=$(nproc)
cmake --preset sanitize -B "$build"
cmake --build "$build" -j"$jobs"
ctest --preset sanitize --test-dir "$build" -j"$jobs" --no-tests=error
