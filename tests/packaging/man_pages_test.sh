#!/usr/bin/env bash
# The man pages pass mandoc's lint and man's own warnings, and each holds
# the sections an administrator looks for.
# Usage: man_pages_test.sh MAN_DIR
set -euo pipefail
man_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

checked=0
for page in kiv_mgr kiv_report kiv_lsrv kiv_stop kiv_query kiv_client; do
  file="$man_dir/$page.1"
  [ -f "$file" ] || fail "no man page $file"
  lint=$(mandoc -T lint -W warning "$file" 2>&1) || fail "mandoc -T lint $page.1: $lint"
  [ -z "$lint" ] || fail "mandoc -T lint $page.1: $lint"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $page.1 failed: $warnings"
  [ -z "$warnings" ] || fail "man --warnings $page.1: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$file" || fail "$page.1 has no $section section"
  done
  grep -q '@' "$file" && fail "$page.1 holds an unreplaced @...@"
  checked=$((checked + 1))
done
# Who may write the program directory, where the settings file is saved.
grep -q 'members of the group' "$man_dir/kiv_mgr.1" || fail "kiv_mgr.1 does not say who may write the program directory"
echo "man_pages_test: $checked passed, 0 failed"
