#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz, runs each on the inputs of its earlier findings, then fuzzes each for
# SECONDS (default 60) on a copy of its seed corpus. Fails when any input fails.
#
#     bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRUNMULTIPROC_WERROR=ON
cmake --build "$build" -j2

# The parameter-file target works on real files; a file system in memory makes it faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

shopt -s nullglob
status=0
for target in textfile wavelengths placeholders sweeptable agentmessage; do
    fuzzer="$build/${target}_fuzz"
    work="$build/run-$target"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp fuzz/corpus/"$target"/* "$work/corpus/"  # new inputs go into the copy only

    regressions=(fuzz/regressions/"$target"-*)
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "== $target: ${#regressions[@]} earlier findings =="
        "$fuzzer" "${regressions[@]}" || status=1
    fi

    echo "== $target: fuzzing for $seconds s =="
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -dict="fuzz/$target.dict" -artifact_prefix="$work/" "$work/corpus"; then
        echo "fuzz: $target failed; the input is in $work/" >&2
        status=1
    fi
done
exit $status
