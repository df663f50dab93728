#!/usr/bin/env bash
# libsodium for the 32-bit target, built from Debian's source package: fetched
# with `apt-get source` through a private apt configuration (the machine's
# sources stay as they are), unpacked with Debian's patches, prepared with its
# own autogen.sh and cross-compiled as a static library with only the minimal
# set of primitives. Installed in DIR (include/, lib/libsodium.a) with the
# package's version in DIR/VERSION; a second call finds it there. Prints DIR.
#
#   libsodium-build.sh DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1

# shellcheck source=debian-apt.sh
. "$root/scripts/debian-apt.sh"

if [ -s "$dir/lib/libsodium.a" ] && [ -s "$dir/include/sodium.h" ] && [ -s "$dir/VERSION" ]; then
    echo "$dir"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Fetching Debian's libsodium source package to build it for the 32-bit target" >&2
version=$(unpack_debian_source "$work" libsodium)

# Each function in a section of its own, so that a program links only the
# primitives it calls. No stack protector (mingw's needs a DLL of its own) and
# no pthreads (the library then locks with the system's critical sections).
# autogen.sh would fetch newer config.guess and config.sub from the net:
# automake's own copies do.
cd "$work/source"
DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh >&2
env -u CC -u CXX -u CPPFLAGS -u LDFLAGS CFLAGS="-Os -ffunction-sections -fdata-sections" \
    ./configure -q --host=i686-w64-mingw32 --prefix="$work/install" --disable-shared --enable-static \
    --disable-dependency-tracking \
    --enable-minimal --disable-ssp --without-pthreads >&2
make -s -j"$(nproc)" >&2
make -s install >&2

rm -rf "$dir"
mkdir -p "$dir"
cp -r "$work/install/include" "$work/install/lib" "$dir/"
echo "$version" >"$dir/VERSION"
echo "$dir"
