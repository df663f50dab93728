#!/usr/bin/env bash
# Runs a test program under Wine at another screen scale or in another
# language: Wine takes both (LogPixels, LANG) only when its server starts, so
# the program runs in a prefix of its own beside the build's one, with a
# wineserver of its own that starts with the setting; the build's prefix and
# its server, which the other tests use, stay as they are. The Windows folder
# of the copy is hard links to the build prefix's (Wine only reads it there);
# the registry and the user folders are real copies.
# Run inside scripts/wine-run.sh.
# Usage: wine-setting.sh DPI LANGUAGE PROGRAM [ARGS...]   (LANGUAGE e.g. de_DE.UTF-8, or - to keep)
set -euo pipefail

dpi=$1
language=$2
shift 2

source_prefix=$WINEPREFIX
prefix=$WINEPREFIX-setting
rm -rf "$prefix"
mkdir -p "$prefix/drive_c"
cp -a "$source_prefix"/*.reg "$source_prefix/.update-timestamp" "$source_prefix/dosdevices" "$prefix/"
for entry in "$source_prefix"/drive_c/*; do
    if [ "$(basename "$entry")" = windows ]; then
        cp -al "$entry" "$prefix/drive_c/"
    else
        cp -a "$entry" "$prefix/drive_c/"
    fi
done
export WINEPREFIX=$prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

"$WINELOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
wineserver -k
wineserver -w
language_settings=()
[ "$language" = - ] || language_settings=(LANG="$language" LC_ALL="$language")
# The server and the desktop start with the setting (run from the build's bin folder).
env "${language_settings[@]}" "$(dirname "$0")/../../scripts/wine-warm.sh" "$(cd .. && pwd)"
env "${language_settings[@]}" SCRIVLET_TEST_DPI="$dpi" SCRIVLET_TEST_LANGUAGE="$language" "$WINELOADER" "$@"
