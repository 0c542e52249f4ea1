#!/usr/bin/env bash
# Runs one Windows test program under Wine (the first argument is Wine, the rest the program
# and its arguments). Wine now and then fails to start a process it starts every other time;
# a test that failed and whose output shows such a start (the test support marks it) is run
# once more, said so on its output, and so is one that failed having printed nothing at all:
# every test program prints its banner first, so Wine never started it. Any other failure
# stands as it is.
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
trap 'rm -f "$log"' EXIT
mark='runmultiproc-tests: process start glitch: '
"$@" | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && { grep -qF "$mark" "$log" || [ ! -s "$log" ]; }; then
    if [ -s "$log" ]; then
        echo "wine-run-test: Wine failed to start a process (see above); running the test once more"
    else
        echo "wine-run-test: Wine did not start the test program (exit $status, no output); running it once more"
    fi
    "$@"
    status=$?
fi
exit "$status"
