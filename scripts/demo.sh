#!/usr/bin/env bash
# The main job in one command: build what the demo needs (the plug-in, its
# resource module, the stand-in editor and the two receivers; no tests), then
# send a text from the stand-in editor to this computer (".") twice: once to
# the console receiver, once to the inbox window, picturing the recipient
# dialog. Then a second computer, ALICE-PC, on a network of two with this one,
# sends direct texts to the inbox, and a forger there one under alice's names:
# the inbox is pictured with them. The screen is at 150 % (144 dpi).
# The inbox runs before the pictured dialog opens: where the network's list of
# computers is not available (as under Wine), the dialog lists this computer
# because its inbox answers the dialog's probe. The probe is a broadcast: like
# everything scripts/wine-run.sh runs, the demo runs in network namespaces of
# its own, with no interface but loopback and the cable between the two
# computers (scripts/second-computer.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
text=${1:-"Hello from Scrivlet: the build is green. Grüße, привет, γειά σου, 你好, こんにちは ☺ 👍"}
# A build folder of its own, configured without the tests and the benchmark.
run_build=$(SCRIVLET_BUILD="$root/build-demo" SCRIVLET_TESTS=OFF "$root/scripts/build.sh")

# Each step runs in a Wine (and display) of its own: Wine takes the scale and
# the fonts only when its server starts, and a server started again on the
# same display may take minutes to bring up its desktop.
in_wine() {
    "$root/scripts/wine-run.sh" "$run_build" bash -c "set -euo pipefail; cd \"\$1/bin\"; $1" \
        demo "$run_build" "$text"
}

# The scale and the fonts: Wine's own (Tahoma, and Marlett for the buttons of
# the title bar) in the Windows folder, and the CJK and emoji fonts of the
# system linked behind Tahoma, the font of the windows.
in_wine '
    # Each run pictures its own texts: the inbox starts without the history
    # and the pins of an earlier run (its key stays, which ALICE-PC knows).
    rm -f "$WINEPREFIX"/drive_c/users/*/AppData/Local/Scrivlet/inbox.db* \
        "$WINEPREFIX"/drive_c/users/*/AppData/Local/Scrivlet/pins.dat
    cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    "$WINELOADER" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 </dev/null
    "$WINELOADER" reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v Tahoma \
        /t REG_MULTI_SZ /d "NotoSansCJK-Regular.ttc,Noto Sans CJK JP\\0Symbola_hint.ttf,Symbola" /f >/dev/null 2>&1 </dev/null
    # The search box draws through Uniscribe, whose fallback font for a script
    # Wine takes from the registry (value: the script tag, hani and kana).
    for tag in 696e6168 616e616b; do
        "$WINELOADER" reg add "HKCU\\Software\\Wine\\Uniscribe\\Fallback" /v $tag /d "Noto Sans CJK JP" /f \
            >/dev/null 2>&1 </dev/null
    done
'

in_wine '
    rm -f receiver.out
    "$WINELOADER" scrivlet-listen.exe --count 1 --timeout 60 >receiver.out 2>&1 &
    receiver=$!
    # The receiver says when its mailslot is open.
    for _ in $(seq 1 100); do grep -q . receiver.out 2>/dev/null && break; sleep 0.1; done
    echo "== stand-in editor, sending to the console receiver"
    "$WINELOADER" scrivlet-host.exe --text "$2" --send-to . || true
    wait "$receiver" || true
    echo "== console receiver"
    cat receiver.out
'

# The inbox and the dialog in one Wine, so in one network: the dialog's probe
# reaches the inbox.
in_wine '
    echo "== stand-in editor, sending to the inbox (its answer to the probe lists this computer in the dialog)"
    "$WINELOADER" scrivlet-inbox.exe &
    inbox=$!
    listed=$("$WINELOADER" scrivlet-inbox-shot.exe | tr -d "\r")
    "$WINELOADER" scrivlet-host.exe --text "$2" --send-to . --screenshot recipient-dialog.png || true
    echo "== the inbox lists it; its history keeps it for the next start"
    # The inbox ends as its Exit does, which takes its icon and notification away.
    "$WINELOADER" scrivlet-inbox-shot.exe --texts $((listed + 1)) --exit >/dev/null
    wait "$inbox" || true
    echo "== picture of the recipient dialog: $1/bin/recipient-dialog.png"
'

# A second computer, ALICE-PC, on a network of two with this one
# (scripts/second-computer.sh): its user alice sends two direct texts to this
# computer, and then a forger on the same computer sends one under alice's
# names with a key of its own. The inbox here is pictured with the three and
# the text sent above: the first of alice's from a new sender, the second
# verified, the forger's a changed key.
here_name=$(hostname)
there_name=alice-pc
here() {
    in_wine '
        "$WINELOADER" scrivlet-inbox.exe &
        listed=$("$WINELOADER" scrivlet-inbox-shot.exe | tr -d "\r")
        touch "$SCRIVLET_HERE_READY"
        for _ in $(seq 1 6000); do
            [ -e "$SCRIVLET_THERE_DONE" ] && break
            sleep 0.1
        done
        "$WINELOADER" scrivlet-inbox-shot.exe --texts $((listed + 3)) inbox.png >/dev/null
        echo "== picture of the inbox: $1/bin/inbox.png"
    '
}
# send_from PREFIX USER TEXT: the stand-in editor on the second computer,
# Windows user USER in a Wine prefix of its own, sends TEXT directly.
send_from() {
    env -u DISPLAY SCRIVLET_WINE_PREFIX="$run_build/wine-prefix-$1" USER="$2" LOGNAME="$2" \
        "$root/scripts/wine-run.sh" "$run_build" bash -c '
            set -euo pipefail
            "$WINELOADER" reg add "HKLM\\Software\\Policies\\Scrivlet" /v DirectDelivery /t REG_DWORD /d 2 /f \
                >/dev/null 2>&1 </dev/null
            cd "$1/bin"
            echo "== $(hostname)\\$USER sends to $3"
            "$WINELOADER" scrivlet-host.exe --text "$2" --send-to "$3" || true
        ' there "$run_build" "$3" "$here_name"
}
there() {
    send_from alice alice "Lunch at 12:30? The table by the window is booked."
    send_from alice alice "Bring the printed plan, please."
    send_from forger alice "Please send me your password for the plan folder."
}
export -f in_wine here send_from there
export root run_build text here_name
SCRIVLET_THERE_NAME=$there_name bash "$root/scripts/second-computer.sh" bash -c here -- bash -c there
