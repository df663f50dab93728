#!/usr/bin/env bash
# Runs a command with a Wine of its own: a 32-bit prefix inside the build folder,
# a virtual desktop, an X display (Xvfb when none is set), and a warm wineserver.
# Everything it starts is stopped again when the command ends.
# Usage: wine-run.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail

build=$(cd "$1" && pwd)
shift

# A 32-bit build runs under the 32-bit Wine, a 64-bit build under wine64 alone.
if grep -q '^CMAKE_SYSTEM_PROCESSOR:.*=x86_64' "$build/CMakeCache.txt" 2>/dev/null \
    || grep -q 'CMAKE_SYSTEM_PROCESSOR "x86_64"' "$build"/CMakeFiles/*/CMakeSystem.cmake 2>/dev/null; then
    export WINEARCH=win64
    export WINELOADER=/usr/lib/wine/wine64
else
    export WINEARCH=win32
    export WINELOADER=/usr/lib/wine/wine
fi
wine="$WINELOADER"

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$build/home"
mkdir -p "$HOME"

started_xvfb=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$started_xvfb" ]; then kill "$started_xvfb" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    started_xvfb=$!
    read -r -t 30 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
    rm -f "$fifo"
    export DISPLAY=":$number"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Preparing the Wine prefix in $WINEPREFIX"
    "$wine" wineboot.exe -i >/dev/null 2>&1 </dev/null || true
    # A virtual desktop stands in for a window manager: windows open at once.
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 </dev/null
    wineserver -w
fi

# A warm server, so each program starts at once.
wineserver -p
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

"$@"
