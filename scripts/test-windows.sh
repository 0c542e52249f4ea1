#!/usr/bin/env bash
# Cross-builds the Windows executables with MinGW-w64 and runs the whole test suite under
# Wine, headless, in a throwaway Wine prefix. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-win}
jobs=${JOBS:-2}

cmake --preset windows -B "$build"
cmake --build "$build" -j"$jobs"

# No display, no debug chatter, no offer to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/runmultiproc-wine.XXXXXX")
export WINEPREFIX
# A small file system for the write-back tests that fill a disk, where this user may mount
# one; Wine shows it under Z:. Without it those tests are skipped.
small=$(mktemp -d "${TMPDIR:-/tmp}/runmultiproc-small.XXXXXX")
small_mounted=no
if mount -t tmpfs -o size=512k,mode=0700 tmpfs "$small" 2>/dev/null; then
    small_mounted=yes
    export RUNMULTIPROC_SMALL_VOLUME="Z:${small//\//\\}"
else
    echo "cannot mount a small tmpfs here: the full-disk tests will be skipped"
fi
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    if [ "$small_mounted" = yes ]; then umount "$small" 2>/dev/null || true; fi
    rmdir "$small" 2>/dev/null || true
}
trap cleanup EXIT

# The first start of a prefix takes several seconds; do it once, before any test is timed.
# The server stays up between the tests, and so do the Wine services that wineboot starts:
# started here, they hold no pipe of ctest's, which would otherwise wait for them to end.
echo "initialising Wine prefix $WINEPREFIX"
wineserver -p
wine wineboot -i </dev/null >/dev/null 2>&1

# A build directory that holds no test is a failure, never a pass.
ctest --preset windows --test-dir "$build" -j"$jobs" --no-tests=error
