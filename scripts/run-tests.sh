#!/usr/bin/env bash
# Runs the tests of a build (inside scripts/wine-run.sh), one at a time:
# parallel GUI tests under one Wine desktop stall each other. A test that
# fails is run once more, since under Wine a GUI test has now and then come up
# without its windows; every test that needed that second run is named in the
# summary, and one that fails twice fails the run. The failures are read from
# a JUnit report of this run's own, not from ctest's list in the build folder,
# which another group of tests may be writing at the same time.
# Usage: run-tests.sh BUILD_DIR [CTEST ARGS...]
set -uo pipefail

build=$(cd "$1" && pwd)
shift
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# The names of the tests a JUnit report of ctest's says failed, as ctest
# names them: the report escapes what XML cannot hold (a parameter printed as
# "<01-00 ...>", quotes).
names_of_failed() {
    [ -f "$1" ] && sed -n 's/.*<testcase name="\([^"]*\)".*status="fail".*/\1/p' "$1" \
        | sed "s/&lt;/</g; s/&gt;/>/g; s/&quot;/\"/g; s/&apos;/'/g; s/&amp;/\\&/g"
}

# A ctest -R expression matching exactly the given names, one a line.
exactly() {
    printf '^(%s)$' "$(sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')"
}

total=$(ctest --test-dir "$build" -N "$@" | sed -n 's/^Total Tests: //p')
ctest --test-dir "$build" --output-on-failure --output-junit "$reports/first.xml" "$@"
status=$?

retried=""
still_failing=""
if [ "$status" -ne 0 ]; then
    retried=$(names_of_failed "$reports/first.xml")
    if [ -z "$retried" ]; then
        echo "ctest failed before running the tests (exit code $status)"
        exit "$status"
    fi
    echo
    echo "Running once more the tests that failed:"
    echo "$retried" | sed 's/^/  /'
    # A test ended at its time-out can take Wine's desktop with it, and every
    # window after it fails: the second run gets a Wine started afresh.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    "$(dirname "$0")/wine-warm.sh" "$build"
    # A name that matches no test must not pass for a second run that passed.
    ctest --test-dir "$build" --output-on-failure --output-junit "$reports/second.xml" --no-tests=error \
        -R "$(echo "$retried" | exactly)"
    [ $? -eq 0 ] || still_failing=$(names_of_failed "$reports/second.xml")
fi

echo
runtime="run natively"
[ -n "${SCRIVLET_EMULATOR:-}" ] && runtime="emulated by $SCRIVLET_EMULATOR"
format=$(i686-w64-mingw32-objdump -f "$build/bin/Scrivlet.dll" | sed -n 's/.*file format //p')
echo "The tests ran against $build/bin/Scrivlet.dll ($format), under $("$WINELOADER" --version), 32-bit programs $runtime."
if [ -n "$retried" ]; then
    echo "Failed once, then run again:"
    while IFS= read -r name; do
        if printf '%s\n' "$still_failing" | grep -qxF "$name"; then
            echo "  $name: failed again"
        else
            echo "  $name: passed the second time"
        fi
    done <<<"$retried"
fi
failures=0
[ -n "$still_failing" ] && failures=$(printf '%s\n' "$still_failing" | wc -l)
echo "Summary: $((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
