#!/usr/bin/env bash
# Installs what is missing and builds. The plug-in is a 32-bit DLL (build/bin);
# where this machine cannot run 32-bit programs, the same sources are also built
# for 64-bit (build-x64/bin) to run under wine64. Prints the folder to run from.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SCRIVLET_BUILD:-$root/build}

"$root/scripts/install-deps.sh" >&2

configure_and_build() { # DIR TOOLCHAIN
    cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake" >/dev/null
    cmake --build "$1" -j"$(nproc)" >&2
}

configure_and_build "$build" mingw-i686
"$root/scripts/check-dll.sh" "$build/bin/Scrivlet.dll" i686-w64-mingw32-objdump pei-i386 >&2

run_build=$build
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "This machine cannot run 32-bit programs: the tests and tools run on a 64-bit build of the same sources." >&2
    run_build=$build-x64
    configure_and_build "$run_build" mingw-x86_64
fi
echo "$run_build"
