#!/usr/bin/env bash
# Runs the tests of a build in two groups side by side, of about equal length
# under emulation: the plug-in's, the trust's, the packages' and the runs at
# other scales and in another language (labels "plugin", "trust", "package",
# "setting"), and the inbox's ("inbox"). Each group runs its tests one at
# a time (scripts/run-tests.sh) under a Wine of its own: its own prefix,
# wineserver and X display, so that the two share no window, focus, mailslot
# or setting. Each group's output is shown whole when both have ended.
# Usage: run-test-groups.sh BUILD_DIR [CTEST ARGS...]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift

# ctest lists each program's tests by running it under Wine and keeps the
# lists in the build folder: made once here, before two runs could write them
# at the same time. This also prepares the build's prefix.
"$root/scripts/wine-run.sh" "$build" ctest --test-dir "$build" -N >/dev/null || exit

second_prefix=$build/wine-prefix-inbox
if [ ! -f "$second_prefix/system.reg" ]; then
    rm -rf "$second_prefix"
    cp -a "$build/wine-prefix" "$second_prefix"
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# run_group NAME PREFIX LABELS [CTEST ARGS...]
run_group() {
    local name=$1 prefix=$2 labels=$3
    shift 3
    local started=$SECONDS
    env -u DISPLAY SCRIVLET_WINE_PREFIX="$prefix" \
        "$root/scripts/wine-run.sh" "$build" "$root/scripts/run-tests.sh" "$build" -L "^($labels)\$" "$@" \
        >"$logs/$name" 2>&1
    local status=$?
    echo "The $name tests ended after $((SECONDS - started)) s."
    return "$status"
}

echo "Running the plugin and the inbox tests side by side."
run_group inbox "$second_prefix" "inbox" "$@" &
inbox_job=$!
run_group plugin "$build/wine-prefix" "plugin|trust|package|setting" "$@"
plugin_status=$?
wait "$inbox_job"
inbox_status=$?

passed=0
failed=0
for group in plugin inbox; do
    echo
    echo "===== The $group tests ====="
    cat "$logs/$group"
    summary=$(sed -n 's/^Summary: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$logs/$group" | tail -n 1)
    if [ -n "$summary" ]; then
        passed=$((passed + ${summary% *}))
        failed=$((failed + ${summary#* }))
    fi
done
echo
echo "Summary: $passed passed, $failed failed"
[ "$plugin_status" -eq 0 ] && [ "$inbox_status" -eq 0 ]
