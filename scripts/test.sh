#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, the tools and the tests, and runs
# every test under Wine, one at a time: parallel GUI tests under one Wine
# desktop can stall each other. A failed test is run once more: under Wine a
# GUI test has now and then come up without its windows; a test that fails
# twice fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run_build=$("$root/scripts/build.sh")
"$root/scripts/static-analysis.sh"
"$root/scripts/wine-run.sh" "$run_build" ctest --test-dir "$run_build" --output-on-failure --repeat until-pass:2 "$@"
