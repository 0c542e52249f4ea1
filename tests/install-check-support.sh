# Sourced by check-install.sh, check-packages.sh and check-antenna-sweep.sh, after they set
# build_dir: a scratch directory removed on exit (kept when KEEP_WORK is set, to look into a
# failure), failing with the script's name, the build's cached settings, the manual page's own
# check, and checks of the installed text files' forms.
# Under pipefail a pipe never ends in `grep -q`: it stops reading at the first match, the
# writer may then die of SIGPIPE, and the pipe fails although the text was there.
checker=$(basename "$0" .sh)
script_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rmp-$checker.XXXXXX")
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

fail() {
    echo "$checker: $*" >&2
    exit 1
}

# The value of a variable in BUILD's CMake cache; empty when it has none.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" | head -1; }

# What runs BUILD's programs here: Wine for the Windows cross build, whose toolchain file sets
# the emulator as a plain variable and caches only the Wine it found; empty for a native build.
emulator=$(cache CMAKE_CROSSCOMPILING_EMULATOR)
[ -n "$emulator" ] || emulator=$(cache RUNMULTIPROC_WINE)

# The page $2 renders cleanly and documents exactly the options of the program $1 (a skip,
# where groff is missing, is no failure).
check_man_page() {
    local status=0
    sh "$script_dir/check-man-page.sh" "$1" "$2" || status=$?
    [ $status -eq 0 ] || [ $status -eq 77 ] || fail "the manual page $2 is not right (above)"
}

# The file $1 is the text file $2 with CR LF line ends, as Windows users get it.
check_crlf_copy() {
    [ -f "$1" ] || fail "$1 is missing"
    sed 's/$/\r/' "$2" | cmp -s - "$1" || fail "$1 is not $2 with CR LF line ends"
}

# The texts a Windows user gets in the folder $1 (an installed prefix, an unpacked archive):
# README.txt and LICENSE.txt, and beside them in docs/ the documents the README links to, each
# its source ($source_dir) with CR LF line ends.
check_windows_texts() {
    check_crlf_copy "$1/README.txt" "$source_dir/README.md"
    check_crlf_copy "$1/LICENSE.txt" "$source_dir/LICENSE"
    local doc
    for doc in "$source_dir"/docs/*.md; do
        check_crlf_copy "$1/docs/$(basename "$doc")" "$doc"
    done
}

# The file $1 is the file $2 compressed as Debian wants it (gzip -9n): its header holds no file
# name and no time stamp (so that the same file always gives the same bytes), and says the
# best compression.
check_gzip_9n() {
    [ -f "$1" ] || fail "$1 is missing"
    local header
    header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
    [ "${header:0:6}" = 1f8b08 ] || fail "$1 is not compressed by gzip"
    [ $((0x${header:6:2} & 0x08)) -eq 0 ] || fail "$1 holds a file name (gzip without -n)"
    [ "${header:8:8}" = 00000000 ] || fail "$1 holds a time stamp (gzip without -n)"
    [ "${header:16:2}" = 02 ] || fail "$1 is not compressed with gzip -9"
    gzip -dc "$1" | cmp -s - "$2" || fail "$1 does not hold $2"
}
