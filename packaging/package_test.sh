#!/usr/bin/env bash
# `make package` builds a Debian package that holds the installed files
# under /usr, depends on the shared libraries the programs use and says in
# its description which key phrase it carries. $1 is the build folder, $2
# the build's version.
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/quirn_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single quirn_*.deb in $out" >&2; ls "$out" >&2; exit 1; }
deb=${debs[0]}

got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
# The installed files, and the package's changelog and lintian notes besides.
want=$( (cat "$here/installed_files.txt"
         echo share/doc/quirn/changelog.Debian.gz
         echo share/lintian/overrides/quirn) | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "package contents differ from installed_files.txt:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libncursesw6; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends" >&2; exit 1; }
done
description=$(dpkg-deb -f "$deb" Description)
grep -q "key phrase" <<<"$description" || { echo "the description names no key phrase:" >&2; echo "$description" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  { echo "package version is not the build's" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Recommends)" = "bash-completion" ] ||
  { echo "the package does not recommend bash-completion" >&2; exit 1; }
echo "package: $(basename "$deb"), Depends: $depends"
