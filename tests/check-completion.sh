#!/bin/sh
# Keeps the bash completion true to the program, through bash's own machinery: the completion
# script is sourced in a non-interactive bash, `complete -p runmultiproc` must name a function
# of that script, and the function is called as bash calls it on Tab (COMP_WORDS, COMP_CWORD,
# COMP_LINE, COMP_POINT set as bash sets them), in a scratch folder of files and folders. What
# it leaves in COMPREPLY must be exactly what each case expects: the options of --help where
# an option is being typed, so that an option cannot be added to --help and missed here (or
# linger here when gone); files or folders for the options whose value is a FILE or a DIR;
# nothing for a number; after "--", a command (one of the scratch folder's PATH) and then
# what it takes.
#
# Usage: check-completion.sh RUNMULTIPROC COMPLETION [BASH_COMPLETION]
#   Without BASH_COMPLETION, a bare bash that has none of bash-completion's helpers; with it,
#   a bash that sources that script (bash-completion's bash_completion) first, so that the
#   completion uses _init_completion and _filedir.
# Exit status: 0 the completion is true, 1 it is not (each problem on standard error), 77 bash
# is missing, or BASH_COMPLETION is given but missing (ctest counts either as skipped).
set -u
set -f

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 RUNMULTIPROC COMPLETION [BASH_COMPLETION]" >&2
    exit 1
fi
program=$1
completion=$2
helpers=${3-}

if ! command -v bash >/dev/null 2>&1; then
    echo "bash is not installed: the bash completion is not checked"
    exit 77
fi
if [ -n "$helpers" ] && [ ! -r "$helpers" ]; then
    echo "$helpers is missing (Debian: bash-completion): the completion is not checked with its helpers"
    exit 77
fi
if [ ! -r "$completion" ]; then
    echo "check-completion: cannot read $completion" >&2
    exit 1
fi
completion=$(cd "$(dirname "$completion")" && pwd)/$(basename "$completion")

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
LC_ALL=C
export LC_ALL

status=0
problem() {
    echo "check-completion: $*" >&2
    status=1
}

# The options of --help: "OPTION" or "OPTION VALUE", one a line.
if ! sh "$(dirname "$0")/help-options.sh" "$program" >"$work/help"; then
    echo "check-completion: cannot read the options of $program --help" >&2
    exit 1
fi
cut -d ' ' -f 1 "$work/help" | sort -u >"$work/options"
grep '^--' "$work/options" >"$work/long"

# The folder the completion runs in: two files and two folders; and a command on PATH whose
# name no other command shares, for the command after "--".
mkdir "$work/files" "$work/files/alpha-dir" "$work/files/beta-dir" "$work/bin"
: >"$work/files/alpha.log"
: >"$work/files/beta.txt"
printf '#!/bin/sh\n' >"$work/bin/rmp-check-solver"
chmod +x "$work/bin/rmp-check-solver"

# Completes one command line, the cursor at its end, in bash as bash does on Tab, and prints
# COMPREPLY one word a line. Exits 3 when the machinery itself is wrong.
cat >"$work/driver.bash" <<'EOF'
completion=$1 helpers=$2 line=$3
if [[ -n $helpers ]]; then
    # shellcheck disable=SC1090 # bash-completion's script, named by the caller
    source "$helpers" || exit 3
    if ! declare -F _init_completion _filedir >/dev/null; then
        echo "$helpers defines no _init_completion or no _filedir" >&2
        exit 3
    fi
elif declare -F _init_completion >/dev/null; then
    echo "a bare bash has bash-completion's helpers: the plain path goes unchecked" >&2
    exit 3
fi
# compopt works only while bash completes on a Tab, and here the function is called directly:
# its display options (filenames, nospace) change nothing that is checked.
compopt() { :; }
before=$(declare -F)
# shellcheck disable=SC1090 # the completion under test
source "$completion" || exit 3
if ! registered=$(complete -p runmultiproc 2>&1); then
    echo "sourcing $completion sets no completion for runmultiproc: $registered" >&2
    exit 3
fi
if ! [[ $registered =~ \ -F\ ([^ ]+)\  ]]; then
    echo "complete -p runmultiproc names no function: $registered" >&2
    exit 3
fi
func=${BASH_REMATCH[1]}
if ! declare -F "$func" >/dev/null || [[ $'\n'$before$'\n' == *$'\n'"declare -f $func"$'\n'* ]]; then
    echo "complete -p runmultiproc names $func, which $completion does not define: $registered" >&2
    exit 3
fi

