#!/usr/bin/env bash
# The antenna example end to end: the real runmultiproc runs the real nec2c over a grid of
# frequencies and dipole lengths, each run in a folder of its own with its own copy of the card
# deck, through the same script as the antenna-demo target, and the results must be physically
# right (a dipole resonates a few per cent below c / 2L, a longer one lower), not equal to a copy.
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
# The command of every run: its values are in its deck, not on its command line.
command="nec2c -i dipole.nec -o dipole.out"
# The demo's grid when ANTENNA_MHZ and ANTENNA_LENGTHS are not set.
default_mhz=100:200:4
default_lengths=0.9,1.0,1.1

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

# The values of one --grid argument, a comma list or START:STOP:STEP of whole numbers, one a line,
# in the grid's order: this test's own reading, not the launcher's.
grid_values() {
    awk -v argument="$1" 'BEGIN {
        if (split(argument, part, ":") == 3) {
            for (v = part[1] + 0; v <= part[2] + 0; v += part[3]) print v
        } else {
            n = split(argument, item, ",")
            for (i = 1; i <= n; i++) print item[i]
        }
    }'
}

# The grid's points of the frequencies $1 by the lengths $2, Seq, mhz and length a line, by tabs, the
# frequency varying slowest as in the demo's command.
grid_points() {
    local m l seq=0
    while read -r m; do
        while read -r l; do
            seq=$((seq + 1))
            printf '%s\t%s\t%s\n' "$seq" "$m" "$l"
        done < <(grid_values "$2")
    done < <(grid_values "$1")
}

