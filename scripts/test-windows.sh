#!/usr/bin/env bash
# Cross-builds the Windows executables with MinGW-w64 and runs the whole test suite under
# Wine, headless, in a throwaway Wine prefix. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-win}
jobs=${JOBS:-2}

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNMULTIPROC_WERROR=ON -DRUNMULTIPROC_BENCHMARKS=OFF
cmake --build "$build" -j"$jobs"

# No display, no debug chatter, no offer to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/runmultiproc-wine.XXXXXX")
export WINEPREFIX
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The first start of a prefix takes several seconds; do it once, before any test is timed.
# The server stays up between the tests, and so do the Wine services that wineboot starts:
# started here, they hold no pipe of ctest's, which would otherwise wait for them to end.
echo "initialising Wine prefix $WINEPREFIX"
wineserver -p
wine wineboot -i </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
