#!/usr/bin/env bash
# Starts the Wine server of the current prefix and its desktop, both kept
# until the server is stopped: each program then starts at once, and no
# program's output is inherited by a desktop started for its first window
# (tools/desktop_keeper says why that matters). Called inside wine-run.sh.
# A desktop that does not come up within a minute is given one more start
# with a Wine started afresh: after a test that failed, the first has now
# and then not come up at all.
# Usage: wine-warm.sh BUILD_DIR
set -euo pipefail

build=$1
keeper=$build/bin/scrivlet-desktop-keeper.exe

start_desktop() {
    wineserver -p
    "$WINELOADER" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    [ -f "$keeper" ] || return 0
    local ready
    ready=$(mktemp -u "$build/desktop-ready.XXXXXX")
    "$WINELOADER" "$keeper" "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
    for _ in $(seq 300); do
        if [ -f "$ready" ]; then
            rm -f "$ready"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

start_desktop && exit 0
echo "Wine's desktop did not start within 60 s; starting Wine afresh" >&2
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
start_desktop || echo "Wine's desktop did not start within 60 s" >&2
