# Draws the antenna sweep's results as an SVG: the input reactance (solid) and resistance
# (dashed) against frequency, one colour per length of the dipole, and the resonance of each
# length (where its reactance crosses zero) marked with its frequency.
#
#   awk -v title="..." -f results.awk -f plot-impedance.awk results.tsv > impedance.svg
#
# results.awk reads the table by its header's names and leaves only the runs that gave an
# impedance. Each curve is a <polyline> with class "reactance" or "resistance" and data-length
# its length as the table writes it; each resonance a <circle class="resonance"> with
# data-length and data-mhz (two decimals). Exits 1, having drawn nothing, when no length has
# two points.

function floor_of(x) { return x == int(x) || x >= 0 ? int(x) : int(x) - 1 }
function ceil_of(x) { return -floor_of(-x) }

# A round step (1, 2 or 5 times a power of ten) that cuts the range into about six parts.
function nice_step(range,    raw, magnitude, norm) {
    raw = range / 6
    magnitude = 10 ^ floor_of(log(raw) / log(10))
    norm = raw / magnitude
    if (norm < 1.5) return magnitude
    if (norm < 3) return 2 * magnitude
    if (norm < 7) return 5 * magnitude
    return 10 * magnitude
}

function xml(text) {
    gsub(/&/, "\\&amp;", text)
    gsub(/</, "\\&lt;", text)
    gsub(/>/, "\\&gt;", text)
    gsub(/"/, "\\&quot;", text)
    return text
}

function px(f) { return left + (f - xlo) / (xhi - xlo) * plot_width }
function py(z) { return top + (yhi - z) / (yhi - ylo) * plot_height }

# Curve c's reactance (what = "x") or resistance ("r") as one polyline.
function curve(c, what, colour,    i, points, z) {
    points = ""
    for (i = 1; i <= npoint[c]; i++) {
        z = what == "x" ? point_x[c, i] : point_r[c, i]
        points = points sprintf("%s%.1f,%.1f", i > 1 ? " " : "", px(point_mhz[c, i]), py(z))
    }
    printf "<polyline class=\"%s\" data-length=\"%s\" fill=\"none\" stroke=\"%s\" %s points=\"%s\"/>\n",
        what == "x" ? "reactance" : "resistance", xml(curve_length[c]), colour,
        what == "x" ? "stroke-width=\"2\"" : "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"", points
}

END {
    # One colour per length, again from the first after the sixth.
    palette[1] = "#1f77b4"; palette[2] = "#d62728"; palette[3] = "#2ca02c"
    palette[4] = "#9467bd"; palette[5] = "#ff7f0e"; palette[6] = "#8c564b"

    ndrawn = 0
    for (c = 1; c <= ncurve; c++) {
        if (npoint[c] < 2) continue
        drawn[++ndrawn] = c
        for (i = 1; i <= npoint[c]; i++) {
            f = point_mhz[c, i]
            if (ndrawn == 1 && i == 1) { fmin = fmax = f; zmin = zmax = 0 }
            if (f < fmin) fmin = f
            if (f > fmax) fmax = f
            if (point_r[c, i] < zmin) zmin = point_r[c, i]
            if (point_x[c, i] < zmin) zmin = point_x[c, i]
            if (point_r[c, i] > zmax) zmax = point_r[c, i]
            if (point_x[c, i] > zmax) zmax = point_x[c, i]
        }
    }
    if (ndrawn == 0) {
        print "plot-impedance.awk: no length with two points to plot" > "/dev/stderr"
        exit 1
    }

    width = 760; height = 480
    left = 80; right = 30; top = 50; bottom = 60
    plot_width = width - left - right
    plot_height = height - top - bottom
    if (fmax == fmin) fmax = fmin + 1
    if (zmax == zmin) zmax = zmin + 1
    xstep = nice_step(fmax - fmin)
    # The axes' ends on whole steps; the slack keeps a value on a step (100 of steps of 20) from
    # falling a step short through rounding.
    xlo = floor_of(fmin / xstep + 1e-9) * xstep
    xhi = ceil_of(fmax / xstep - 1e-9) * xstep
    ystep = nice_step(zmax - zmin)
    ylo = floor_of(zmin / ystep + 1e-9) * ystep
    yhi = ceil_of(zmax / ystep - 1e-9) * ystep

    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"13\">\n", width, height, width, height
    printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height
    printf "<text x=\"%d\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n", width / 2, xml(title)

    # Grid and tick labels; the line of zero ohm darker, since the resonances lie on it.
    for (k = 0; xlo + k * xstep <= xhi + xstep / 1000; k++) {
        f = xlo + k * xstep
        printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ddd\"/>\n", px(f), top, px(f), top + plot_height
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%g</text>\n", px(f), top + plot_height + 18, f
    }
    for (k = 0; ylo + k * ystep <= yhi + ystep / 1000; k++) {
        z = ylo + k * ystep
        printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\"/>\n", left, py(z), left + plot_width, py(z), z == 0 ? "#888" : "#ddd"
        printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" dominant-baseline=\"middle\">%g</text>\n", left - 8, py(z), z
    }
    printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#444\"/>\n", left, top, plot_width, plot_height
    printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">Frequency (MHz)</text>\n", left + plot_width / 2, height - 15
    printf "<text transform=\"translate(22 %.1f) rotate(-90)\" text-anchor=\"middle\">Input impedance (ohm)</text>\n", top + plot_height / 2

    for (d = 1; d <= ndrawn; d++) {
        c = drawn[d]
        colour = palette[(d - 1) % 6 + 1]
        curve(c, "r", colour)
        curve(c, "x", colour)
    }

    # The resonances over the curves, each label a line lower than the one before, so that
    # lengths close together stay readable.
    label = 0
    for (d = 1; d <= ndrawn; d++) {
        c = drawn[d]
        colour = palette[(d - 1) % 6 + 1]
        n = crossings(c)
        for (k = 1; k <= n; k++) {
            x0 = px(crossing_mhz[k])
            printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-dasharray=\"2 3\"/>\n", x0, top, x0, py(0), colour
            printf "<circle class=\"resonance\" data-length=\"%s\" data-mhz=\"%.2f\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"white\" stroke=\"%s\" stroke-width=\"2\"/>\n", xml(curve_length[c]), crossing_mhz[k], x0, py(0), colour
            printf "<text x=\"%.1f\" y=\"%d\" fill=\"%s\">%.1f MHz</text>\n", x0 + 4, top + 16 + 16 * (label++ % 4), colour, crossing_mhz[k]
        }
    }

    # The legend, at the lower right: above its resonance a dipole's reactance is positive, and
    # the resistance always is, so no curve goes there.
    box_height = 42 + 18 * ndrawn
    box_left = left + plot_width - 190
    box_top = top + plot_height - box_height - 12
    printf "<rect x=\"%d\" y=\"%d\" width=\"178\" height=\"%d\" fill=\"white\" stroke=\"#bbb\"/>\n", box_left, box_top, box_height
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444\" stroke-width=\"2\"/>\n", box_left + 10, box_top + 16, box_left + 34, box_top + 16
    printf "<text x=\"%d\" y=\"%d\" dominant-baseline=\"middle\">reactance X</text>\n", box_left + 42, box_top + 16
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n", box_left + 10, box_top + 34, box_left + 34, box_top + 34
    printf "<text x=\"%d\" y=\"%d\" dominant-baseline=\"middle\">resistance R</text>\n", box_left + 42, box_top + 34
    for (d = 1; d <= ndrawn; d++) {
        y = box_top + 34 + 18 * d
        printf "<rect x=\"%d\" y=\"%d\" width=\"24\" height=\"10\" fill=\"%s\"/>\n", box_left + 10, y - 5, palette[(d - 1) % 6 + 1]
        printf "<text x=\"%d\" y=\"%d\" dominant-baseline=\"middle\">%s m long</text>\n", box_left + 42, y, xml(curve_length[drawn[d]])
    }
    print "</svg>"
}
