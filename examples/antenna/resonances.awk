# The antenna sweep's short table: for each length of the dipole, where its reactance crosses
# zero (the resonance), the resistance there and the wavelength of that frequency. The runs
# whose impedance is missing are named on standard error, with the last words of their
# dipole.out (nec2c writes a bad card's error there, not to standard error).
#
#   awk -v base="$PWD/" -f results.awk -f resonances.awk results.tsv
#
# Exits 1 when no length has two points, the fewest that can show a crossing.

# The last two lines of file that hold more than blanks, joined, without the leading blanks.
function last_words(file,    line, previous, last) {
    previous = last = ""
    while ((getline line < file) > 0) {
        if (line !~ /[^ \t\r]/) continue
        sub(/^[ \t]+/, "", line)
        sub(/[ \t\r]+$/, "", line)
        previous = last
        last = line
    }
    close(file)
    return previous == "" ? last : previous " " last
}

END {
    # In the order of the runs' folders, which is that of their numbers.
    for (k = 2; k <= nskipped; k++) {
        for (j = k; j > 1 && skipped_folder[j - 1] > skipped_folder[j]; j--) {
            t = skipped_folder[j]; skipped_folder[j] = skipped_folder[j - 1]; skipped_folder[j - 1] = t
            t = skipped_path[j]; skipped_path[j] = skipped_path[j - 1]; skipped_path[j - 1] = t
            t = skipped_why[j]; skipped_why[j] = skipped_why[j - 1]; skipped_why[j - 1] = t
        }
    }
    for (k = 1; k <= nskipped; k++) {
        why = last_words(skipped_path[k] "/dipole.out")
        if (why == "") why = last_words(skipped_path[k] "/stderr.txt")
        if (why == "") why = "nec2c wrote nothing"
        printf "%s: %s, no input impedance in dipole.out: %s\n", skipped_folder[k],
            skipped_why[k], why > "/dev/stderr"
    }
    printf "%10s %5s %15s %14s %11s %14s\n", "length (m)", "runs", "X = 0 at (MHz)",
        "R there (ohm)", "lambda (m)", "length/lambda"
    plottable = 0
    if (ncurve == 0) print "(no run gave an input impedance)"
    for (c = 1; c <= ncurve; c++) {
        if (npoint[c] >= 2) plottable = 1
        n = crossings(c)
        if (n == 0) {
            printf "%10s %5d %15s   (no resonance from %g to %g MHz)\n", curve_length[c],
                npoint[c], "-", point_mhz[c, 1], point_mhz[c, npoint[c]]
            continue
        }
        for (k = 1; k <= n; k++) {
            lambda = 299.792458 / crossing_mhz[k]
            printf "%10s %5d %15.2f %14.1f %11.4f %14.3f\n", curve_length[c], npoint[c],
                crossing_mhz[k], crossing_r[k], lambda, curve_length[c] / lambda
        }
    }
    exit !plottable
}
