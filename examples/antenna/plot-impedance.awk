# Draws the impedance table of the antenna sweep as an SVG: input resistance and reactance
# against frequency, with the resonance (where the reactance crosses zero) marked.
#
#   awk -v title="..." -f plot-impedance.awk impedance.txt > impedance.svg
#
# The table: lines "frequency_MHz resistance_ohm reactance_ohm ...", sorted by frequency;
# further columns are not read, lines starting with "#" are skipped.

function floor_of(x) { return x == int(x) || x >= 0 ? int(x) : int(x) - 1 }
function ceil_of(x) { return -floor_of(-x) }

# A round step (1, 2 or 5 times a power of ten) that cuts the range into about six parts.
function nice_step(range,    raw, magnitude, norm) {
    raw = range / 6
    magnitude = exp(log(10) * floor_of(log(raw) / log(10)))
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
    return text
}

function px(f) { return left + (f - xlo) / (xhi - xlo) * plot_width }
function py(z) { return top + (yhi - z) / (yhi - ylo) * plot_height }

function curve(values, colour,    i, points) {
    points = ""
    for (i = 1; i <= n; i++)
        points = points sprintf("%s%.1f,%.1f", i > 1 ? " " : "", px(freq[i]), py(values[i]))
    printf "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" points=\"%s\"/>\n", colour, points
    for (i = 1; i <= n; i++)
        printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>\n", px(freq[i]), py(values[i]), colour
}

/^#/ || NF < 3 { next }
{
    n++
    freq[n] = $1 + 0
    res[n] = $2 + 0
    rea[n] = $3 + 0
}

END {
    if (n < 2) {
        print "plot-impedance.awk: fewer than two rows to plot" > "/dev/stderr"
        exit 1
    }
    width = 720; height = 440
    left = 80; right = 30; top = 50; bottom = 60
    plot_width = width - left - right
    plot_height = height - top - bottom

    fmin = fmax = freq[1]
    zmin = 0; zmax = 0
    for (i = 1; i <= n; i++) {
        if (freq[i] < fmin) fmin = freq[i]
        if (freq[i] > fmax) fmax = freq[i]
        if (res[i] < zmin) zmin = res[i]
        if (rea[i] < zmin) zmin = rea[i]
        if (res[i] > zmax) zmax = res[i]
        if (rea[i] > zmax) zmax = rea[i]
    }
    if (fmax == fmin) fmax = fmin + 1
    if (zmax == zmin) zmax = zmin + 1
    xstep = nice_step(fmax - fmin)
    xlo = floor_of(fmin / xstep) * xstep
    xhi = ceil_of(fmax / xstep) * xstep
    ystep = nice_step(zmax - zmin)
    ylo = floor_of(zmin / ystep) * ystep
    yhi = ceil_of(zmax / ystep) * ystep

    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"13\">\n", width, height, width, height
    printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height
    printf "<text x=\"%d\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n", width / 2, xml(title)

    # Grid and tick labels.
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

    # The resonance: where the reactance changes sign, by linear interpolation.
    for (i = 1; i < n; i++) {
        if ((rea[i] < 0) != (rea[i + 1] < 0)) {
            f0 = freq[i] + (freq[i + 1] - freq[i]) * (0 - rea[i]) / (rea[i + 1] - rea[i])
            printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#555\" stroke-dasharray=\"5 4\"/>\n", px(f0), top, px(f0), top + plot_height
            printf "<text x=\"%.1f\" y=\"%d\" fill=\"#333\">X = 0 near %.1f MHz</text>\n", px(f0) + 6, top + plot_height - 10, f0
        }
    }

    curve(res, "#1f77b4")
    curve(rea, "#d62728")
    printf "<rect x=\"%d\" y=\"%d\" width=\"170\" height=\"48\" fill=\"white\" stroke=\"#bbb\"/>\n", left + 12, top + 12
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#1f77b4\" stroke-width=\"2\"/>\n", left + 22, top + 28, left + 46, top + 28
    printf "<text x=\"%d\" y=\"%d\" dominant-baseline=\"middle\">resistance R</text>\n", left + 54, top + 28
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#d62728\" stroke-width=\"2\"/>\n", left + 22, top + 46, left + 46, top + 46
    printf "<text x=\"%d\" y=\"%d\" dominant-baseline=\"middle\">reactance X</text>\n", left + 54, top + 46
    print "</svg>"
}
