#!/bin/sh
# Peak memory of the text-file benchmark's two cases, each in a process of its own.
# Usage: bench/textfile_memory.sh path/to/textfile_bench
set -eu
bench=${1:?usage: $0 path/to/textfile_bench}
baseline=$("$bench" --peak-rss baseline)
textfile=$("$bench" --peak-rss textfile)
echo "$baseline"
echo "$textfile"
# Field 7 is the process's peak, field 9 its peak before the case ran (binary, libraries,
# file generation): the growth is what the case itself needed.
echo "$baseline
$textfile" | awk '
    { peak[$1] = $7; growth[$1] = $7 - $9 }
    END {
        printf "peak ratio CTextFile/baseline: %.2f (process), %.2f (growth during the case)\n",
            peak["textfile"] / peak["baseline"], growth["textfile"] / growth["baseline"]
    }'
