#!/usr/bin/env bash
# The Linux suite and the sanitizer suite while a busy loop runs on every processor, as on a
# shared CI machine: a test that measures a delay where a loaded child notices it, rather
# than where it is made, fails here. Not part of CI's run (it takes far longer).
#
#   BUILD_DIR=build SANITIZE_BUILD_DIR=build-sanitize bash scripts/test-under-load.sh
#
# Exits non-zero when any test of either suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${BUILD_DIR:-build}
sanitize_build=${SANITIZE_BUILD_DIR:-build-sanitize}

loops=()
suite=
stop() {
    if [ -n "$suite" ]; then
        kill -TERM -- "-$suite" 2>/dev/null || true
        wait "$suite" 2>/dev/null || true
    fi
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
    loops=()
}
# An interrupted run must leave neither the loops nor a suite running: every way out goes
# through the EXIT trap.
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    loops+=("$!")
done
echo "== $(nproc) busy loops running: ${loops[*]}"

# A suite runs as a process group of its own, which stop() can end whole, and is waited
# for with `wait`, which a signal interrupts at once.
run_suite() {
    set -m
    BUILD_DIR=$1 bash "$2" &
    suite=$!
    set +m
    local result=0
    wait "$suite" || result=$?
    suite=
    return "$result"
}

status=0
echo "== Linux, under load =="
run_suite "$linux_build" scripts/test-linux.sh || status=1
echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer, under load =="
run_suite "$sanitize_build" scripts/test-sanitizers.sh || status=1

if [ "$status" -ne 0 ]; then echo "== FAILED under load"; else echo "== passed under load"; fi
exit "$status"
