#!/bin/sh
# Prints the N-th fenced code block (from 1) of the section HEADING of the Markdown file FILE
# (up to the next heading of its level or above), without its fences: the tests run and compare
# what the documents show.
#
# Usage: doc-block.sh FILE HEADING N
# Exit status: 0, or 1 when FILE has no such section or no N-th block in it.
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 FILE HEADING N" >&2
    exit 1
fi
# shellcheck disable=SC2016 # an awk program: its $ are awk's
awk -v heading="$2" -v want="$3" '
!inblock && /^#+ / {
    if (found && index($0, " ") - 1 <= level) exit
    text = $0
    sub(/^#+ +/, "", text)
    if (!found && text == heading) { found = 1; level = index($0, " ") - 1 }
    next
}
!found { next }
/^```/ {
    if (!inblock) { inblock = 1; n++; next }
    inblock = 0
    if (n == want) { printed = 1; exit }
    next
}
inblock && n == want { print }
END {
    if (!printed) {
        print "doc-block: " FILENAME " has no block " want " in its section \"" heading "\"" > "/dev/stderr"
        exit 1
    }
}' "$1"
