#!/usr/bin/env bash
# The antenna example end to end: the real runmultiproc runs the real nec2c, each run in a
# folder of its own with its own copy of the card deck, through the same script as the
# antenna-demo target, and the results must be physically right (a 1 m dipole resonates a
# little below 150 MHz), not equal to a copy.
#
#   bash check-antenna-sweep.sh BUILD_DIR RUNMULTIPROC EXAMPLE_DIR
#
# Exits 77 (skipped) when nec2c is missing, unless RUNMULTIPROC_NEED_NEC2C=1 (as in CI).
set -euo pipefail
LC_ALL=C
export LC_ALL
build_dir=$1
runmultiproc=$2
example_dir=$3
demo="$example_dir/antenna-demo.sh"
# shellcheck source=tests/install-check-support.sh
. "$(dirname "$0")/install-check-support.sh"
# The command of every run: the frequency is in each run's deck, not on its command line.
command="nec2c -i dipole.nec -o dipole.out"

echo "-- without nec2c the demo says how to install it and runs nothing"
status=0
NEC2C="$work/nowhere/nec2c" sh "$demo" "$runmultiproc" "$example_dir" "$work/unrun" \
    >"$work/unrun.txt" 2>&1 || status=$?
cat "$work/unrun.txt"
[ "$status" -eq 0 ] || fail "exit status $status, not 0"
grep -q 'apt-get install nec2c' "$work/unrun.txt" || fail "no install hint"
[ ! -e "$work/unrun" ] || fail "the work directory was made"

if ! command -v nec2c >/dev/null 2>&1; then
    [ "${RUNMULTIPROC_NEED_NEC2C:-0}" != 1 ] || fail "nec2c is not installed"
    echo "nec2c is not installed: the sweep is not checked"
    exit 77
fi

# The frequencies in MHz of the list $1, in list order (line n is run n's), one per line.
frequencies_of() {
    awk '{ sub(/\r$/, ""); for (i = 1; i <= NF; i++) if (++n > 1) print $i }' "$1"
}

# The sweep in folder $1, of the frequencies in file $2, went right.
check_sweep() {
    local sweep=$1 frequencies=$2 count seq frequency folder deck want folders
    count=$(wc -l <"$frequencies" | tr -d ' ')

    # The job log: its header, then one line per frequency, each run once and ended with exit
    # code 0, with the command as it ran.
    [[ "$(head -n 1 "$sweep/joblog.txt")" == "Seq	Host	Starttime	"* ]] || fail "joblog.txt has no header"
    awk -F '\t' -v count="$count" -v want="$command" '
        NR == 1 { next }
        {
            lines++
            if (NF != 9) { print "not 9 columns: " $0; bad = 1; next }
            if ($1 !~ /^[0-9]+$/ || $1 < 1 || $1 > count) { print "no run " $1 " in the list"; bad = 1 }
            if ($7 != 0 || $8 != 0) { print "run " $1 " ended with exit code " $7 ", signal " $8; bad = 1 }
            if (seen[$1]++) { print "run " $1 " logged twice"; bad = 1 }
            if ($9 != want) { print "run " $1 ": \"" $9 "\", not \"" want "\""; bad = 1 }
        }
        END {
            if (lines != count) { print lines " lines for " count " frequencies"; bad = 1 }
            exit bad
        }' "$sweep/joblog.txt" || fail "joblog.txt is not one good line per frequency"

    # The run folders: runs/<bucket>/<Seq>, one per frequency and no other, each with a copy of
    # its own of the deck (not a link to the sweep's) whose FR card holds its frequency as the
    # launcher prints it, and nec2c's output beside it. The sweep's deck is still the template.
    cmp -s "$example_dir/dipole.nec" "$sweep/dipole.nec" || fail "the sweep's dipole.nec was changed"
    grep -q '^FR 0 1 0 0 {} 0$' "$sweep/dipole.nec" || fail "the sweep's dipole.nec holds no FR card with {}"
    seq=0
    while read -r frequency; do
        seq=$((seq + 1))
        folder=$(printf '%s/runs/%03d/%06d' "$sweep" $((seq / 1000)) "$seq")
        deck="$folder/dipole.nec"
        if [ ! -f "$deck" ] || [ -L "$deck" ]; then
            fail "run $seq has no dipole.nec of its own in $folder"
        fi
        want=$(printf 'FR 0 1 0 0 %f 0' "$frequency")
        [ "$(grep '^FR' "$deck")" = "$want" ] ||
            fail "run $seq: the FR card of its deck is \"$(grep '^FR' "$deck")\", not \"$want\""
        grep -q "^CM This copy: run $seq of the sweep, at $(printf %f "$frequency") MHz\.$" "$deck" ||
            fail "run $seq: its deck's comment does not name its run and frequency"
        [ -s "$folder/dipole.out" ] || fail "run $seq: no dipole.out in $folder"
    done <"$frequencies"
    folders=$(find "$sweep/runs" -mindepth 2 -maxdepth 2 | wc -l | tr -d ' ')
    [ "$folders" -eq "$count" ] || fail "$folders run folders for $count frequencies"

    # The table: one row per run, ascending in frequency whatever the list's order, the
    # wavelength c / f beside it, naming the folder of the run of that frequency; the reactance
    # changes sign once, from capacitive to inductive, where a 1 m dipole of 1 mm radius
    # resonates.
    awk -v count="$count" '
        NR == FNR { run[sprintf("%.3f", $1)] = sprintf("runs/%03d/%06d", int(FNR / 1000), FNR); next }
        /^#/ { next }
        {
            rows++
            f[rows] = $1; r[rows] = $2; x[rows] = $3
            key = sprintf("%.3f", $1)
            if (!(key in run)) { print "a row for an unlisted frequency: " $0; bad = 1 }
            else if ($5 != run[key]) { print "the row of " $1 " MHz names " $5 ", not " run[key]; bad = 1 }
            delete run[key]
            expected = 299.792458 / $1
            if ($4 < expected * 0.99999 || $4 > expected * 1.00001)
                { print "wavelength " $4 " for frequency " $1 ", not " expected; bad = 1 }
            if (rows > 1 && f[rows] <= f[rows - 1]) { print "not ascending at " $1; bad = 1 }
        }
        END {
            if (rows != count) { print rows " rows for " count " frequencies"; exit 1 }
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
        }' "$frequencies" "$sweep/impedance.txt" || fail "impedance.txt is not the dipole's impedance"

    # The plot: one SVG document with both curves, a point per frequency on each.
    local svg="$sweep/impedance.svg"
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
}

