#!/usr/bin/env bash
# The Debian package passes lintian without an error or a warning (its
# informational and pedantic notes are not failures), and its programs carry
# the hardening: PIE, stack protector, fortified functions, read-only
# relocations bound at once. $1 is the build folder, $2 its build type: a
# Debug build, which the optimiser does not touch, has no fortified
# functions. Exit 77 (skipped) where lintian is not installed.
set -euo pipefail
build=$1
build_type=${2:-}
fortified=yes
[ "$build_type" != Debug ] || fortified=no
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: package not checked"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# lintian keeps a cache file in TMPDIR that it does not remove: here it goes
# with the rest.
export TMPDIR=$out

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/quirn_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "no quirn_*.deb in $out" >&2; exit 1; }

failures=0
# --fail-on decides the exit status; every tag is shown for the log.
if ! report=$(lintian --fail-on error,warning --display-info --allow-root "$deb" 2>&1); then
  echo "lintian finds errors or warnings:" >&2
  echo "$report" >&2
  failures=1
fi

dpkg-deb -x "$deb" "$out/root"
programs=("$out"/root/usr/bin/*)
[ ${#programs[@]} -gt 0 ] || { echo "no programs in the package" >&2; exit 1; }
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if command -v hardening-check >/dev/null; then
    # Control flow protection is left out: it needs the C library start files
    # built with it too, which this Debian release does not have.
    options=(--nocfprotection)
    [ "$fortified" = yes ] || options+=(--nofortify)
    check=$(hardening-check "${options[@]}" "$program" 2>&1) || { echo "$check" >&2; failures=1; }
  fi
  # The same properties read from the file itself, which needs no devscripts.
  header=$(readelf -h "$program")
  dynamic=$(readelf -d "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q 'Type: *DYN' <<<"$header" || { echo "$name is not position independent" >&2; failures=1; }
  grep -q 'GNU_RELRO' <<<"$segments" || { echo "$name has no RELRO segment" >&2; failures=1; }
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || { echo "$name is not bound at once" >&2; failures=1; }
  grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$name has no stack protector" >&2; failures=1; }
  if [ "$fortified" = yes ] && ! grep -Eq '__[a-z_]+_chk@' <<<"$symbols"; then
    echo "$name calls no fortified function" >&2
    failures=1
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "lintian: $(basename "$deb") clean; ${#programs[@]} programs hardened"
