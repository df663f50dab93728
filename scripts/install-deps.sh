#!/usr/bin/env bash
# Installs the cross compiler, Wine, Xvfb, GoogleTest sources and the MSI
# tools (wixl builds the package, msitools reads it) on Debian 12 when any of
# them is missing. Does nothing when all is present. (Where this
# machine cannot run 32-bit programs, scripts/wine-run.sh fetches the emulator.)
set -euo pipefail

# The X libraries and fonts are only recommended by the 32-bit Wine, but its
# display driver cannot open a window without them. The CJK and symbol fonts
# let the demo's picture show every script of its text (Wine finds them
# through fontconfig; Symbola draws emoji in one colour, as Wine cannot draw
# colour emoji). tcl, gcc and dpkg-dev make SQLite's amalgamation from Debian's
# source package (scripts/sqlite-source.sh); autoconf, automake and libtool
# prepare libsodium's (scripts/libsodium-build.sh); python3-nacl checks the
# direct protocol's signed and sealed datagrams from outside Wine.
packages=(cmake make g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 wine64 xvfb xauth googletest
          libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxcomposite1:i386
          libxfixes3:i386 libxinerama1:i386 libxext6:i386 libfreetype6:i386 libfontconfig1:i386 fonts-wine
          fonts-noto-cjk fonts-symbola cppcheck clang-tidy wixl msitools iproute2 util-linux
          tcl gcc dpkg-dev xz-utils autoconf automake libtool python3-nacl)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
