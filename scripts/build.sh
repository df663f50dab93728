#!/usr/bin/env bash
# Installs what is missing and builds the 32-bit plug-in, its resource module,
# the tools, the tests and the benchmark (build/bin), then checks the plug-in's
# format, exports and imports. Prints the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SCRIVLET_BUILD:-$root/build}

"$root/scripts/install-deps.sh" >&2

# SQLite's amalgamation and libsodium are made from Debian's source packages
# at the first build: side by side here. The configure step below finds both
# made, or makes again what failed here and reports why. A failed fetch of the
# emulator is tried again and reported by the first Wine run.
"$root/scripts/sqlite-source.sh" >/dev/null &
# The emulator the tests will need where this machine cannot run 32-bit
# programs (scripts/wine-run.sh), fetched meanwhile too.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    "$root/scripts/qemu-i386.sh" fetch >/dev/null &
fi
"$root/scripts/libsodium-build.sh" "$build/libsodium" >/dev/null || true
wait || true

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
"$root/scripts/check-dll.sh" "$build/bin/Scrivlet.dll" i686-w64-mingw32-objdump pei-i386 >&2
echo "$build"