frequencies_of "$example_dir/wavelengths.txt" >"$work/frequencies"
count=$(wc -l <"$work/frequencies" | tr -d ' ')
[ "$count" -ge 2 ] || fail "the example lists $count frequencies"
echo "-- the sweep: $count runs of nec2c"
status=0
sh "$demo" "$runmultiproc" "$example_dir" "$work/sweep" || status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"
check_sweep "$work/sweep" "$work/frequencies"

echo "-- a list out of order: the table is still by frequency, each row naming its run"
shuffled="$work/shuffled-example"
mkdir "$shuffled"
cp "$example_dir"/* "$shuffled/"
printf '5\n150 126 162\n141 144\n' >"$shuffled/wavelengths.txt"
frequencies_of "$shuffled/wavelengths.txt" >"$work/shuffled-frequencies"
status=0
sh "$demo" "$runmultiproc" "$shuffled" "$work/shuffled" || status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"
check_sweep "$work/shuffled" "$work/shuffled-frequencies"

echo "-- a work directory that holds something else is left alone"
mkdir "$work/taken"
echo "keep me" >"$work/taken/notes.txt"
status=0
sh "$demo" "$runmultiproc" "$example_dir" "$work/taken" || status=$?
[ "$status" -eq 2 ] || fail "the demo exited with $status over a foreign directory, not 2"
[ "$(cat "$work/taken/notes.txt")" = "keep me" ] || fail "the foreign directory was touched"
[ ! -e "$work/taken/joblog.txt" ] || fail "a sweep ran in the foreign directory"

# Decks that cannot run, as the FR card would be mistyped: the demo's exit status, each run's
# exit code in the job log ("-": no run starts, no job log, no run folder), and what the demo's
# output must say. A unit glued to the value gives nec2c "<value>x", which it rejects, with exit
# code 255 and its message in dipole.out only; a placeholder the launcher does not know stops
# the sweep before any run.
while IFS='|' read -r name card want_status want_exit want_text; do
    echo "-- a deck with \"$card\": $name"
    broken="$work/broken-$want_status"
    mkdir "$broken"
    cp "$example_dir"/* "$broken/"
    awk -v card="$card" '/^FR / { $0 = card } { print }' "$example_dir/dipole.nec" >"$broken/dipole.nec"
    grep -qxF "$card" "$broken/dipole.nec" || fail "no \"$card\" in the broken deck"
    out="$work/failed-$want_status"
    status=0
    sh "$demo" "$runmultiproc" "$broken" "$out" >"$out.txt" 2>&1 || status=$?
    cat "$out.txt"
    [ "$status" -eq "$want_status" ] || fail "the demo exited with $status, not $want_status"
    grep -qF "$want_text" "$out.txt" || fail "the demo's output does not say: $want_text"
    [ ! -e "$out/impedance.svg" ] || fail "a plot was drawn from no results"
    if [ "$want_exit" = - ]; then
        [ ! -e "$out/joblog.txt" ] || fail "a job log was written"
        [ ! -e "$out/runs" ] || fail "run folders were made"
        continue
    fi
    failed=$(awk -F '\t' -v code="$want_exit" 'NR > 1 && $7 == code && $8 == 0' "$out/joblog.txt" |
        wc -l | tr -d ' ')
    [ "$failed" -eq "$count" ] || fail "$failed of $count runs logged with exit code $want_exit"
    grep -qF "$want_text" "$out/runs/000/000001/dipole.out" ||
        fail "nec2c's message is not in run 1's dipole.out"
    grep -qF "runs/000/000001: no input impedance in dipole.out" "$out.txt" ||
        fail "the demo does not name run 1's folder"
done <<'EOF'
a unit after the value|FR 0 1 0 0 {}x 0|1|255|NON-NUMERICAL CHARACTER 'x' IN FLOAT FIELD
a placeholder the launcher does not know|FR 0 1 0 0 {frequency} 0|2|-|unknown placeholder '{frequency}'
EOF

echo "PASS"
