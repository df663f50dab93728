#!/usr/bin/env bash
# The main job in one command: build, start the receiver, open the stand-in
# editor with a text selected, run the command for the local computer ("."),
# save a picture of the recipient dialog and show what the receiver got.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
text=${1:-"Hello from Scrivlet: the build is green. Grüße ☺"}
run_build=$("$root/scripts/build.sh")

"$root/scripts/wine-run.sh" "$run_build" bash -c '
    set -euo pipefail
    cd "$1/bin"
    rm -f receiver.out
    "$WINELOADER" scrivlet-listen.exe --count 1 --timeout 60 >receiver.out 2>&1 &
    receiver=$!
    # The receiver says when its mailslot is open.
    for _ in $(seq 1 100); do grep -q . receiver.out 2>/dev/null && break; sleep 0.1; done
    echo "== stand-in editor"
    "$WINELOADER" scrivlet-host.exe --text "$2" --send-to . --screenshot recipient-dialog.png || true
    wait "$receiver" || true
    echo "== receiver"
    cat receiver.out
    echo "== picture of the recipient dialog: $1/bin/recipient-dialog.png"
' demo "$run_build" "$text"
