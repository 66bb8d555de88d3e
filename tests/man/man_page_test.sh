#!/usr/bin/env bash
# A program's manual page: groff reads it without a warning, it names every option the
# program's --help lists, every option it describes is one the program takes, and it
# carries the program's version.
#   man_page_test.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
fail() { echo "FAIL: $page: $*" >&2; exit 1; }
[ -f "$page" ] || fail "no such page"

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"

help=$("$program" --help)
# The options as the help lists them, and as the page describes them: the long names in
# the tags of its paragraphs (".TP" then ".B"/".BI"/".BR"), roff's \- read as -.
help_options=$(grep -oE '^ +(-[a-zA-Z],)?--[a-z0-9-]+' <<<"$help" | grep -oE -- '--[a-z0-9-]+' | sort -u)
page_options=$(awk 'tag && /^\.B[IR]? / { print } { tag = /^\.TP/ }' "$page" | sed 's/\\-/-/g' |
               grep -oE -- '--[a-z0-9-]+' | sort -u)
[ -n "$help_options" ] || fail "no options in $program --help"
missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
[ -z "$missing" ] || fail "options of --help the page does not describe: $(echo $missing)"
stale=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
[ -z "$stale" ] || fail "options the page describes that $program does not take: $(echo $stale)"

version=$("$program" --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -1)
head -1 "$page" | grep -qF "\"kardo $version\"" || fail "the page is not of version $version: $(head -1 "$page")"
