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

# Under a prefix of one's own, where systemd looks for no command, the README
# has the service copied with the program's full path by this very sed: the
# line it rewrites must be there, and the copy must verify with the program
# at that path.
readme_sed=$(grep -o 's|^ExecStart=runquirn|ExecStart=$HOME/.local/bin/runquirn|' "$(dirname "$0")/../README.md" | head -n 1)
[ -n "$readme_sed" ] || { echo "README: the sed for a prefix of one's own is gone" >&2; exit 1; }
own=$stage/own
mkdir -p "$own/etc/systemd/system" "$own/home/you/.local/bin"
cp "$units/runquirn.timer" "$own/etc/systemd/system/"
cp "$stage/install/usr/bin/runquirn" "$own/home/you/.local/bin/"
sed "${readme_sed//\$HOME/\/home\/you}" "$units/runquirn.service" >"$own/etc/systemd/system/runquirn.service"
grep -qx 'ExecStart=/home/you/.local/bin/runquirn --once' "$own/etc/systemd/system/runquirn.service" ||
  { echo "README's sed leaves ExecStart as it was" >&2; exit 1; }
cp "$root/etc/systemd/system/sysinit.target" "$own/etc/systemd/system/"
if ! out=$(MANPATH=$stage/install/usr/share/man systemd-analyze verify --root="$own" \
  runquirn.service runquirn.timer 2>&1) || [ -n "$out" ]; then
  echo "systemd-analyze verify, the README's copy: ${out:-failed}" >&2
  exit 1
fi
echo "units: runquirn.service and runquirn.timer verify clean"
