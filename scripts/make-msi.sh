#!/usr/bin/env bash
# Builds the MSI package (package/scrivlet.wxs) with wixl from the files given:
# Scrivlet.dll, ScrivletLang.dll, scrivlet-inbox.exe, scrivlet-listen.exe and
# readme.txt. The version is the project's; the tests build packages of other
# versions from the same files. The firewall rule's port is the inbox's, read
# from delivery/direct_datagram.h, where it is named once.
# Usage: make-msi.sh VERSION OUTPUT.msi FILE...
set -euo pipefail
version=$1 output=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "make-msi: $*" >&2; exit 1; }

# An MSI's ProductVersion: major and minor up to 255, build up to 65535.
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "version $version is not X.Y.Z"
major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[2]})) build=$((10#${BASH_REMATCH[3]}))
[ "$major" -le 255 ] && [ "$minor" -le 255 ] && [ "$build" -lt 65535 ] \
    || fail "version $version is beyond what an MSI can carry (255.255.65534)"

port=$("$root/scripts/direct-port.sh")

# wixl takes sources relative to the .wxs only: everything goes into one folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/package/scrivlet.wxs" "$root/inbox/inbox.ico" "$@" "$work/"
wixl --arch x86 -D "Version=$version" -D "UpgradeBelow=$major.$minor.$((build + 1))" -D "DirectPort=$port" \
    -o "$work/package.msi" "$work/scrivlet.wxs" || fail "wixl could not build the package"
mv "$work/package.msi" "$output"
