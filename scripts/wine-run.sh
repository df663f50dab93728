#!/usr/bin/env bash
# Runs a command with a 32-bit Wine of its own: a prefix inside the build folder,
# a virtual desktop, an X display (Xvfb when none is set), and a warm wineserver.
# On a machine whose kernel cannot run 32-bit programs, the whole command runs
# with them routed to a user-mode emulator (scripts/qemu-i386.sh).
# Everything it starts is stopped again when the command ends; it all runs in
# a private network namespace.
# SCRIVLET_WINE_PREFIX names another prefix than the build's own (a second
# group of tests runs in one, side by side with the first).
# Usage: wine-run.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# Every run has a network of its own whose only interface is loopback, so that
# nothing a test, the benchmark or the demo sends (a send to all broadcasts on
# every interface) can leave this machine. Programs that must reach each other
# run inside one call of this script.
if [ -z "${SCRIVLET_PRIVATE_NETWORK:-}" ]; then
    export SCRIVLET_PRIVATE_NETWORK=1
    # The emulator, where one is needed, is fetched while the network is still there.
    if [ "${SCRIVLET_EMULATE:-}" = 1 ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
        "$root/scripts/qemu-i386.sh" fetch >/dev/null
    fi
    exec unshare --net bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
shift

export WINEARCH=win32
export WINELOADER=/usr/lib/wine/wine
wine="$WINELOADER"

# SCRIVLET_EMULATE=1 takes the emulated way even where the kernel runs 32-bit
# programs itself, to try that way on such a machine.
if [ -z "${SCRIVLET_EMULATOR:-}" ] \
    && { [ "${SCRIVLET_EMULATE:-}" = 1 ] || ! "$wine" --version >/dev/null 2>&1; }; then
    emulator=$("$root/scripts/qemu-i386.sh" fetch)
    SCRIVLET_EMULATOR="qemu-i386 $("$emulator" --version | sed -n 's/^qemu-i386 version \([^ ]*\).*/\1/p')"
    export SCRIVLET_EMULATOR
    echo "32-bit programs run emulated by $SCRIVLET_EMULATOR."
    exec "$root/scripts/qemu-i386.sh" run bash "$0" "$build" "$@"
fi
if ! "$wine" --version >/dev/null 2>&1; then
    echo "32-bit programs cannot run here${SCRIVLET_EMULATOR:+, not even through $SCRIVLET_EMULATOR}" >&2
    exit 1
fi

export WINEPREFIX="${SCRIVLET_WINE_PREFIX:-$build/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$WINEPREFIX-home"
mkdir -p "$HOME"

started_xvfb=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$started_xvfb" ]; then kill "$started_xvfb" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Starts Xvfb and sets DISPLAY to it. Two runs side by side each have a
# network of their own, where each server's socket is free to take display
# 0; but a server's lock, socket file and keymap in /tmp are named after its
# number, and a server that ends removes its own: the starts are taken one
# at a time, each on the first number no other server's files name, and a
# start that fails anyway is tried again.
start_xvfb() {
    local lock=/tmp/.scrivlet-xvfb-start.lock fifo log number attempt
    exec 9>>"$lock" && flock -w 120 9 || true
    fifo=$(mktemp -u)
    log=$(mktemp)
    mkfifo "$fifo"
    for attempt in 1 2 3; do
        number=0
        while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do
            number=$((number + 1))
        done
        Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 9>&- >"$log" 2>&1 &
        started_xvfb=$!
        if read -r -t 30 number <"$fifo"; then
            break
        fi
        kill "$started_xvfb" 2>/dev/null || true
        wait "$started_xvfb" 2>/dev/null || true
        started_xvfb=""
        number=""
    done
    exec 9>&-
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "Xvfb did not start; it said:" >&2
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
    export DISPLAY=":$number"
}

if [ -z "${DISPLAY:-}" ]; then
    start_xvfb || exit 1
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Preparing the Wine prefix in $WINEPREFIX"
    "$wine" wineboot.exe -i >/dev/null 2>&1 </dev/null || true
    # A virtual desktop stands in for a window manager: windows open at once.
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 </dev/null
    wineserver -w
fi

"$root/scripts/wine-warm.sh" "$build"

"$@"
