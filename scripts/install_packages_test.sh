#!/usr/bin/env bash
# scripts/install-packages on a machine made of fakes: dpkg-query, apt-get,
# sudo and id on a PATH of their own, with a list of three packages. Each
# case says which are installed, who runs it and which tools there are, and
# checks the exit status, what apt-get was asked (through sudo or not) and
# what was said.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/install-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '# the suite needs\ncmake\n\nmake  # the build\ntmux\n' >"$work/list"

# The fakes: FAKE_INSTALLED holds "name status" lines for dpkg-query, FAKE_UID
# is the user, and every call of apt-get or sudo is logged.
mkdir "$work/fakes" "$work/tools"
cat >"$work/fakes/dpkg-query" <<'EOF'
#!/bin/bash
# dpkg-query -W -f=FORMAT: every package dpkg knows, "name status [provides]"
# lines of FAKE_INSTALLED, as Package, Status-Status and Provides.
while read -r name status provides; do
  [ -n "$name" ] && printf '%s\t%s\t%s\n' "$name" "$status" "$provides"
done <"$FAKE_INSTALLED"
EOF
cat >"$work/fakes/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $* (uid $FAKE_UID, DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$FAKE_LOG"
[ "${FAKE_APT_FAILS:-}" != 1 ]
EOF
cat >"$work/fakes/sudo" <<'EOF'
#!/bin/bash
echo "sudo $1" >>"$FAKE_LOG"
FAKE_UID=0 exec "$@"
EOF
cat >"$work/fakes/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
chmod +x "$work/fakes"/*
for tool in bash env sed grep dirname cat; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done

failures=0
# case NAME UID "TOOLS" "INSTALLED LINES" EXPECTED_STATUS EXPECTED_LOG SAID
# TOOLS: the fakes on PATH; SAID: a text stderr holds ("" for nothing said).
check() {
  local name=$1 uid=$2 tools=$3 installed=$4 status=$5 log=$6 said=$7
  local bin="$work/bin-$RANDOM"
  mkdir "$bin"
  for tool in $tools; do ln -s "$work/fakes/$tool" "$bin/$tool"; done
  printf '%s' "$installed" >"$work/installed"
  : >"$work/log"
  local got=0
  env -i PATH="$bin:$work/tools" FAKE_UID="$uid" FAKE_INSTALLED="$work/installed" \
    FAKE_LOG="$work/log" FAKE_APT_FAILS="${FAKE_APT_FAILS:-}" QUIRN_PACKAGE_LIST="$work/list" \
    bash "$script" >"$work/out" 2>"$work/err" || got=$?
  local problems=()
  [ "$got" = "$status" ] || problems+=("exit status $got, not $status")
  [ "$(cat "$work/log")" = "$log" ] || problems+=("apt-get was asked: $(cat "$work/log")")
  [ ! -s "$work/out" ] || problems+=("stdout is not empty: $(cat "$work/out")")
  if [ -z "$said" ]; then
    [ ! -s "$work/err" ] || problems+=("it said: $(cat "$work/err")")
  else
    grep -qF -- "$said" "$work/err" || problems+=("stderr lacks \"$said\": $(cat "$work/err")")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    echo "FAILED: $name" >&2
    printf '  %s\n' "${problems[@]}" >&2
    failures=$((failures + 1))
  fi
  rm -rf "$bin"
}

all=$'cmake installed\nmake installed\ntmux installed\n'
some=$'cmake installed\nmake config-files\n'
asked_root=$'apt-get update -qq (uid 0, DEBIAN_FRONTEND=noninteractive)
apt-get install -y -qq --no-install-recommends make tmux (uid 0, DEBIAN_FRONTEND=noninteractive)'
asked_sudo=$'sudo env\napt-get update -qq (uid 0, DEBIAN_FRONTEND=noninteractive)
sudo env\napt-get install -y -qq --no-install-recommends make tmux (uid 0, DEBIAN_FRONTEND=noninteractive)'

check "all there: nothing said, nothing asked" 1000 "dpkg-query apt-get sudo id" "$all" 0 "" ""
check "one provided by another package counts" 0 "dpkg-query apt-get id" \
  $'cmake installed\nmake installed\nnode installed other, tmux (= 3.3), extra:amd64\n' 0 "" ""
check "what a package no longer installed provided does not count" 0 "dpkg-query apt-get id" \
  $'cmake installed\nmake installed\nnode config-files tmux\n' 0 \
  $'apt-get update -qq (uid 0, DEBIAN_FRONTEND=noninteractive)
apt-get install -y -qq --no-install-recommends tmux (uid 0, DEBIAN_FRONTEND=noninteractive)' \
  "  tmux"
check "root installs what is missing" 0 "dpkg-query apt-get sudo id" "$some" 0 "$asked_root" \
  "  make tmux"
check "a user installs through sudo, saying so first" 1000 "dpkg-query apt-get sudo id" "$some" 0 \
  "$asked_sudo" "installing them with sudo apt-get"
check "a user without sudo is told what to install as root" 1000 "dpkg-query apt-get id" "$some" 1 \
  "" "apt-get install make tmux"
check "no apt-get: what is missing is named" 0 "dpkg-query id" "$some" 1 "" \
  "missing, and no apt-get here to install them: make tmux"
check "no dpkg: the list is named and the build goes on" 1000 "apt-get sudo id" "" 0 "" \
  "the suite needs, by their Debian names"
FAKE_APT_FAILS=1 check "a failed apt-get fails the set-up" 0 "dpkg-query apt-get id" "$some" 1 \
  "apt-get update -qq (uid 0, DEBIAN_FRONTEND=noninteractive)" "make tmux"

[ "$failures" -eq 0 ] || exit 1
echo "install-packages: every case as expected"