# The sweep in folder $1 of the grid in file $2 (grid_points) went right: the job log, the run
# folders, results.tsv against each run's dipole.out, and the physics. Leaves the resonances,
# "length f0" a line, in $1.resonances.
check_sweep() {
    local sweep=$1 points=$2 count seq m l folder deck want folders
    count=$(wc -l <"$points" | tr -d ' ')

    # The job log: its header, then one line per point, each run once and ended with exit code
    # 0, its Command the command line after the values it does not show.
    [[ "$(head -n 1 "$sweep/joblog.txt")" == "Seq	Host	Starttime	"* ]] || fail "joblog.txt has no header"
    awk -F '\t' -v count="$count" -v command="$command" '
        NR == FNR { want[$1] = "mhz=" $2 " length=" $3 " " command; next }
        FNR == 1 { next }
        {
            lines++
            if (NF != 9) { print "not 9 columns: " $0; bad = 1; next }
            if (!($1 in want)) { print "no run " $1 " in the grid"; bad = 1; next }
            if ($7 != 0 || $8 != 0) { print "run " $1 " ended with exit code " $7 ", signal " $8; bad = 1 }
            if (seen[$1]++) { print "run " $1 " logged twice"; bad = 1 }
            if ($9 != want[$1]) { print "run " $1 ": \"" $9 "\", not \"" want[$1] "\""; bad = 1 }
        }
        END {
            if (lines != count) { print lines " lines for " count " points"; bad = 1 }
            exit bad
        }' "$points" "$sweep/joblog.txt" || fail "joblog.txt is not one good line per point"

    # The run folders: runs/<bucket>/<Seq>, one per point and no other, each with a copy of its
    # own of the deck (not a link to the sweep's) whose GW card holds its length and FR card its
    # frequency, and nec2c's output beside it, whose echo of the FR card says nec2c read that
    # frequency. The sweep's deck is still the template.
    cmp -s "$example_dir/dipole.nec" "$sweep/dipole.nec" || fail "the sweep's dipole.nec was changed"
    grep -q '^GW 1 21 0 0 0 0 0 {length} 0.001$' "$sweep/dipole.nec" ||
        fail "the sweep's dipole.nec holds no GW card with {length}"
    grep -q '^FR 0 1 0 0 {mhz} 0$' "$sweep/dipole.nec" || fail "the sweep's dipole.nec holds no FR card with {mhz}"
    while read -r seq m l; do
        folder=$(printf '%s/runs/%03d/%06d' "$sweep" $((seq / 1000)) "$seq")
        deck="$folder/dipole.nec"
        if [ ! -f "$deck" ] || [ -L "$deck" ]; then
            fail "run $seq has no dipole.nec of its own in $folder"
        fi
        for want in "GW 1 21 0 0 0 0 0 $l 0.001" "FR 0 1 0 0 $m 0" \
            "CM This copy: run $seq of the sweep, $l m long, at $m MHz."; do
            grep -qxF "$want" "$deck" || fail "run $seq: its deck holds no line \"$want\""
        done
        awk -v m="$m" '$5 == "FR" && /DATA CARD/ { read = $10 + 0 }
            END { exit read != m + 0 }' "$folder/dipole.out" ||
            fail "run $seq: nec2c did not read the frequency $m MHz (its dipole.out)"
    done <"$points"
    folders=$(find "$sweep/runs" -mindepth 2 -maxdepth 2 | wc -l | tr -d ' ')
    [ "$folders" -eq "$count" ] || fail "$folders run folders for $count points"

    # results.tsv: the header as the launcher writes it, then one row per point, with its values,
    # exit code 0 and folder, and the impedance that this test reads out of the run's dipole.out
    # itself (columns 7 and 8 of the row under ANTENNA INPUT PARAMETERS), as nec2c wrote it.
    [ "$(head -n 1 "$sweep/results.tsv")" = "$(printf 'Seq\tmhz\tlength\tExitval\tSignal\tHost\tJobRuntime\tMaxRSS_KiB\tCPU_s\tFolder\tresistance\treactance')" ] ||
        fail "results.tsv's header is \"$(head -n 1 "$sweep/results.tsv")\""
    while read -r seq m l; do
        folder=$(printf '%s/runs/%03d/%06d' "$sweep" $((seq / 1000)) "$seq")
        printf '%s\t%s\t%s\t%s\t' "$seq" "$m" "$l" "$folder"
        awk '/- ANTENNA INPUT PARAMETERS -/ { at = FNR + 3 }
            at && FNR == at { print $7 "\t" $8; exit }' "$folder/dipole.out"
    done <"$points" >"$sweep.impedances"
    awk -F '\t' -v count="$count" '
        NR == FNR { want[$1] = $2 "\t" $3 "\t0\t0\t" $4 "\t" $5 "\t" $6; next }
        FNR == 1 { next }
        {
            rows++
            if (NF != 12) { print "not 12 columns: " $0; bad = 1; next }
            if (!($1 in want)) { print "no run " $1 " in the grid"; bad = 1; next }
            if (seen[$1]++) { print "a second row for run " $1; bad = 1 }
            got = $2 "\t" $3 "\t" $4 "\t" $5 "\t" $10 "\t" $11 "\t" $12
            if (got != want[$1]) { print "run " $1 ": \"" got "\", not \"" want[$1] "\""; bad = 1 }
            number = "^-?[0-9]\\.[0-9]+E[-+][0-9]+$"
            if ($11 !~ number || $12 !~ number || $11 + 0 <= 0)
                { print "run " $1 ": no impedance in \"" $11 "\" and \"" $12 "\""; bad = 1 }
        }
        END {
            if (rows != count) { print rows " rows for " count " points"; bad = 1 }
            exit bad
        }' "$sweep.impedances" "$sweep/results.tsv" || fail "results.tsv is not one row per point"

    # The physics, from results.tsv: each length's reactance changes sign once, from capacitive
    # to inductive, a few per cent below c / 2L (a wire 1 mm thick: nec2c puts it near 0.957
    # of it), with about 72 ohm there; the longer the dipole, the lower.
    sort -t "$(printf '\t')" -k3,3g -k2,2g "$sweep/results.tsv" | awk -F '\t' '
        $1 == "Seq" { next }
        $3 != length_now { finish(); length_now = $3; n = 0 }
        { n++; f[n] = $2 + 0; r[n] = $11 + 0; x[n] = $12 + 0 }
        END {
            finish()
            if (!lengths) { print "no lengths"; exit 1 }
            exit bad
        }
        function finish(    i, changes, at, weight, f0, r0, half) {
            if (length_now == "") return
            lengths++
            for (i = 1; i < n; i++) if ((x[i] < 0) != (x[i + 1] < 0)) { changes++; at = i }
            if (changes != 1) { print length_now " m: the reactance changes sign " changes + 0 " times"; bad = 1; return }
            if (!(x[at] < 0 && x[at + 1] > 0)) { print length_now " m: the reactance falls through zero"; bad = 1; return }
            weight = -x[at] / (x[at + 1] - x[at])
            f0 = f[at] + weight * (f[at + 1] - f[at])
            r0 = r[at] + weight * (r[at + 1] - r[at])
            half = 299.792458 / (2 * length_now)
            if (f0 < 0.93 * half || f0 > 0.98 * half)
                { printf "%s m: resonance at %.2f MHz, not 0.93 to 0.98 of c / 2L = %.2f MHz\n", length_now, f0, half; bad = 1 }
            if (r0 < 60 || r0 > 85) { printf "%s m: %.1f ohm at resonance, not 60 to 85\n", length_now, r0; bad = 1 }
            if (lengths > 1 && f0 >= f0_before)
                { printf "%s m resonates at %.2f MHz, not below the %.2f MHz of %s m\n", length_now, f0, f0_before, length_before; bad = 1 }
            printf "%s m: resonance at %.2f MHz (%.4f of c / 2L), %.1f ohm\n", length_now, f0, f0 / half, r0
            printf "%s %.4f\n", length_now, f0 > resonances
            f0_before = f0; length_before = length_now
        }' resonances="$sweep.resonances" || fail "results.tsv is not the dipoles' impedance"
}

