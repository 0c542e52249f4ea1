#!/usr/bin/env bash
# Builds everything (benchmarks included) with the `dev` preset (debug, warnings as errors)
# and runs the test suite. BUILD_DIR puts the build elsewhere than the preset's build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=$(nproc)
cmake --preset dev -B "$build"
cmake --build "$build" -j"$jobs"
ctest --preset dev --test-dir "$build" -j"$jobs" --no-tests=error
