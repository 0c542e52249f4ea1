#!/bin/sh
# Keeps the manual page true to the program: the page renders without a single warning, and
# its OPTIONS section documents exactly the options that the program's --help lists, so that
# a new option cannot go undocumented and a removed one cannot linger.
#
# Usage: check-man-page.sh RUNMULTIPROC MANPAGE
# MANPAGE may be compressed (NAME.gz), as it is installed: man reads it as it is, groff and the
# option check read it uncompressed.
# Exit status: 0 the page is true, 1 it is not (each problem on standard error), 77 groff is
# missing (ctest counts that as skipped).
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 RUNMULTIPROC MANPAGE" >&2
    exit 1
fi
program=$1
page=$2

if ! command -v groff >/dev/null 2>&1; then
    echo "groff is not installed: the manual page is not checked (Debian: groff-base)"
    exit 77
fi
if [ ! -r "$page" ]; then
    echo "check-man-page: cannot read $page" >&2
    exit 1
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# One locale for every tool, whatever the caller's: a missing one makes man warn.
LC_ALL=C
export LC_ALL

source=$page
case $page in
    *.gz)
        source=$work/page
        if ! gzip -dc "$page" >"$source"; then
            echo "check-man-page: cannot uncompress $page" >&2
            exit 1
        fi
        ;;
esac

status=0
problem() {
    echo "check-man-page: $*" >&2
    status=1
}

# --- The page renders cleanly. ---------------------------------------------------------------
if ! groff -ww -z -man "$source" >"$work/groff" 2>&1; then
    problem "groff -ww -z -man failed on $page"
fi
if [ -s "$work/groff" ]; then
    problem "groff -ww -z -man warns about $page:"
    cat "$work/groff" >&2
fi

if command -v man >/dev/null 2>&1; then
    # No pager; and no seccomp sandbox, which some containers refuse outright.
    if ! MANPAGER=cat PAGER=cat MANWIDTH=80 MAN_DISABLE_SECCOMP=1 \
        man -l "$page" >"$work/rendered" 2>"$work/man-errors"; then
        problem "man -l failed on $page"
    fi
    if [ -s "$work/man-errors" ]; then
        problem "man -l complains about $page:"
        cat "$work/man-errors" >&2
    fi
    if ! grep -q '^OPTIONS' "$work/rendered"; then
        problem "man -l renders no OPTIONS section from $page"
    fi
fi

# --- The options match --help. -----------------------------------------------------------------
# The options of --help, read as the bash completion's check reads them.
if ! sh "$(dirname "$0")/help-options.sh" "$program" >"$work/help-options"; then
    problem "cannot read the options of $program --help"
fi

# Prints "KIND OPTION" for every option named in the lines fed to it, each line prefixed with
# its kind: roff escapes are undone first, so "\fB\%\-\-jobs\fP" counts as --jobs.
# shellcheck disable=SC2016 # an awk program: its $ are awk's
extract='
function options(kind, line) {
    gsub(/\\f\(../, "", line)
    gsub(/\\f[A-Za-z]/, "", line)
    gsub(/\\[%&]/, "", line)
    gsub(/\\-/, "-", line)
    while (match(line, /--[a-z0-9]+(-[a-z0-9]+)*/)) {
        print kind, substr(line, RSTART, RLENGTH)
        line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
    }
    line = " " line
    while (match(line, /[^A-Za-z0-9-]-[A-Za-z]/)) {
        print kind, substr(line, RSTART + 1, 2)
        line = substr(line, RSTART + RLENGTH)
    }
}
{ kind = $1; sub(/^[^ ]* /, ""); options(kind, $0) }
'

# The page: the tag of each .TP/.TQ entry of OPTIONS documents an option; every other line of
# OPTIONS, and every command line in the page that runs the program, only mentions options.
awk '
/^\.SH/ {
    section = $0
    sub(/^\.SH[ \t]*/, "", section)
    gsub(/"/, "", section)
    tag = 0
    next
}
/^\.\\"/ { next }
section == "OPTIONS" && /^\.T[PQ]([ \t]|$)/ { tag = 1; next }
section == "OPTIONS" { print (tag ? "tag " : "mention ") $0; tag = 0; next }
/^(\$ )?(\\%)?runmultiproc( |$)/ { print "mention " $0 }
' "$source" | awk "$extract" | sort -u >"$work/page-options"

cut -d ' ' -f 1 "$work/help-options" | sort -u >"$work/listed"
sed -n 's/^tag //p' "$work/page-options" | sort -u >"$work/documented"
sed -n 's/^mention //p' "$work/page-options" | sort -u >"$work/mentioned"

if [ ! -s "$work/listed" ]; then
    problem "$program --help lists no options: cannot compare"
fi
if [ ! -s "$work/documented" ]; then
    problem "$page documents no options in an OPTIONS section"
fi
for option in $(comm -23 "$work/listed" "$work/documented"); do
    problem "$option is listed by --help but not documented in the OPTIONS section of $page"
done
for option in $(comm -13 "$work/listed" "$work/documented"); do
    problem "$option is documented in $page but not listed by --help"
done
for option in $(comm -13 "$work/listed" "$work/mentioned"); do
    problem "$option is mentioned in $page (OPTIONS or a command line) but not listed by --help"
done

if [ "$status" -eq 0 ]; then
    echo "$page: renders cleanly; documents the $(wc -l <"$work/listed" | tr -d ' ') options of --help"
fi
exit "$status"
