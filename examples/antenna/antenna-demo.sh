#!/bin/sh
# The antenna sweep: runmultiproc runs nec2c once per frequency of this folder's list, each
# run in a folder of its own with its own copy of the card deck dipole.nec, and then the input
# impedances are gathered into one table and plotted.
#
#   sh antenna-demo.sh RUNMULTIPROC SOURCE_DIR WORK_DIR
#
# RUNMULTIPROC is the launcher, SOURCE_DIR this folder, WORK_DIR where the sweep runs (made
# afresh). nec2c is the NEC2C variable, else nec2c on PATH. In WORK_DIR afterwards:
#   wavelengths.txt  the list: the count, then the frequencies in MHz
#   dipole.nec       the card deck, a template: its FR card holds {}
#   joblog.txt       runmultiproc's job log, one line per run
#   runs/000/<Seq>/  run Seq's folder: its dipole.nec (its own frequency), nec2c's dipole.out,
#                    stdout.txt and stderr.txt
#   impedance.txt    the results, one row per run, by frequency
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
for name in wavelengths.txt dipole.nec; do
    cp "$source_dir/$name" "$work_dir/"
done
cd "$work_dir"

# The command line is the same for every run: each run's frequency is in its own copy of the
# deck, and nec2c reads the deck in the run's folder, its current directory.
echo "== runmultiproc --joblog joblog.txt --run-dirs runs --template dipole.nec -- $nec2c -i dipole.nec -o dipole.out, in $work_dir"
status=0
"$runmultiproc" --joblog joblog.txt --run-dirs runs --template dipole.nec \
    -- "$nec2c" -i dipole.nec -o dipole.out || status=$?
echo "== runmultiproc ended with exit code $status"
if [ ! -d runs ]; then
    echo "No run started; runmultiproc says why above" >&2
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi

# The runs' folders, in Seq order; an earlier try's folder, which runmultiproc keeps as
# <Seq>.try<K> beside a run that is tried again, is left out.
folders=
for folder in runs/*/*; do
    case ${folder##*/} in
    *[!0-9]*) continue ;;
    esac
    if [ -d "$folder" ]; then folders="$folders $folder"; fi
done

# Every run's impedance from its dipole.out, ordered by frequency. The frequency is the one
# nec2c read, from its echo of the FR card; the impedance is the pair of columns 7 and 8 of
# the first row under ANTENNA INPUT PARAMETERS. A run whose output holds no impedance is
# named on standard error with nec2c's last words: nec2c writes a bad card's error into its
# output file, not to standard error.
{
    echo "# frequency_MHz  resistance_ohm  reactance_ohm  wavelength_m  run"
    for folder in $folders; do
        out="$folder/dipole.out"
        row=$(awk '
            $5 == "FR" && /DATA CARD/ { frequency = $10 }
            /- ANTENNA INPUT PARAMETERS -/ { at = FNR + 3 }
            at && FNR == at && NF >= 8 { resistance = $7; reactance = $8; exit }
            END {
                if (frequency + 0 > 0 && resistance ~ /^-?[0-9]/ && reactance ~ /^-?[0-9]/)
                    printf "%.3f %.3f %.3f %.6f\n", frequency, resistance, reactance,
                        299.792458 / frequency
            }' "$out" 2>/dev/null || true)
        if [ -n "$row" ]; then
            printf '%s %s\n' "$row" "$folder"
            continue
        fi
        why=$(grep -v '^[[:space:]]*$' "$out" 2>/dev/null | tail -n 2 | sed 's/^ *//' | paste -sd ' ' -)
        [ -n "$why" ] || why=$(tail -n 1 "$folder/stderr.txt" 2>/dev/null || true)
        echo "$folder: no input impedance in dipole.out: ${why:-nec2c wrote nothing}" >&2
    done | sort -g -k1,1
} >impedance.txt
rows=$(grep -vc '^#' impedance.txt || true)
runs=$(awk 'NR > 1' joblog.txt 2>/dev/null | wc -l | tr -d ' ')
failed=$(awk -F '\t' 'NR > 1 && ($7 != 0 || $8 != 0)' joblog.txt 2>/dev/null | wc -l | tr -d ' ')

echo "== Input impedance of the dipole ($rows rows; $runs runs in joblog.txt, $failed failed)"
awk '
    /^#/ { printf "%10s %10s %10s %11s  %s\n", "f (MHz)", "R (ohm)", "X (ohm)", "lambda (m)", "run"; next }
    { printf "%10.3f %10.3f %10.3f %11.6f  %s\n", $1, $2, $3, $4, $5 }' impedance.txt

if [ "$rows" -lt 2 ]; then
    echo "Too few results to plot; each run's folder under $work_dir/runs holds its dipole.out" >&2
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi
awk -v title="Input impedance of the dipole in dipole.nec (nec2c)" \
    -f "$source_dir/plot-impedance.awk" impedance.txt >impedance.svg
echo "Table: $work_dir/impedance.txt"
echo "Plot:  $work_dir/impedance.svg"
if [ "$failed" -ne 0 ]; then
    echo "$failed runs failed; each run's folder under $work_dir/runs holds its dipole.out" >&2
fi
exit "$status"
