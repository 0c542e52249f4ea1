# Bash completion for runmultiproc: its options, the files that --joblog, --template, --sweep,
# --results and --collect-file name, the folders that --output-dir and --run-dirs name, and
# after "--" the command that runs instead of the solver. Installed as share/bash-completion/completions/runmultiproc, where
# bash-completion loads it at the first Tab after the program's name; without that package,
# `source` this file from ~/.bashrc.
#
# The options are listed here rather than read from `runmultiproc --help` at every Tab: the
# list works before the program is on PATH, starts no process, and says what each option's
# value is. tests/check-completion.sh holds the list to exactly the options of --help.

# Paths for a value being typed ($cur of the caller): every file and folder (to walk into),
# or with -d the folders only.
_runmultiproc_paths() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen "${1:--f}" -- "$cur")
    fi
}

_runmultiproc() {
    # Each option that takes a value, by what its value is; then the options without one.
    local files='--joblog --template --sweep --results --collect-file'
    local folders='--output-dir --run-dirs'
    # Values of the user's own: a number, a grid's values, a line, a regex, column names.
    local numbers='-j --jobs --retries --timeout --grid --line --collect-regex --collect-names'
    local flags='--resume --resume-failed --second-solver --hidden --dry-run --progress
        --local --steps-per-run --copy-inputs --zip --collect -h --help --version'
    local valued=" $files $folders $numbers "

    # The command after "--", in bash's own words (bash-completion's words join "--jobs=4"
    # and drop redirections, so their positions differ). A value is the next word even when
    # it is "--", as the program reads it; "--jobs=4" is the words "--jobs" "=" "4".
    local n=1
    while ((n < COMP_CWORD)) && [[ ${COMP_WORDS[n]} != -- ]]; do
        if [[ $valued == *" ${COMP_WORDS[n]} "* ]]; then
            [[ ${COMP_WORDS[n + 1]} == = ]] && n=$((n + 1))
            n=$((n + 1))
        fi
        n=$((n + 1))
    done
    if ((n < COMP_CWORD)); then
        # Completed as that command's own line, with its own completion where it has one.
        if declare -F _command_offset >/dev/null; then
            _command_offset $((n + 1))
            return
        fi
        local cur=${COMP_WORDS[COMP_CWORD]}
        [[ $cur == [=\<\>]* ]] && cur=
        compopt -o filenames 2>/dev/null
        if ((COMP_CWORD == n + 1)); then
            # The program: a command, or a folder on the way to one.
            mapfile -t COMPREPLY < <(compgen -d -c -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
    fi

    local cur prev words cword split
    if declare -F _init_completion >/dev/null; then
        # bash-completion splits "--joblog=FILE" (-s) and completes redirections itself.
        _init_completion -s || return
    else
        # Plain bash: "--joblog=a" comes as the words "--joblog" "=" "a", and the word being
        # typed right after "=" or ">" is that character itself.
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD split=false
        local i=$cword
        cur=${words[i]}
        if [[ $cur == [=\<\>]* ]]; then cur=; else i=$((i - 1)); fi
        prev=${words[i]}
        [[ $prev == = ]] && prev=${words[i - 1]} split=true
        if [[ $prev == [\<\>]* ]]; then
            _runmultiproc_paths
            return
        fi
    fi

    if [[ " $files " == *" $prev "* ]]; then
        _runmultiproc_paths
        return
    elif [[ " $folders " == *" $prev "* ]]; then
        _runmultiproc_paths -d
        return
    elif [[ " $numbers " == *" $prev "* ]]; then
        return # a value of the user's own: nothing to offer, and above all no file names
    fi

    # "--resume=x": an option without a value given one has nothing to complete.
    [[ $split == true ]] && return
    mapfile -t COMPREPLY < <(compgen -W "$files $folders $numbers $flags" -- "$cur")
}
complete -F _runmultiproc runmultiproc
