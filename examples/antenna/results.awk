# Reads the antenna sweep's results.tsv, the table that runmultiproc --results writes, for the
# awk program given after it, which uses what this leaves in its END:
#
#   awk -f results.awk -f plot-impedance.awk results.tsv
#
# The columns are found by their names in the header, wherever they stand: mhz and length (the
# grid's parameters), Exitval, Signal and Folder (the launcher's), resistance and reactance (the
# values collected from each run's dipole.out). A row counts when its run ended with exit code 0
# and all four numbers are there; a table of a resumed sweep may hold a point twice, and then
# the last row that counts wins. Given -v base=DIR/, Folder is shown without that prefix.
#
# Left for the END of the program after this one:
#   ncurve                       the lengths, ascending: curve_length[c] as the table writes it
#   npoint[c]                    the points of curve c, ascending in frequency: point_mhz[c, i],
#                                point_r[c, i] and point_x[c, i] (ohm), i from 1
#   nskipped                     the points with no row that counts, by the last row of each:
#                                skipped_folder[k] (as shown), skipped_path[k] (as written) and
#                                skipped_why[k], such as "exit code 255"
#   nrow                         the rows read, header left out
#   crossings(c)                 the frequencies where curve c's reactance changes sign, by
#                                linear interpolation: crossing_mhz[k] and crossing_r[k], the
#                                resistance there, k from 1; returns their number
# A table without one of the columns is said on standard error and ends the program with exit
# status 2 before the next program's END.

function is_number(text) {
    return text ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/
}

function column_of(name,    i) {
    for (i = 1; i <= NF; i++)
        if ($i == name) return i
    printf "%s: no column '%s' in the header\n", FILENAME, name > "/dev/stderr"
    results_bad = 1
    return 0
}

function crossings(c,    i, n, x0, x1, weight) {
    n = 0
    for (i = 1; i < npoint[c]; i++) {
        x0 = point_x[c, i]
        x1 = point_x[c, i + 1]
        if ((x0 < 0) == (x1 < 0)) continue
        weight = -x0 / (x1 - x0)
        n++
        crossing_mhz[n] = point_mhz[c, i] + weight * (point_mhz[c, i + 1] - point_mhz[c, i])
        crossing_r[n] = point_r[c, i] + weight * (point_r[c, i + 1] - point_r[c, i])
    }
    return n
}

BEGIN { FS = "\t" }

{ sub(/\r$/, "") }

FNR == 1 {
    col_mhz = column_of("mhz")
    col_length = column_of("length")
    col_exit = column_of("Exitval")
    col_signal = column_of("Signal")
    col_folder = column_of("Folder")
    col_r = column_of("resistance")
    col_x = column_of("reactance")
    if (results_bad) exit 2
    next
}

{
    nrow++
    # By value, so that "1" and "1.0" are one length.
    if (is_number($col_length) && is_number($col_mhz))
        key = ($col_length + 0) SUBSEP ($col_mhz + 0)
    else
        key = $col_length SUBSEP $col_mhz
    if (!(key in seen)) {
        seen[key] = 1
        nkey++
        key_of[nkey] = key
    }
    if ($col_exit == "0" && is_number($col_mhz) && is_number($col_length) &&
        is_number($col_r) && is_number($col_x)) {
        good_r[key] = $col_r + 0
        good_x[key] = $col_x + 0
        counts[key] = 1
        length_text[$col_length + 0] = $col_length
        next
    }
    folder = $col_folder
    if (base != "" && index(folder, base) == 1) folder = substr(folder, length(base) + 1)
    if ($col_exit != "0") why = "exit code " $col_exit
    else why = "no input impedance in dipole.out"
    if ($col_signal != "" && $col_signal != "0") why = why ", signal " $col_signal
    bad_folder[key] = folder
    bad_path[key] = $col_folder
    bad_why[key] = why
}

END {
    if (results_bad) exit 2
    # The lengths of the points that count, ascending, and each curve's points, ascending in
    # frequency: insertion sorts, for a few lengths of a few dozen frequencies each.
    for (k = 1; k <= nkey; k++) {
        key = key_of[k]
        if (!(key in counts)) {
            nskipped++
            skipped_folder[nskipped] = bad_folder[key]
            skipped_why[nskipped] = bad_why[key]
            skipped_path[nskipped] = bad_path[key]
            continue
        }
        split(key, part, SUBSEP)
        if ((part[1] + 0) in curve_of) continue
        curve_of[part[1] + 0] = 1
        for (c = ++ncurve; c > 1 && curve_length[c - 1] + 0 > part[1] + 0; c--)
            curve_length[c] = curve_length[c - 1]
        curve_length[c] = length_text[part[1] + 0]
    }
    for (c = 1; c <= ncurve; c++) {
        curve_of[curve_length[c] + 0] = c
        npoint[c] = 0
    }
    for (k = 1; k <= nkey; k++) {
        key = key_of[k]
        if (!(key in counts)) continue
        split(key, part, SUBSEP)
        c = curve_of[part[1] + 0]
        f = part[2] + 0
        for (i = ++npoint[c]; i > 1 && point_mhz[c, i - 1] > f; i--) {
            point_mhz[c, i] = point_mhz[c, i - 1]
            point_r[c, i] = point_r[c, i - 1]
            point_x[c, i] = point_x[c, i - 1]
        }
        point_mhz[c, i] = f
        point_r[c, i] = good_r[key]
        point_x[c, i] = good_x[key]
    }
}
