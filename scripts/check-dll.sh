#!/usr/bin/env bash
# Checks a built plug-in: its PE format, that it exports exactly the host's
# seven entry points, and that it imports system DLLs only.
# Usage: check-dll.sh DLL OBJDUMP EXPECTED_FORMAT   (e.g. pei-i386)
set -euo pipefail
dll=$1 objdump=$2 format=$3

fail() { echo "check-dll: $dll: $*" >&2; exit 1; }

"$objdump" -f "$dll" | grep -q "file format $format" || fail "not a $format file"

exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected="GetBitmapID GetMenuTextID GetStatusMessageID OnCommand OnEvents PlugInProc QueryStatus "
[ "$exports" = "$expected" ] || fail "exports are '$exports', expected '$expected'"

allowed='^(KERNEL32|USER32|GDI32|COMCTL32|NETAPI32|ADVAPI32|msvcrt)\.dll$'
while read -r name; do
    echo "$name" | grep -qiE "$allowed" || fail "imports $name"
done < <("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p')

echo "check-dll: $dll: $format, exports and imports as expected"
