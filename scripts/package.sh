#!/usr/bin/env bash
# Builds the release packages of the 32-bit build, each with the plug-in, its
# resource module, scrivlet-inbox, scrivlet-listen and a readme: the zip a
# user downloads and, beside it, the MSI an administrator deploys. Checks them
# like the tests check them, and prints their paths.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SCRIVLET_PACKAGE_BUILD:-$root/build-package}

"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DSCRIVLET_TESTS=OFF >/dev/null
cmake --build "$build" --target package package_msi -j2 >&2
zip=$(ls "$build"/Scrivlet-*-win32.zip)
"$root/scripts/check-package.sh" "$zip" i686-w64-mingw32-objdump >&2
echo "$zip"
echo "${zip%.zip}.msi"
