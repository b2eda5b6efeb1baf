#!/usr/bin/env bash
# `make install DESTDIR=...` puts every file of installed_files.txt under the
# prefix, and nothing else; the programs are executable, stripped and run
# from there, the pages are gzipped and read as they were written.
# $1 is the build folder.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# As the Makefile's install rule runs it.
DESTDIR=$stage cmake --install "$build" --prefix /usr/local --strip >/dev/null
got=$(cd "$stage/usr/local" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
want=$(LC_ALL=C sort "$here/installed_files.txt")
if [ "$got" != "$want" ]; then
  echo "installed files differ from installed_files.txt:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
if [ -n "$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr)" ] ||
   [ -n "$(find "$stage/usr" -mindepth 1 -maxdepth 1 ! -name local)" ]; then
  echo "files installed outside the prefix:" >&2
  find "$stage" >&2
  exit 1
fi
for program in setquirn batseal mkkeydef unseal marklog ordxfer runquirn; do
  [ -x "$stage/usr/local/bin/$program" ] || { echo "$program is not executable" >&2; exit 1; }
done
for program in "$stage"/usr/local/bin/*; do
  if readelf -S "$program" | grep -q '\.symtab'; then
    echo "$program is not stripped" >&2
    exit 1
  fi
done
for page in "$stage"/usr/local/share/man/man*/*; do
  [ ! -x "$page" ] || { echo "$page is executable" >&2; exit 1; }
  source_page=$here/../man/$(basename "$page" .gz)
  gzip -dc "$page" | cmp -s - "$source_page" || { echo "$page is not $source_page gzipped" >&2; exit 1; }
done
# Run from its installed place, a program still answers.
out=$("$stage/usr/local/bin/ordxfer" --version)
[ "$out" != "" ] || { echo "the installed ordxfer printed no version" >&2; exit 1; }
echo "install: $(wc -l <<<"$got") files in place"
