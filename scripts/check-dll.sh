#!/usr/bin/env bash
# Checks a built plug-in: its PE format, that it exports exactly the host's
# seven entry points, that it imports system DLLs only, and that it carries
# its own code alone: no unwind tables (which come with a C++ runtime) and a
# size within a bound.
# Usage: check-dll.sh DLL OBJDUMP EXPECTED_FORMAT   (e.g. pei-i386)
set -euo pipefail
dll=$1 objdump=$2 format=$3

fail() { echo "check-dll: $dll: $*" >&2; exit 1; }

"$objdump" -f "$dll" | grep -q "file format $format" || fail "not a $format file"

exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected="GetBitmapID GetMenuTextID GetStatusMessageID OnCommand OnEvents PlugInProc QueryStatus "
[ "$exports" = "$expected" ] || fail "exports are '$exports', expected '$expected'"

# CRYPT32 for DPAPI, which keeps this user's secret key; SHELL32 for the
# folder it is kept in (%LOCALAPPDATA%\Scrivlet); ADVAPI32 also gives
# libsodium its random bytes (RtlGenRandom).
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|NETAPI32|ADVAPI32|CRYPT32|SHELL32|msvcrt)\.dll$'
while read -r name; do
    echo "$name" | grep -qiE "$allowed" || fail "imports $name"
done < <("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p')

# The build without a C++ runtime took 27.5 KiB, of which 10.7 KiB are its
# bitmaps and version information; the direct sender brought it to 35 KiB.
# Version 2 signs and seals with libsodium, linked statically: the primitives
# it calls (Ed25519, X25519, XSalsa20 with each of the library's
# implementations of Salsa20, Poly1305, BLAKE2b) and this user's key and pins
# brought it to 172 KiB. The goal: at most 256 KiB.
max_bytes=$((256 * 1024))
size=$(stat -c %s "$dll")
[ "$size" -le "$max_bytes" ] || fail "$size bytes, more than the bound of $max_bytes"
sections=$("$objdump" -h "$dll")
if grep -q '\.eh_fram' <<<"$sections"; then
    fail "has unwind tables (.eh_frame): something linked in a C++ runtime"
fi

echo "check-dll: $dll: $format, exports and imports as expected, $size bytes, no unwind tables"
