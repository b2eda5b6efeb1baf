#!/usr/bin/env bash
# The systemd units that `make install` puts in place pass
# `systemd-analyze verify`, with the installed runquirn as their command;
# every warning counts. Skipped (77) where systemd's tools are missing.
# $1 is the build folder.
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage/install cmake --install "$build" --prefix /usr >/dev/null
units=$stage/install/usr/lib/systemd/user
for unit in runquirn.service runquirn.timer; do
  [ -f "$units/$unit" ] || { echo "$unit is not installed in lib/systemd/user" >&2; exit 1; }
done
grep -qx 'KillMode=process' "$units/runquirn.service" || { echo "runquirn.service: KillMode is not process" >&2; exit 1; }

# A root of its own: the units as system units, which need no user session,
# the installed program where systemd looks for a command without a path,
# and the one target the units' default dependencies require.
root=$stage/root
mkdir -p "$root/etc/systemd/system" "$root/usr/bin"
cp "$units/runquirn.service" "$units/runquirn.timer" "$root/etc/systemd/system/"
cp "$stage/install/usr/bin/runquirn" "$root/usr/bin/"
printf '[Unit]\nDescription=System Initialization\n' >"$root/etc/systemd/system/sysinit.target"
# The pages the units' Documentation= names are looked up among the
# installed ones.
if ! out=$(MANPATH=$stage/install/usr/share/man systemd-analyze verify --root="$root" \
  runquirn.service runquirn.timer 2>&1) || [ -n "$out" ]; then
  echo "systemd-analyze verify: ${out:-failed}" >&2
  exit 1
fi
echo "units: runquirn.service and runquirn.timer verify clean"
