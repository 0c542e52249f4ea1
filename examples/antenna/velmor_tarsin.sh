#!/bin/sh
# A real solver behind runmultiproc: nec2c, the NEC-2 antenna code, computing the input
# impedance of a centre-fed dipole. runmultiproc starts its solver by a fixed name, so this
# script is installed as "velmor_tarsin.exe" in a directory on PATH.
#
#   velmor_tarsin.exe WAVELENGTH [0 INDEX]
#
# WAVELENGTH is in metres and comes from the command line: runmultiproc writes every run's
# wavelength into the input file before the first run starts, so the file holds only the last.
# The dipole comes from the input file that the first line of "velmor.ctr" names:
#   line 2  the title of the case (a quoted string)
#   line 3  the dipole's total length in metres
#   line 4  the wire radius in metres
#   line 6  the number of segments, odd, so that the middle one carries the feed
# Lines count as runmultiproc's parameter files count them: blank lines are skipped, and
# nothing after the end mark is read.
#
# Writes one line to standard output:
#   wavelength_m frequency_MHz resistance_ohm reactance_ohm
# Exits 0 on success; 1 on bad input, a failed nec2c run or output without an impedance;
# 127 when nec2c (the NEC2C variable, else nec2c on PATH) is missing.
set -eu
LC_ALL=C
export LC_ALL
me=velmor_tarsin.exe

fail() {
    printf '%s: %s\n' "$me" "$1" >&2
    exit "${2:-1}"
}

# Prints stored line N (from 1) of a parameter file: leading blanks and tabs removed, blank
# lines skipped, a final "$" (the line mark) dropped, a carriage return before the line end
# dropped, a byte-order mark at the start of the file ignored, and nothing read from the end
# mark (a line whose characters 2 to 10 are the byte 0xCD) on. Prints nothing when the file
# has fewer lines.
stored_line() {
    awk -v want="$1" '
        BEGIN { endmark = "\315\315\315\315\315\315\315\315\315" }
        {
            line = $0
            sub(/\r$/, "", line)
            if (NR == 1) sub(/^\357\273\277/, "", line)
            head = substr($0, 1, 10)
            if (length(head) > 9) head = substr(head, 2)
            if (head == endmark) exit
            sub(/^[ \t]+/, "", line)
            if (line == "") next
            sub(/\$$/, "", line)
            if (++n == want) { print line; exit }
        }' "$2"
}

# The leading real number of a line, as the parameter files write one; fails naming the line.
real_at() {
    value=$(stored_line "$1" "$2" | awk '
        match($0, /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?/) {
            print substr($0, 1, RLENGTH)
        }')
    [ -n "$value" ] || fail "$2, line $1: no number at the start of the line ($3)"
    printf '%s\n' "$value"
}

# The quoted string at the start of a line.
string_at() {
    stored_line "$1" "$2" | awk -v q="'" '
        substr($0, 1, 1) == q {
            rest = substr($0, 2)
            end = index(rest, q)
            if (end > 0) print substr(rest, 1, end - 1)
        }'
}

is_positive() {
    awk -v x="$1" 'BEGIN { exit !(x + 0 > 0) }'
}

[ $# -ge 1 ] || fail "usage: $me WAVELENGTH [0 INDEX] (wavelength in metres)"
wavelength=$1
if ! printf '%s\n' "$wavelength" | grep -Eq '^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$' ||
    ! is_positive "$wavelength"; then
    fail "the wavelength '$wavelength' is not a positive number of metres"
fi

nec2c=${NEC2C:-nec2c}
command -v "$nec2c" >/dev/null 2>&1 ||
    fail "$nec2c not found (on Debian or Ubuntu: sudo apt-get install nec2c)" 127

[ -f velmor.ctr ] || fail "no velmor.ctr in $(pwd)"
input=$(string_at 1 velmor.ctr)
[ -n "$input" ] || fail "velmor.ctr, line 1: the input file's name in single quotes was expected"
[ -f "$input" ] || fail "the input file '$input' that velmor.ctr names does not exist"

title=$(string_at 2 "$input")
length_m=$(real_at 3 "$input" "the dipole's length in metres")
radius_m=$(real_at 4 "$input" "the wire radius in metres")
segments=$(stored_line 6 "$input" | awk 'match($0, /^[0-9]+/) { print substr($0, 1, RLENGTH) }')
is_positive "$length_m" || fail "$input, line 3: the length must be more than 0"
awk -v r="$radius_m" -v l="$length_m" 'BEGIN { exit !(r > 0 && r < l / 10) }' ||
    fail "$input, line 4: the radius must be more than 0 and a small part of the length"
if [ -z "$segments" ] || [ $((segments % 2)) -ne 1 ]; then
    fail "$input, line 6: the number of segments must be an odd whole number"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-antenna.XXXXXX")
trap 'rm -rf "$work"' EXIT
# runmultiproc stops a sweep with SIGTERM to the run's process group: clean up on the way out.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

frequency=$(awk -v l="$wavelength" 'BEGIN { printf "%.6f", 299.792458 / l }')
# A free-format NEC deck: one straight wire along z, centred on the origin, driven by a
# 1 V source on its middle segment, at one frequency.
awk -v title="$title" -v len="$length_m" -v r="$radius_m" -v n="$segments" -v f="$frequency" '
    BEGIN {
        printf "CM %s\n", title
        printf "CE\n"
        printf "GW 1 %d 0 0 %.9g 0 0 %.9g %.9g\n", n, -len / 2, len / 2, r
        printf "GE 0\n"
        printf "EX 0 1 %d 0 1.0 0.0\n", (n + 1) / 2
        printf "FR 0 1 0 0 %s 0\n", f
        printf "XQ\nEN\n"
    }' >"$work/dipole.nec"

"$nec2c" -i "$work/dipole.nec" -o "$work/dipole.out" >"$work/nec2c.log" 2>&1 || {
    cat "$work/nec2c.log" >&2
    fail "nec2c failed at $frequency MHz"
}

# The impedance is the pair of columns 7 and 8 of the first row under the input parameters.
impedance=$(awk '
    /ANTENNA INPUT PARAMETERS/ { row = NR + 3 }
    row && NR == row && NF >= 8 { print $7, $8; exit }' "$work/dipole.out")
[ -n "$impedance" ] || fail "nec2c's output at $frequency MHz holds no input impedance"

printf '%s\n' "$impedance" | awk -v l="$wavelength" -v f="$frequency" \
    '{ printf "%s %s %.3f %.3f\n", l, f, $1, $2 }'
