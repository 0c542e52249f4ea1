#!/bin/sh
# The antenna sweep: runmultiproc runs nec2c once per point of a grid of frequencies and lengths
# of the dipole, each run in a folder of its own with its own copy of the card deck dipole.nec,
# and collects each run's input impedance into one table, results.tsv; from it come a short
# table of the resonances and a plot.
#
#   sh antenna-demo.sh RUNMULTIPROC SOURCE_DIR WORK_DIR
#
# RUNMULTIPROC is the launcher, SOURCE_DIR this folder, WORK_DIR where the sweep runs (made
# afresh). nec2c is the NEC2C variable, else nec2c on PATH. The grid is ANTENNA_MHZ (the
# frequencies in MHz, default 100:200:4) by ANTENNA_LENGTHS (the lengths in metres, default
# 0.9,1.0,1.1), each as runmultiproc --grid takes it. In WORK_DIR afterwards:
#   dipole.nec       the card deck, a template: its GW card holds {length}, its FR card {mhz}
#   joblog.txt       runmultiproc's job log, one line per run
#   results.tsv      runmultiproc's results, one row per run: its mhz and length, how it
#                    ended, its folder, and the resistance and reactance from its dipole.out
#   runs/000/<Seq>/  run Seq's folder: its dipole.nec (its own values), nec2c's dipole.out,
#                    stdout.txt and stderr.txt
#   impedance.svg    the plot
# Without nec2c, says how to install it and exits 0 having run nothing. Otherwise exits with
# runmultiproc's exit status, or 1 when there is nothing to plot.
set -eu
LC_ALL=C
export LC_ALL

if [ $# -ne 3 ]; then
    echo "usage: sh antenna-demo.sh RUNMULTIPROC SOURCE_DIR WORK_DIR" >&2
    exit 2
fi
# Absolute paths, since the sweep runs in WORK_DIR and each run in a folder below it.
absolute() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$(pwd)" "$1" ;;
    esac
}
runmultiproc=$1
case $runmultiproc in
*/*) runmultiproc=$(absolute "$runmultiproc") ;;
esac
source_dir=$(absolute "$2")
work_dir=$(absolute "$3")
nec2c=${NEC2C:-nec2c}
case $nec2c in
*/*) nec2c=$(absolute "$nec2c") ;;
esac
mhz=${ANTENNA_MHZ:-100:200:4}
lengths=${ANTENNA_LENGTHS:-0.9,1.0,1.1}

if ! command -v "$nec2c" >/dev/null 2>&1; then
    cat <<EOF
The antenna example runs nec2c, the NEC-2 antenna solver, and $nec2c is not installed here.
Install it, then run this again:
  Debian, Ubuntu:  sudo apt-get install nec2c
  Fedora:          sudo dnf install nec2c
  elsewhere:       build it from its sources and put it on PATH (or name it in NEC2C)
Nothing was run.
EOF
    exit 0
fi

# Made afresh, but only over an earlier run of this sweep.
if [ -e "$work_dir" ] && [ -n "$(ls -A "$work_dir" 2>/dev/null)" ] && [ ! -f "$work_dir/dipole.nec" ]; then
    echo "$work_dir exists and holds no earlier antenna sweep: it is left as it is" >&2
    exit 2
fi
rm -rf "$work_dir"
mkdir -p "$work_dir"
cp "$source_dir/dipole.nec" "$work_dir/"
cd "$work_dir"

# The command line is the same for every run: each run's values are in its own copy of the deck,
# and nec2c reads the deck in the run's folder, its current directory. So the job log's Command
# names them before it (mhz=100 length=0.9 nec2c ...), which keeps a changed point from passing
# for a done one on --resume. The frequency varies slowest: a wider range added at its top
# keeps the earlier runs' numbers, and --resume runs only the new ones.
#
# The impedance is the row of ANTENNA INPUT PARAMETERS in dipole.out that starts with tag 1 and
# segment 11, the source's: after the voltage's and the current's real and imaginary parts come
# the impedance's, in ohm, the two groups.
number='-?[0-9.]+E[-+][0-9]+'
impedance_row="^ +1 +11 +(?:$number +){4}($number) +($number)"
echo "== in $work_dir:"
echo "   runmultiproc --joblog joblog.txt --run-dirs runs --template dipole.nec --grid mhz=$mhz --grid length=$lengths --results results.tsv --collect-file dipole.out --collect-regex '$impedance_row' --collect-names resistance,reactance -- $nec2c -i dipole.nec -o dipole.out"
status=0
"$runmultiproc" --joblog joblog.txt --run-dirs runs --template dipole.nec \
    --grid "mhz=$mhz" --grid "length=$lengths" \
    --results results.tsv --collect-file dipole.out --collect-regex "$impedance_row" \
    --collect-names resistance,reactance \
    -- "$nec2c" -i dipole.nec -o dipole.out || status=$?
echo "== runmultiproc ended with exit code $status"
if [ ! -s results.tsv ]; then
    echo "No run started; runmultiproc says why above" >&2
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi

# The table and the plot read results.tsv alone; a run without an impedance is named on
# standard error, with nec2c's last words from its dipole.out.
runs=$(awk 'NR > 1' results.tsv | wc -l | tr -d ' ')
failed=$(awk -F '\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "Exitval") e = i; next }
    $e != 0' results.tsv | wc -l | tr -d ' ')
echo "== Where the reactance of each length crosses zero ($runs runs in results.tsv, $failed failed)"
table_status=0
awk -v base="$work_dir/" -f "$source_dir/results.awk" -f "$source_dir/resonances.awk" \
    results.tsv || table_status=$?
if [ "$table_status" -ne 0 ]; then
    echo "Too few results to plot; each run's folder under $work_dir/runs holds its dipole.out" >&2
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi
awk -v title="Input impedance of the dipole in dipole.nec (nec2c)" \
    -f "$source_dir/results.awk" -f "$source_dir/plot-impedance.awk" results.tsv >impedance.svg
echo "Table: $work_dir/results.tsv"
echo "Plot:  $work_dir/impedance.svg"
if [ "$failed" -ne 0 ]; then
    echo "$failed runs failed; each run's folder under $work_dir/runs holds its dipole.out" >&2
fi
exit "$status"
