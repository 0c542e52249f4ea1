#!/usr/bin/env bash
# The README's demo command, run as a newcomer runs it: the very line the README gives, in a
# fresh copy of the source tree (its files as git sees them now, new ones included, ignored ones
# such as build directories left out).
# Then the demo's output is checked: it ran the sweep of examples/sweep/ and printed one table
# line per wavelength, in start order, with sound times. Last, the README's first sweep, its
# sweep with a solver of one's own and its sweep of two parameters run on the build the demo
# made, and must print what the README shows.
#
# Usage: check-readme-demo.sh [SOURCE]   (default: the tree this script is in)
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-readme-demo: $*" >&2
    exit 1
}

# The one command line of the README that builds the demo target.
command=$(grep -E '^cmake .*--target demo$' "$source_dir/README.md") ||
    fail "README.md gives no line that builds the demo target"
[ "$(printf '%s\n' "$command" | wc -l)" -eq 1 ] || fail "README.md gives more than one demo command:
$command"
echo "-- the README's demo command: $command"

mkdir "$work/src"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ ! -e "$f" ] || cp --parents -t "$work/src" -- "$f"; done) ||
    fail "cannot copy the tracked files of $source_dir"
status=0
(cd "$work/src" && bash -c "$command") >"$work/demo.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -40 "$work/demo.log" >&2
    fail "the demo command failed (exit $status)"
fi

# What the demo printed.
count=$(awk '{ print $1; exit }' "$source_dir/examples/sweep/wavelengths.txt")
grep -qx '== runmultiproc ended with exit code 0' "$work/demo.log" ||
    fail "the demo does not say that runmultiproc ended with exit code 0"
grep -qx "== $count solver runs (started, ended: ms after the first start)" "$work/demo.log" ||
    fail "the demo does not announce $count solver runs"
sed -n "/^== $count solver runs/,/^== sweep.inp/p" "$work/demo.log" | sed '1d;$d' >"$work/table"
awk -v count="$count" '
function problem(text) { print "check-readme-demo: table line " NR ": " text ": " $0 > "/dev/stderr"; bad = 1 }
!/^ +[0-9]+ +[0-9]+   velmor_tarsin\.exe [0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9] 0 -[0-9]+$/ { problem("not a table line"); next }
{
    if (NR == 1 && $1 != 0) problem("the first run does not start at 0")
    if ($1 < last) problem("started before the line above")
    if ($2 < $1) problem("ended before it started")
    last = $1
    seen[$NF]++
}
END {
    if (NR != count) { print "check-readme-demo: " NR " table lines, not " count > "/dev/stderr"; bad = 1 }
    for (i = 1; i <= count; i++)
        if (seen[-i] != 1) { print "check-readme-demo: run " -i " is not in the table once" > "/dev/stderr"; bad = 1 }
    exit bad
}' "$work/table" || { cat "$work/table" >&2; fail "the demo's table is wrong"; }
echo "check-readme-demo: the README's demo command ran $count solver runs and printed them in start order"

# The README's first sweep, on the build the demo made, with a home folder of its own.
sh "$source_dir/tests/doc-block.sh" "$source_dir/README.md" "A first sweep" 1 >"$work/first-sweep.sh" ||
    fail "README.md has no first sweep"
grep -q '^runmultiproc ' "$work/first-sweep.sh" || fail "README.md's first sweep runs no runmultiproc"
mkdir "$work/home"
status=0
(cd "$work/src" && HOME=$work/home bash -e "$work/first-sweep.sh") >"$work/first.log" 2>&1 || status=$?
sweep=$work/home/first-sweep
if [ "$status" -ne 0 ]; then
    cat "$work/first.log" >&2
    fail "the README's first sweep failed (exit $status)"
fi
runs=$(awk '{ print $1; exit }' "$sweep/wavelengths.txt")
[ "$(find "$sweep" -name 'result_*.txt' | wc -l)" -eq "$runs" ] ||
    fail "the README's first sweep did not leave $runs result files: $(ls "$sweep")"
[ "$(awk -F '\t' 'NR > 1 && $7 == 0' "$sweep/joblog.txt" | wc -l)" -eq "$runs" ] ||
    fail "the first sweep's job log does not hold $runs successful runs"
# What the README shows of it, the block after the commands: the dry run's and the solver's
# lines. Compared as sorted lines, since the order in which runs end is the machine's.
shown=$(sh "$source_dir/tests/doc-block.sh" "$source_dir/README.md" "A first sweep" 2) ||
    fail "README.md shows nothing of its first sweep"
shown=$(printf '%s\n' "$shown" | sort)
[ "$shown" = "$(sort "$work/first.log")" ] || fail "the README's first sweep shows:
$shown
but it printed:
$(cat "$work/first.log")"
echo "check-readme-demo: the README's first sweep ran and printed what the README shows"

# Runs the sweep of the README's section $1 (its first block) with a home folder of its own,
# named $2, on the build the demo made, and compares what it prints with the section's second
# block; $3 says what the sweep is, $4 a pattern of its runmultiproc line.
run_readme_sweep() {
    local heading=$1 name=$2 what=$3 pattern=$4 status=0 shown
    sh "$source_dir/tests/doc-block.sh" "$source_dir/README.md" "$heading" 1 >"$work/$name.sh" ||
        fail "README.md has no $what"
    grep -q "$pattern" "$work/$name.sh" || fail "README.md's $what has no line '$pattern'"
    mkdir "$work/$name-home"
    (cd "$work/src" && HOME=$work/$name-home PATH=$work/src/build:$PATH bash -e "$work/$name.sh") \
        >"$work/$name.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/$name.log" >&2
        fail "the README's $what failed (exit $status)"
    fi
    shown=$(sh "$source_dir/tests/doc-block.sh" "$source_dir/README.md" "$heading" 2) ||
        fail "README.md shows nothing of its $what"
    [ "$shown" = "$(cat "$work/$name.log")" ] || fail "the README's $what shows:
$shown
but it printed:
$(cat "$work/$name.log")"
}

# The README's sweep with a solver of one's own (a command after --, a folder per run and a
# template): it must print exactly what the README shows, the result files being listed in Seq
# order.
run_readme_sweep "Your own solver" own "sweep with a solver of one's own" '^runmultiproc .* -- '
[ "$(grep -c . "$work/own-home/own-sweep/case.in")" -eq 2 ] && grep -q '{}' "$work/own-home/own-sweep/case.in" ||
    fail "the template of the own-solver sweep was changed"
echo "check-readme-demo: the README's own-solver sweep ran and printed what the README shows"

# The README's sweep of two parameters, from the grid to its results table and the plot of one
# of its columns: it prints what the README shows, and gnuplot draws the plot from the table as
# it is.
command -v gnuplot >/dev/null || fail "gnuplot is not installed (Debian: apt-get install gnuplot-nox)"
run_readme_sweep "Several parameters, one results table" grid "two-parameter sweep" '^runmultiproc --grid '
grep -q '<svg' "$work/grid-home/grid-sweep/x.svg" || fail "the two-parameter sweep drew no plot"
[ "$(grep -c '^[0-9]' "$work/grid-home/grid-sweep/results.tsv")" -eq 6 ] ||
    fail "the two-parameter sweep's results table does not hold 6 rows"
echo "check-readme-demo: the README's two-parameter sweep ran, printed what the README shows and drew its plot"
