#!/usr/bin/env bash
# The antenna example end to end: the real runmultiproc runs the real nec2c behind the
# example's wrapper, through the same script as the antenna-demo target, and the results must
# be physically right (a 1 m dipole resonates a little below 150 MHz), not equal to a copy.
#
#   bash check-antenna-sweep.sh BUILD_DIR RUNMULTIPROC SOLVER_DIR EXAMPLE_DIR
#
# Exits 77 (skipped) when nec2c is missing, unless RUNMULTIPROC_NEED_NEC2C=1 (as in CI).
set -euo pipefail
LC_ALL=C
export LC_ALL
build_dir=$1
runmultiproc=$2
solver_dir=$3
example_dir=$4
demo="$example_dir/antenna-demo.sh"
# shellcheck source=tests/install-check-support.sh
. "$(dirname "$0")/install-check-support.sh"

echo "-- without nec2c the demo says how to install it and runs nothing"
status=0
NEC2C="$work/nowhere/nec2c" sh "$demo" "$runmultiproc" "$solver_dir" "$example_dir" \
    "$work/unrun" >"$work/unrun.txt" 2>&1 || status=$?
cat "$work/unrun.txt"
[ "$status" -eq 0 ] || fail "exit status $status, not 0"
grep -q 'apt-get install nec2c' "$work/unrun.txt" || fail "no install hint"
[ ! -e "$work/unrun" ] || fail "the work directory was made"

if ! command -v nec2c >/dev/null 2>&1; then
    [ "${RUNMULTIPROC_NEED_NEC2C:-0}" != 1 ] || fail "nec2c is not installed"
    echo "nec2c is not installed: the sweep is not checked"
    exit 77
fi

# The sweep's wavelengths, in list order, one per line.
wavelengths="$work/wavelengths"
awk '{ sub(/\r$/, ""); for (i = 1; i <= NF; i++) if (++n > 1) print $i }' \
    "$example_dir/wavelengths.txt" >"$wavelengths"
count=$(wc -l <"$wavelengths" | tr -d ' ')
[ "$count" -ge 2 ] || fail "the example lists $count wavelengths"

echo "-- the sweep: $count runs of nec2c"
sweep="$work/sweep"
status=0
sh "$demo" "$runmultiproc" "$solver_dir" "$example_dir" "$sweep" || status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"

# The job log: its header, then one line per wavelength, each run once and ended with exit
# code 0, carrying its own wavelength on its command line.
[[ "$(head -n 1 "$sweep/joblog.txt")" == "Seq	Host	Starttime	"* ]] || fail "joblog.txt has no header"
awk -F '\t' -v count="$count" '
    NR == FNR { wavelength[NR] = $1; next }
    FNR == 1 { next }
    {
        lines++
        if (NF != 9) { print "not 9 columns: " $0; bad = 1; next }
        if ($7 != 0 || $8 != 0) { print "run " $1 " ended with exit code " $7 ", signal " $8; bad = 1 }
        if (seen[$1]++) { print "run " $1 " logged twice"; bad = 1 }
        want = sprintf("velmor_tarsin.exe %f 0 %d", wavelength[$1], $1 - count - 1)
        if ($9 != want) { print "run " $1 ": \"" $9 "\", not \"" want "\""; bad = 1 }
    }
    END {
        if (lines != count) { print lines " lines for " count " wavelengths"; bad = 1 }
        exit bad
    }' "$wavelengths" "$sweep/joblog.txt" || fail "joblog.txt is not one good line per wavelength"

