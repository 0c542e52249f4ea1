# Bash completion for runmultiproc: its options, the file that --joblog names and the folder
# that --output-dir names. Installed as share/bash-completion/completions/runmultiproc, where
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
    local files='--joblog' folders='--output-dir' numbers='-j --jobs --retries --timeout'
    local flags='--resume --resume-failed --second-solver --hidden --dry-run --progress
        --local -h --help --version'
    local valued=" $files $folders $numbers "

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

    # The program takes no operands: nothing follows the end of the options.
    local n
    for ((n = 1; n < cword; n++)); do
        [[ ${words[n]} == -- && $valued != *" ${words[n - 1]} "* ]] && return
    done

    if [[ " $files " == *" $prev "* ]]; then
        _runmultiproc_paths
        return
    elif [[ " $folders " == *" $prev "* ]]; then
        _runmultiproc_paths -d
        return
    elif [[ " $numbers " == *" $prev "* ]]; then
        return # a number: nothing to offer, and above all no file names
    fi

    # "--resume=x": an option without a value given one has nothing to complete.
    [[ $split == true ]] && return
    mapfile -t COMPREPLY < <(compgen -W "$files $folders $numbers $flags" -- "$cur")
}
complete -F _runmultiproc runmultiproc
