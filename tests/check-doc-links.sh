#!/usr/bin/env bash
# Every relative link of the documents leads somewhere: for each Markdown file of the source
# tree (README.md and docs/, and any other that git knows), each link or image that is not an
# address on the web names a file or folder that exists, and each #anchor names a heading of
# its Markdown file, as GitHub spells heading anchors. So a document that moves or a heading
# that is renamed cannot leave a link behind silently.
#
# Usage: check-doc-links.sh [SOURCE]   (default: the tree this script is in)
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$source_dir"
export LC_ALL=C

# The anchors of Markdown file $1, one per line: each heading outside code blocks, lower-cased,
# with every character but letters, digits, blanks, - and _ removed and blanks turned into -;
# a second heading of the same anchor gets -1, a third -2.
anchors() {
    awk '
    /^(```|~~~)/ { code = !code; next }
    code || !/^#+ / { next }
    {
        text = $0
        sub(/^#+ +/, "", text)
        sub(/ +#* *$/, "", text)
        text = tolower(text)
        slug = ""
        for (i = 1; i <= length(text); i++) {
            c = substr(text, i, 1)
            if (c ~ /[a-z0-9_-]/ || c > "\177") slug = slug c
            else if (c == " ") slug = slug "-"
        }
        if (slug in seen) { seen[slug]++; slug = slug "-" seen[slug] } else seen[slug] = 0
        print slug
    }' "$1"
}

# The links of Markdown file $1 as "LINE<TAB>TARGET": inline links and images outside code
# blocks and code spans, web addresses left out.
links() {
    awk '
    /^(```|~~~)/ { code = !code; next }
    code { next }
    {
        line = $0
        gsub(/`[^`]*`/, "", line)
        while (match(line, /\]\([^)]*\)/)) {
            target = substr(line, RSTART + 2, RLENGTH - 3)
            sub(/ +"[^"]*"$/, "", target)
            line = substr(line, RSTART + RLENGTH)
            if (target !~ /^(https?|mailto|ftp):/) print NR "\t" target
        }
    }' "$1"
}

# The Markdown files of the tree: those git knows (new ones too, ignored ones such as build
# directories not), or, outside a git checkout, every one but those of build directories.
markdown_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard -- '*.md'
    else
        find . -path './build*' -prune -o -name '*.md' -print0
    fi
}

status=0
checked=0
while IFS= read -r -d '' doc; do
    dir=$(dirname "$doc")
    while IFS=$'\t' read -r line target; do
        checked=$((checked + 1))
        path=${target%%#*}
        anchor=
        [ "$path" = "$target" ] || anchor=${target#*#}
        if [ -z "$path" ]; then
            file=$doc
        else
            file=$dir/$path
        fi
        if [ ! -e "$file" ]; then
            echo "$doc:$line: the link to $target leads to no file ($file)" >&2
            status=1
            continue
        fi
        if [ -n "$anchor" ]; then
            if [[ $file != *.md ]]; then
                echo "$doc:$line: the link to $target has an anchor into a file that is not Markdown" >&2
                status=1
            elif ! anchors "$file" | grep -qxF -- "$anchor"; then
                echo "$doc:$line: the link to $target names no heading of $file" >&2
                status=1
            fi
        fi
    done < <(links "$doc")
done < <(markdown_files)

if [ "$checked" -eq 0 ]; then
    echo "check-doc-links: no link found: nothing was checked" >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "check-doc-links: $checked relative links lead where they say"
exit "$status"