# What the demo showed of the sweep in folder $1 (its output in $1.txt) fits the resonances
# check_sweep found: a row per length in its table, with the wavelength of that frequency, and
# a plot with one reactance and one resistance curve per length, each of its points, and the
# resonance marked.
check_outputs() {
    local sweep=$1 points=$2
    awk 'NR == FNR { f0[$1] = $2; next }
        $1 == "length" && $2 == "(m)" { table = 1; next }
        table && ($1 in f0) {
            rows++
            if ($3 - f0[$1] > 0.006 || f0[$1] - $3 > 0.006) { print $1 " m: X = 0 at " $3 ", not " f0[$1]; bad = 1 }
            lambda = 299.792458 / $3
            if ($5 - lambda > 1e-4 * lambda || lambda - $5 > 1e-4 * lambda) { print $1 " m: lambda " $5 " for " $3 " MHz"; bad = 1 }
            if ($6 - $1 / lambda > 0.001 || $1 / lambda - $6 > 0.001) { print $1 " m: length/lambda " $6; bad = 1 }
            delete f0[$1]
        }
        END {
            for (l in f0) { print "no row for " l " m"; bad = 1 }
            exit bad || !rows
        }' "$sweep.resonances" "$sweep.txt" || fail "the demo's table is not the resonance of each length"

    local svg="$sweep/impedance.svg"
    [ "$(head -c 4 "$svg")" = "<svg" ] || fail "impedance.svg does not start an SVG document"
    [ "$(tail -n 1 "$svg")" = "</svg>" ] || fail "impedance.svg is not closed"
    awk 'FILENAME ~ /resonances$/ { f0[$1] = $2; lengths++; next }
        FILENAME ~ /points$/ { count[$3]++; next }
        function attribute(name,    value) {
            value = $0
            if (!sub(".* " name "=\"", "", value)) return ""
            sub(/".*/, "", value)
            return value
        }
        /<polyline/ {
            l = attribute("data-length")
            kind = attribute("class")
            if (kind != "reactance" && kind != "resistance") { print "a polyline of no quantity"; bad = 1; next }
            if (curves[kind, l]++) { print "two " kind " curves for " l " m"; bad = 1 }
            total[kind]++
            if (split(attribute("points"), p, " ") != count[l]) { print "the " kind " curve of " l " m has not " count[l] " points"; bad = 1 }
        }
        /<circle class="resonance"/ {
            l = attribute("data-length")
            m = attribute("data-mhz")
            if (!(l in f0) || m - f0[l] > 0.006 || f0[l] - m > 0.006) { print "a resonance at " m " MHz for " l " m"; bad = 1 }
            marked[l]++
        }
        END {
            if (total["reactance"] != lengths || total["resistance"] != lengths)
                { print total["reactance"] + 0 " reactance and " total["resistance"] + 0 " resistance curves for " lengths " lengths"; bad = 1 }
            for (l in f0) if (marked[l] != 1) { print l " m: " marked[l] + 0 " resonances marked"; bad = 1 }
            exit bad
        }' "$sweep.resonances" "$points" "$svg" || fail "impedance.svg is not one curve of each quantity per length"
}

echo "-- the demo's grid: $default_mhz MHz by $default_lengths m"
grid_points "$default_mhz" "$default_lengths" >"$work/sweep.points"
status=0
sh "$demo" "$runmultiproc" "$example_dir" "$work/sweep" >"$work/sweep.txt" || status=$?
cat "$work/sweep.txt"
[ "$status" -eq 0 ] || fail "the demo exited with $status"
grep -qF -- "--grid mhz=$default_mhz --grid length=$default_lengths " "$work/sweep.txt" ||
    fail "the demo does not show its grid as $default_mhz by $default_lengths"
check_sweep "$work/sweep" "$work/sweep.points"
check_outputs "$work/sweep" "$work/sweep.points"

# The command the demo shows is the one it ran: run again with --resume over a wider range, it
# runs only the new frequencies (a done run keeps its number, since the frequency varies
# slowest), leaves the earlier lines and rows as they were, and adds the new ones.
echo "-- the shown command, resumed with frequencies up to 220 MHz: only the new points run"
shown=$(sed -n 's/^   runmultiproc //p' "$work/sweep.txt")
[ -n "$shown" ] || fail "the demo shows no runmultiproc command"
wider=${shown/"--grid mhz=$default_mhz "/"--resume --grid mhz=100:220:4 "}
[ "$wider" != "$shown" ] || fail "no --grid mhz=$default_mhz in \"$shown\""
grid_points 100:220:4 "$default_lengths" >"$work/wider.points"
done_runs=$(wc -l <"$work/sweep.points" | tr -d ' ')
all_runs=$(wc -l <"$work/wider.points" | tr -d ' ')
for file in joblog.txt results.tsv; do
    cp "$work/sweep/$file" "$work/before-$file"
done
status=0
(cd "$work/sweep" && eval "\"\$runmultiproc\" $wider") >"$work/wider.txt" 2>&1 || status=$?
cat "$work/wider.txt"
[ "$status" -eq 0 ] || fail "the resumed sweep exited with $status"
grep -qF "$done_runs of $all_runs runs are done already" "$work/wider.txt" ||
    fail "the resumed sweep did not skip the $done_runs done runs"
for file in joblog.txt results.tsv; do
    head -n $((done_runs + 1)) "$work/sweep/$file" | cmp -s - "$work/before-$file" ||
        fail "the resumed sweep changed the earlier lines of $file"
done
check_sweep "$work/sweep" "$work/wider.points"
[ -z "$(find "$work/sweep/runs" -name '*.try*')" ] || fail "a done run was tried again"

echo "-- the demo again over that sweep, lengths out of order: made afresh, by length"
grid_points 110:190:5 1.2,0.8 >"$work/again.points"
status=0
ANTENNA_MHZ=110:190:5 ANTENNA_LENGTHS=1.2,0.8 sh "$demo" "$runmultiproc" "$example_dir" "$work/sweep" \
    >"$work/sweep.txt" || status=$?
cat "$work/sweep.txt"
[ "$status" -eq 0 ] || fail "the demo exited with $status"
check_sweep "$work/sweep" "$work/again.points"
check_outputs "$work/sweep" "$work/again.points"
[ "$(awk '{ print $1 }' "$work/sweep.resonances" | paste -sd ' ' -)" = "0.8 1.2" ] ||
    fail "the resonances are not by length"

echo "-- a work directory that holds something else is left alone"
mkdir "$work/taken"
echo "keep me" >"$work/taken/notes.txt"
status=0
sh "$demo" "$runmultiproc" "$example_dir" "$work/taken" || status=$?
[ "$status" -eq 2 ] || fail "the demo exited with $status over a foreign directory, not 2"
[ "$(cat "$work/taken/notes.txt")" = "keep me" ] || fail "the foreign directory was touched"
[ ! -e "$work/taken/joblog.txt" ] || fail "a sweep ran in the foreign directory"

# Decks that cannot run, as the FR card would be mistyped, on a grid of two points: the demo's
# exit status, each run's exit code in the job log and results.tsv ("-": no run starts, no job
# log, no results, no run folder), and what the demo's output must say. A unit glued to the
# value gives nec2c "<value>x", which it rejects, with exit code 255 and its message in
# dipole.out only; a placeholder the launcher does not know stops the sweep before any run.
while IFS='|' read -r name card want_status want_exit want_text; do
    echo "-- a deck with \"$card\": $name"
    broken="$work/broken-$want_status"
    mkdir "$broken"
    cp "$example_dir"/* "$broken/"
    awk -v card="$card" '/^FR / { $0 = card } { print }' "$example_dir/dipole.nec" >"$broken/dipole.nec"
    grep -qxF "$card" "$broken/dipole.nec" || fail "no \"$card\" in the broken deck"
    out="$work/failed-$want_status"
    status=0
    ANTENNA_MHZ=140,150 ANTENNA_LENGTHS=1.0 sh "$demo" "$runmultiproc" "$broken" "$out" \
        >"$out.txt" 2>&1 || status=$?
    cat "$out.txt"
    [ "$status" -eq "$want_status" ] || fail "the demo exited with $status, not $want_status"
    grep -qF "$want_text" "$out.txt" || fail "the demo's output does not say: $want_text"
    [ ! -e "$out/impedance.svg" ] || fail "a plot was drawn from no results"
    if [ "$want_exit" = - ]; then
        for made in joblog.txt results.tsv runs; do
            [ ! -e "$out/$made" ] || fail "$made was made"
        done
        continue
    fi
    failed=$(awk -F '\t' -v code="$want_exit" 'NR > 1 && $7 == code && $8 == 0' "$out/joblog.txt" |
        wc -l | tr -d ' ')
    [ "$failed" -eq 2 ] || fail "$failed of 2 runs logged with exit code $want_exit"
    failed=$(awk -F '\t' -v code="$want_exit" 'NR > 1 && $4 == code && $11 == "" && $12 == ""' \
        "$out/results.tsv" | wc -l | tr -d ' ')
    [ "$failed" -eq 2 ] || fail "$failed of 2 rows of results.tsv with exit code $want_exit and no values"
    grep -qF "$want_text" "$out/runs/000/000001/dipole.out" ||
        fail "nec2c's message is not in run 1's dipole.out"
    grep -qF "runs/000/000001: exit code $want_exit, no input impedance in dipole.out: " "$out.txt" ||
        fail "the demo does not name run 1's folder"
done <<'EOF'
a unit after the value|FR 0 1 0 0 {mhz}x 0|1|255|NON-NUMERICAL CHARACTER 'x' IN FLOAT FIELD
a placeholder the launcher does not know|FR 0 1 0 0 {frequency} 0|2|-|unknown placeholder '{frequency}'
EOF

echo "PASS"
