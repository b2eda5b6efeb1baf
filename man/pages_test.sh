#!/usr/bin/env bash
# Every manual page is lint-clean for mandoc and formats under man without a
# warning, and each program's page has the sections and the environment
# variables a reader looks for.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8 MANWIDTH=80
failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

for page in "$here"/*.[1-9]; do
  name=$(basename "$page")
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "$name: mandoc -T lint failed"
  [ -z "$lint" ] || fail "$name: $lint"
  warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "$name: man -l failed"
  [ -z "$warnings" ] || fail "$name: man -l: $warnings"
done

for program in setquirn batseal mkkeydef unseal marklog ordxfer runquirn; do
  page=$here/$program.1
  [ -f "$page" ] || { fail "no page for $program"; continue; }
  text=$(man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$program.1 has no $section section"
  done
  environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' <<<"$text")
  for variable in QUIRN QUIRN_DRIVE_X NO_COLOR TERM; do
    grep -qw "$variable" <<<"$environment" || fail "$program.1: ENVIRONMENT does not name $variable"
  done
done
grep -q QUIRN_PALETTE "$here/setquirn.1" || fail "setquirn.1 does not name QUIRN_PALETTE"
[ -f "$here/quirn.5" ] || fail "no page quirn(5)"

[ "$failures" -eq 0 ] || exit 1
echo "pages: every page lint-clean and complete"
