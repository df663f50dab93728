#!/usr/bin/env bash
# The main job in one command: build what the demo needs (the plug-in, its
# resource module, the stand-in editor and the two receivers; no tests), then
# send a text from the stand-in editor to this computer (".") twice: once to
# the console receiver, once to the inbox window. Saves pictures of the
# recipient dialog and of the inbox.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
text=${1:-"Hello from Scrivlet: the build is green. Grüße ☺"}
# A build folder of its own, configured without the tests and the benchmark.
run_build=$(SCRIVLET_BUILD="$root/build-demo" SCRIVLET_TESTS=OFF "$root/scripts/build.sh")

"$root/scripts/wine-run.sh" "$run_build" bash -c '
    set -euo pipefail
    cd "$1/bin"
    rm -f receiver.out
    "$WINELOADER" scrivlet-listen.exe --count 1 --timeout 60 >receiver.out 2>&1 &
    receiver=$!
    # The receiver says when its mailslot is open.
    for _ in $(seq 1 100); do grep -q . receiver.out 2>/dev/null && break; sleep 0.1; done
    echo "== stand-in editor, sending to the console receiver"
    "$WINELOADER" scrivlet-host.exe --text "$2" --send-to . --screenshot recipient-dialog.png || true
    wait "$receiver" || true
    echo "== console receiver"
    cat receiver.out

    echo "== stand-in editor, sending to the inbox"
    "$WINELOADER" scrivlet-inbox.exe &
    listed=$("$WINELOADER" scrivlet-inbox-shot.exe | tr -d "\r")
    "$WINELOADER" scrivlet-host.exe --text "$2" --send-to . || true
    "$WINELOADER" scrivlet-inbox-shot.exe --texts $((listed + 1)) inbox.png >/dev/null
    echo "== the inbox lists it (its history keeps it for the next start)"
    echo "== picture of the recipient dialog: $1/bin/recipient-dialog.png"
    echo "== picture of the inbox: $1/bin/inbox.png"
' demo "$run_build" "$text"
