#!/usr/bin/env bash
# SQLite's amalgamation (sqlite3.c, sqlite3.h) made from Debian's source
# package: fetched with `apt-get source` through a private apt configuration
# (the machine's sources stay as they are), unpacked with Debian's patches,
# and joined into one file by SQLite's own tools (tclsh). Kept in DIR (default
# .tools/sqlite3 of the source tree) with the package's version in
# DIR/VERSION; a second call finds it there. Prints DIR.
#
#   sqlite-source.sh [DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/.tools/sqlite3}

# shellcheck source=debian-apt.sh
. "$root/scripts/debian-apt.sh"

if [ -s "$dir/sqlite3.c" ] && [ -s "$dir/sqlite3.h" ] && [ -s "$dir/VERSION" ]; then
    echo "$dir"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Fetching Debian's sqlite3 source package to build SQLite for the inbox" >&2
version=$(unpack_debian_source "$work" sqlite3)
mkdir -p "$work/amalgamation"
# SQLite's tools that make the amalgamation run here, so they are built with
# this machine's compiler: a first configure of the project puts the cross
# compiler in CC.
(cd "$work/amalgamation" && env -u CC -u CXX -u CFLAGS -u CPPFLAGS -u LDFLAGS CC=gcc ../source/configure >/dev/null \
    && env -u CC -u CFLAGS -u CPPFLAGS -u LDFLAGS make -s sqlite3.c >&2)

mkdir -p "$dir"
cp "$work/amalgamation/sqlite3.c" "$work/amalgamation/sqlite3.h" "$dir/"
echo "$version" >"$dir/VERSION"
echo "$dir"