# The table: one row per wavelength at the frequency c / wavelength, ascending; the reactance
# changes sign once, from capacitive to inductive, where a 1 m dipole of 1 mm radius resonates.
awk -v count="$count" '
    NR == FNR { listed[$1 + 0]++; next }
    /^#/ { next }
    {
        rows++
        f[rows] = $2; r[rows] = $3; x[rows] = $4
        if (!listed[$1 + 0]) { print "a row for an unlisted wavelength: " $0; bad = 1 }
        listed[$1 + 0] = 0
        expected = 299.792458 / $1
        if ($2 < expected * 0.99999 || $2 > expected * 1.00001)
            { print "frequency " $2 " for wavelength " $1 ", not " expected; bad = 1 }
        if (rows > 1 && f[rows] <= f[rows - 1]) { print "not ascending at " $2; bad = 1 }
    }
    END {
        if (rows != count) { print rows " rows for " count " wavelengths"; exit 1 }
        for (i = 1; i < rows; i++) {
            if ((x[i] < 0) != (x[i + 1] < 0)) {
                changes++
                at = i
            }
        }
        if (changes != 1) { print "the reactance changes sign " changes + 0 " times"; exit 1 }
        if (!(x[at] < 0 && x[at + 1] > 0)) { print "the reactance falls through zero"; exit 1 }
        if (f[at] < 135 || f[at + 1] > 150)
            { print "resonance between " f[at] " and " f[at + 1] " MHz, outside 135 to 150"; exit 1 }
        weight = -x[at] / (x[at + 1] - x[at])
        f0 = f[at] + weight * (f[at + 1] - f[at])
        r0 = r[at] + weight * (r[at + 1] - r[at])
        if (f0 < 138 || f0 > 148) { print "resonance at " f0 " MHz, not 138 to 148"; exit 1 }
        if (r0 < 60 || r0 > 80) { print "resistance " r0 " ohm at resonance, not 60 to 80"; exit 1 }
        printf "resonance at %.2f MHz, %.1f ohm\n", f0, r0
        exit bad
    }' "$wavelengths" "$sweep/impedance.txt" || fail "impedance.txt is not the dipole's impedance"

# The plot: one SVG document with both curves, a point per wavelength on each.
svg="$sweep/impedance.svg"
[ "$(head -c 4 "$svg")" = "<svg" ] || fail "impedance.svg does not start an SVG document"
[ "$(tail -n 1 "$svg")" = "</svg>" ] || fail "impedance.svg is not closed"
awk -v count="$count" '
    /<polyline/ {
        curves++
        points = $0
        sub(/.*points="/, "", points)
        sub(/".*/, "", points)
        if (split(points, p, " ") != count) bad = 1
    }
    END { exit curves != 2 || bad }' "$svg" || fail "impedance.svg does not hold two curves of $count points"

echo "-- a work directory that holds something else is left alone"
mkdir "$work/taken"
echo "keep me" >"$work/taken/notes.txt"
status=0
sh "$demo" "$runmultiproc" "$solver_dir" "$example_dir" "$work/taken" || status=$?
[ "$status" -eq 2 ] || fail "the demo exited with $status over a foreign directory, not 2"
[ "$(cat "$work/taken/notes.txt")" = "keep me" ] || fail "the foreign directory was touched"
[ ! -e "$work/taken/joblog.txt" ] || fail "a sweep ran in the foreign directory"

echo "-- a run that fails is logged and named, and nothing is plotted"
broken="$work/broken-example"
mkdir "$broken"
cp "$example_dir"/* "$broken/"
awk '{ sub(/^21 /, "20 ") } { print }' "$example_dir/dipole.inp" >"$broken/dipole.inp"
status=0
sh "$demo" "$runmultiproc" "$solver_dir" "$broken" "$work/failed" >"$work/failed.txt" 2>&1 ||
    status=$?
cat "$work/failed.txt"
[ "$status" -eq 1 ] || fail "the demo exited with $status, not runmultiproc's 1"
failed=$(awk -F '\t' 'NR > 1 && $7 == 1' "$work/failed/joblog.txt" | wc -l | tr -d ' ')
[ "$failed" -eq "$count" ] || fail "$failed of $count runs logged with exit code 1"
grep -q "line 6: the number of segments must be an odd whole number" "$work/failed/out/1.err" ||
    fail "the run's error is not in out/1.err"
[ ! -e "$work/failed/impedance.svg" ] || fail "a plot was drawn from no results"

echo "PASS"
