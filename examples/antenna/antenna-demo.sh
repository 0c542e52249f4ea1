#!/bin/sh
# The antenna sweep: runmultiproc runs nec2c (behind the velmor_tarsin.exe wrapper) once per
# wavelength of this folder's list, then the results are gathered into one table and plotted.
#
#   sh antenna-demo.sh RUNMULTIPROC SOLVER_DIR SOURCE_DIR WORK_DIR
#
# RUNMULTIPROC is the launcher, SOLVER_DIR the directory holding the wrapper under the
# solver's name, SOURCE_DIR this folder, WORK_DIR where the sweep runs (made afresh).
# In WORK_DIR afterwards:
#   joblog.txt     runmultiproc's job log, one line per run
#   out/<Seq>.out  each run's result line (its standard output); out/<Seq>.err its errors
#   impedance.txt  the results, one row per wavelength, by frequency
#   impedance.svg  the plot
# Without nec2c, says how to install it and exits 0 having run nothing. Otherwise exits with
# runmultiproc's exit status, or 1 when there is nothing to plot.
set -eu
LC_ALL=C
export LC_ALL

if [ $# -ne 4 ]; then
    echo "usage: sh antenna-demo.sh RUNMULTIPROC SOLVER_DIR SOURCE_DIR WORK_DIR" >&2
    exit 2
fi
# Absolute paths, since the sweep runs in WORK_DIR.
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
solver_dir=$(absolute "$2")
source_dir=$(absolute "$3")
work_dir=$(absolute "$4")

if ! command -v "${NEC2C:-nec2c}" >/dev/null 2>&1; then
    cat <<EOF
The antenna example runs nec2c, the NEC-2 antenna solver, and ${NEC2C:-nec2c} is not installed here.
Install it, then run this again:
  Debian, Ubuntu:  sudo apt-get install nec2c
  Fedora:          sudo dnf install nec2c
  elsewhere:       build it from its sources and put it on PATH (or name it in NEC2C)
Nothing was run.
EOF
    exit 0
fi

# Made afresh, but only over an earlier run of this sweep.
if [ -e "$work_dir" ] && [ -n "$(ls -A "$work_dir" 2>/dev/null)" ] && [ ! -f "$work_dir/dipole.inp" ]; then
    echo "$work_dir exists and holds no earlier antenna sweep: it is left as it is" >&2
    exit 2
fi
rm -rf "$work_dir"
mkdir -p "$work_dir/out"
for name in wavelengths.txt velmor.ctr dipole.inp; do
    cp "$source_dir/$name" "$work_dir/"
done
cd "$work_dir"

# The wrapper's directory first on PATH: runmultiproc finds its solver by name there.
PATH=$solver_dir:$PATH
export PATH

echo "== runmultiproc --joblog joblog.txt --output-dir out, in $work_dir"
status=0
"$runmultiproc" --joblog joblog.txt --output-dir out || status=$?
echo "== runmultiproc ended with exit code $status"

# Every run's result line, ordered by frequency.
{
    echo "# wavelength_m  frequency_MHz  resistance_ohm  reactance_ohm"
    cat out/*.out 2>/dev/null | sort -n -k2,2
} >impedance.txt
rows=$(grep -vc '^#' impedance.txt || true)
runs=$(awk 'NR > 1' joblog.txt 2>/dev/null | wc -l | tr -d ' ')
failed=$(awk -F '\t' 'NR > 1 && ($7 != 0 || $8 != 0)' joblog.txt 2>/dev/null | wc -l | tr -d ' ')

echo "== Input impedance of the dipole ($rows rows; $runs runs in joblog.txt, $failed failed)"
awk '
    /^#/ { printf "%12s %12s %12s %12s\n", "lambda (m)", "f (MHz)", "R (ohm)", "X (ohm)"; next }
    { printf "%12s %12.3f %12.3f %12.3f\n", $1, $2, $3, $4 }' impedance.txt

if [ "$rows" -lt 2 ]; then
    echo "Too few results to plot; the runs' errors are in $work_dir/out/*.err" >&2
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi
awk -v title="Input impedance of the dipole in dipole.inp (nec2c)" \
    -f "$source_dir/plot-impedance.awk" impedance.txt >impedance.svg
echo "Table: $work_dir/impedance.txt"
echo "Plot:  $work_dir/impedance.svg"
if [ "$failed" -ne 0 ]; then
    echo "$failed runs failed; their errors are in $work_dir/out/*.err" >&2
fi
exit "$status"
