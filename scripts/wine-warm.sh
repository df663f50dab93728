#!/usr/bin/env bash
# Starts the Wine server of the current prefix and its desktop, both kept
# until the server is stopped: each program then starts at once, and no
# program's output is inherited by a desktop started for its first window
# (tools/desktop_keeper says why that matters). Called inside wine-run.sh.
# Usage: wine-warm.sh BUILD_DIR
set -euo pipefail

build=$1
wineserver -p
"$WINELOADER" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

keeper=$build/bin/scrivlet-desktop-keeper.exe
[ -f "$keeper" ] || exit 0
ready=$(mktemp -u "$build/desktop-ready.XXXXXX")
"$WINELOADER" "$keeper" "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
for _ in $(seq 600); do
    [ -f "$ready" ] && break
    sleep 0.2
done
if [ -f "$ready" ]; then
    rm -f "$ready"
else
    echo "Wine's desktop did not start within 120 s" >&2
fi
