#!/usr/bin/env bash
# The bash completion offers each program's options and, for unseal's first
# word, the sealed files and folders only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub
touch night.bat NIGHT.EBF old.ebf keys.dff
source "$here/quirn.bash"

failures=0
# complete "want" words...: completes the words as typed, the last one the
# word under the cursor, and compares the sorted offers with want.
complete_words() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _quirn "$1"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "completing '$*': got '$got', want '$want'" >&2
    failures=$((failures + 1))
  fi
}

complete_words "-- --help --version" batseal --
complete_words "--help --version" ordxfer --
complete_words "--check --help --json --list --version" setquirn --
complete_words "-- --block-size --force --help --repeat --version" mkkeydef --
complete_words "--force" mkkeydef --f
complete_words "-- --help --version" unseal --
complete_words "" marklog -
complete_words "NIGHT.EBF old.ebf sub" unseal ""
complete_words "NIGHT.EBF" unseal N
complete_words "NIGHT.EBF keys.dff night.bat old.ebf sub" unseal NIGHT.EBF ""
complete_words "NIGHT.EBF keys.dff night.bat old.ebf sub" batseal ""
complete_words "" mkkeydef --repeat ""
complete_words "" ordxfer ""
complete_words "--at --due --export --force --from --help --image --json --max-jobs --max-minutes --namespace --once --plan --run --status --to --version --wait" runquirn --
complete_words "--wait" runquirn --once --w
complete_words "" runquirn --once --max-minutes ""
complete_words "" runquirn ""
[ "$failures" -eq 0 ] || exit 1
echo "completion: every case offers what it should"
