#!/usr/bin/env bash
# Checks the release package: exactly the expected files, each program and
# DLL of the expected PE format and importing system DLLs only, and the
# plug-in exporting the host's entry points.
# Usage: check-package.sh (PACKAGE.zip | BUILD_DIR) OBJDUMP
#   With a build folder, the package is made from it first (cpack). The
#   format follows the package's name: -win32 (pei-i386) or -win64.
set -euo pipefail
source=$1 objdump=$2
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "check-package: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -d "$source" ]; then
    cpack --config "$source/CPackConfig.cmake" -B "$work/made" >/dev/null || fail "cpack could not make the package"
    zip=$(ls "$work"/made/*.zip)
else
    zip=$source
fi
[ -f "$zip" ] || fail "no package at $zip"

top=$(basename "$zip" .zip)
case "$top" in
    *-win32) format=pei-i386 ;;
    *-win64) format=pei-x86-64 ;;
    *) fail "$top is named for no known platform" ;;
esac
expected=$(printf '%s\n' "$top/Scrivlet.dll" "$top/ScrivletLang.dll" "$top/readme.txt" \
    "$top/scrivlet-inbox.exe" "$top/scrivlet-listen.exe" | sort)
listed=$(cd "$work" && cmake -E tar tf "$zip" | sort)
[ "$listed" = "$expected" ] || fail "$zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|NETAPI32|ADVAPI32|SHELL32|msvcrt)\.dll$'
for file in "$work/unpacked/$top"/*.dll "$work/unpacked/$top"/*.exe; do
    name=$(basename "$file")
    "$objdump" -f "$file" | grep -q "file format $format" || fail "$name is not a $format file"
    while read -r dll; do
        echo "$dll" | grep -qiE "$allowed" || fail "$name imports $dll"
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
"$root/scripts/check-dll.sh" "$work/unpacked/$top/Scrivlet.dll" "$objdump" "$format" >/dev/null
grep -q "Set-SmbClientConfiguration -EnableMailslots" "$work/unpacked/$top/readme.txt" \
    || fail "the readme does not say how to turn remote mailslots on"

echo "check-package: $(basename "$zip"): the expected files, $format, system DLLs only"