# Bash splits the line at blanks, and makes each run of the word-break characters = < > a
# word of its own (COMP_WORDBREAKS): "--joblog=a" is "--joblog" "=" "a". The word being
# completed is the last: empty after a blank, the break itself right after one.
COMP_WORDS=()
rest=$line
word_re='^[[:blank:]]*([=<>]+|[^=<>[:blank:]]+)'
while [[ $rest =~ $word_re ]]; do
    COMP_WORDS+=("${BASH_REMATCH[1]}")
    rest=${rest:${#BASH_REMATCH[0]}}
done
[[ $line == *[[:blank:]] ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMP_TYPE=9
COMP_KEY=9
# The function's arguments are the command, the word being completed as readline sees it
# (empty right after a break) and the word before it.
current=${COMP_WORDS[COMP_CWORD]}
[[ $current == [=\<\>]* ]] && current=
COMPREPLY=()
"$func" runmultiproc "$current" "${COMP_WORDS[COMP_CWORD - 1]}"
[[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}"
EOF

# Completes the line $1 into $work/got (sorted); says what went wrong and fails if the
# completion could not run or wrote to standard error.
complete_line() {
    rm -f "$work/got"
    (cd "$work/files" && PATH=$work/bin:$PATH BASH_ENV='' ENV='' \
        bash --norc --noprofile "$work/driver.bash" \
        "$completion" "$helpers" "$1") >"$work/out" 2>"$work/err"
    code=$?
    if [ $code -ne 0 ]; then
        problem "'$1': the completion could not run (status $code): $(cat "$work/err")"
        return 1
    fi
    if [ -s "$work/err" ]; then
        problem "'$1': the completion writes to standard error: $(cat "$work/err")"
    fi
    sort -u "$work/out" >"$work/got"
}

# Expects the completion of the line $1 to be exactly the words $2, where @options stands
# for every option of --help and @long for every long one.
expect() {
    complete_line "$1" || return
    : >"$work/want"
    for w in $2; do
        case $w in
            @options) cat "$work/options" ;;
            @long) cat "$work/long" ;;
            *) echo "$w" ;;
        esac
    done | sort -u >"$work/want"
    for w in $(comm -13 "$work/want" "$work/got"); do
        if grep -Fqx -- "$w" "$work/options"; then
            problem "'$1' offers $w, which it should not (expected: ${2:-nothing})"
        else
            case $w in
                -*) problem "'$1' offers $w, which --help does not list" ;;
                *) problem "'$1' offers $w, which it should not (expected: ${2:-nothing})" ;;
            esac
        fi
    done
    for w in $(comm -23 "$work/want" "$work/got"); do
        if grep -Fqx -- "$w" "$work/options"; then
            problem "'$1' does not offer $w, an option of --help (expected: $2)"
        else
            problem "'$1' does not offer $w (expected: $2)"
        fi
    done
}

# The machinery first: if bash cannot even run the completion, each case would only say so.
if ! complete_line "runmultiproc -"; then
    exit 1
fi

# Each option's value, by the name --help gives it: a FILE is any file or folder (to walk
# into), a DIR only a folder, and anything else (a number) gets nothing at all. An option
# without a value is followed by the next option. The long ones take "--option=value" too.
while read -r option value; do
    case $value in
        FILE)
            expect "runmultiproc $option " "alpha.log alpha-dir beta.txt beta-dir"
            expect "runmultiproc $option a" "alpha.log alpha-dir"
            ;;
        DIR)
            expect "runmultiproc $option " "alpha-dir beta-dir"
            expect "runmultiproc $option a" "alpha-dir"
            ;;
        '')
            expect "runmultiproc $option -" "@options"
            ;;
        *)
            expect "runmultiproc $option " ""
            ;;
    esac
    case $option in
        --*)
            case $value in
                FILE) expect "runmultiproc $option=a" "alpha.log alpha-dir" ;;
                DIR) expect "runmultiproc $option=" "alpha-dir beta-dir" ;;
                *) expect "runmultiproc $option=" "" ;;
            esac
            ;;
    esac
done <"$work/help"

# The line (the cursor at its end: a blank before "|" is a blank typed) | the words offered.
while IFS='|' read -r line words; do
    case $line in '' | '#'*) continue ;; esac
    expect "$line" "$words"
done <<'EOF'
# An option being typed: every option of --help, or those that the typed prefix names.
runmultiproc -|@options
runmultiproc --|@long
runmultiproc |@options
runmultiproc --re|--resume --resume-failed --results --retries
runmultiproc --resume-|--resume-failed
runmultiproc -j 4 --joblog a.log --ti|--timeout
runmultiproc -j|-j
runmultiproc --jobz|
# The program takes no operands (only a command after "--").
runmultiproc al|
# A value is the next word even when it starts with a dash, as the program reads it.
runmultiproc --jobs -|
runmultiproc --timeout --|
runmultiproc --output-dir -- --re|--resume --resume-failed --results --retries
# After "--" a command: its name (or a folder on the way to one), then its own arguments,
# files where it has no completion of its own; the launcher's options are none of them.
runmultiproc -- rmp-check-s|rmp-check-solver
runmultiproc -j 2 --run-dirs runs --jobs=2 -- rmp-check-s|rmp-check-solver
runmultiproc --dry-run > out.txt -- rmp-check-s|rmp-check-solver
runmultiproc -- rmp-check-solver a|alpha.log alpha-dir
runmultiproc -- rmp-check-solver {} 0 {index} |alpha.log alpha-dir beta.txt beta-dir
runmultiproc -- rmp-check-solver -|
runmultiproc --dry-run -- --re|
# "--" as an option's value ends nothing: what follows is no command.
runmultiproc --output-dir -- rmp-check-s|
runmultiproc --output-dir=-- rmp-check-s|
# A redirection takes a file.
runmultiproc --dry-run > a|alpha.log alpha-dir
runmultiproc --dry-run >|alpha.log alpha-dir beta.txt beta-dir
runmultiproc --dry-run 2>b|beta.txt beta-dir
EOF

if [ "$status" -eq 0 ]; then
    if [ -n "$helpers" ]; then
        echo "$completion: true to the $(wc -l <"$work/options" | tr -d ' ') options of --help, with $helpers"
    else
        echo "$completion: true to the $(wc -l <"$work/options" | tr -d ' ') options of --help, in a bare bash"
    fi
fi
exit "$status"
