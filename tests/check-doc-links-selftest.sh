#!/usr/bin/env bash
# The link check itself, on a small tree of documents whose every link is known: it must name
# exactly the broken ones, spell anchors as GitHub does, and leave alone what is no link.
set -euo pipefail
checker=$(cd "$(dirname "$0")" && pwd)/check-doc-links.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q .
mkdir docs
cat >README.md <<'MD'
# Title

| link | expected |
|---|---|
| [guide](docs/guide.md) | fine |
| [gone](docs/gone.md) | no such file |
| [heading](docs/guide.md#the---jobs-option-and-its-limits) | fine: punctuation dropped |
| [second](docs/guide.md#notes-1) | fine: the second "Notes" |
| [third](docs/guide.md#notes-2) | no third "Notes" |
| [here](#title) | fine |
| [typo](#titel) | no such heading |
| [web](https://example.org/missing.md) | not checked |
| ![figure](docs/figure.svg "a title") | fine |
| `[code](nowhere.md)` | a code span: no link |

```sh
echo "[in a block](nowhere.md)"
```
MD
cat >docs/guide.md <<'MD'
# Guide

## The `--jobs` option, and its limits

## Notes

## Notes

Back to the [top](../README.md#title), and to the [licence](../LICENSE).
MD
echo '<svg/>' >docs/figure.svg
touch LICENSE

status=0
"$checker" "$work" >out 2>err || status=$?
sort err >got
cat >want <<'TXT'
README.md:11: the link to #titel names no heading of README.md
README.md:6: the link to docs/gone.md leads to no file (./docs/gone.md)
README.md:9: the link to docs/guide.md#notes-2 names no heading of ./docs/guide.md
TXT
if [ "$status" -ne 1 ] || ! diff -u want got; then
    echo "check-doc-links-selftest: expected exit 1 and the complaints above; exit $status, said:" >&2
    cat out err >&2
    exit 1
fi
echo "check-doc-links-selftest: the check names exactly the three broken links"
