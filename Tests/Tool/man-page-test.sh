#!/usr/bin/env bash
# The man page as built: the usual sections in their order, every command and
# option of the program's help in it, and nothing man reports when it formats
# the page (the check lintian runs on it, at the width lintian uses). Here-strings,
# not pipes: grep -q ends early, and pipefail would take the writer's SIGPIPE for a failure.
set -euo pipefail

page=$1
tool=$2

fail() { echo "man page test: $*" >&2; exit 1; }

source=$(zcat "$page")

expected=(NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO")
sections=$(sed -n 's/^\.SH //p' <<<"$source")
[ "$sections" = "$(printf '%s\n' "${expected[@]}")" ] ||
  fail "sections are not ${expected[*]}, in this order, but: $(echo $sections)"

rendered=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
for command in $("$tool" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p'); do
  grep -qx "\.SS $command" <<<"$source" || fail "no subsection of the command $command"
  for option in $("$tool" "$command" --help | sed -n '/^Options:/,/^$/s/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p'); do
    grep -q -- "$option" <<<"$rendered" || fail "the option $option of $command is not on the page"
  done
done

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings reports:"$'\n'"$warnings"
echo "man page test: ${#expected[@]} sections, every command and option, no warning"
