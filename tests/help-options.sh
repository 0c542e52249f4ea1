#!/bin/sh
# The options that `PROGRAM --help` lists, one a line, each followed by the name of its value
# when it takes one: "--jobs N", "-j N", "--resume". The option column of --help is the text
# before the first two blanks of each line that starts with blanks and a dash.
#
# Usage: help-options.sh PROGRAM
# Exit status: 0, or 1 when PROGRAM --help fails or lists no option.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 PROGRAM" >&2
    exit 1
fi
help=$("$1" --help) || {
    echo "help-options: $1 --help failed" >&2
    exit 1
}
# shellcheck disable=SC2016 # an awk program: its $ are awk's
printf '%s\n' "$help" | awk '
/^ +-/ {
    sub(/^ +/, "")
    sub(/  .*/, "")
    gsub(/[,=]/, " ")
    n = split($0, word, / +/)
    value = ""
    for (i = 1; i <= n; ++i) if (word[i] !~ /^-/) value = " " word[i]
    for (i = 1; i <= n; ++i) if (word[i] ~ /^-/) { print word[i] value; found = 1 }
}
END {
    if (!found) {
        print "help-options: --help lists no option" > "/dev/stderr"
        exit 1
    }
}'
