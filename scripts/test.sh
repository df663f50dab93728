#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the tools and the tests, and runs
# every test under Wine. The plug-in is a 32-bit DLL; where this machine cannot
# run 32-bit programs, the tests run on a 64-bit build of the same sources.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SCRIVLET_BUILD:-$root/build}

"$root/scripts/install-deps.sh"

configure_and_build() { # DIR TOOLCHAIN
    cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake" >/dev/null
    cmake --build "$1" -j"$(nproc)"
}

configure_and_build "$build" mingw-i686
"$root/scripts/check-dll.sh" "$build/bin/Scrivlet.dll" i686-w64-mingw32-objdump pei-i386

test_build=$build
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "This machine cannot run 32-bit programs: testing a 64-bit build of the same sources."
    test_build=$build-x64
    configure_and_build "$test_build" mingw-x86_64
fi

"$root/scripts/wine-run.sh" "$test_build" ctest --test-dir "$test_build" --output-on-failure -j2 "$@"
