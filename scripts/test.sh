#!/usr/bin/env bash
# Installs what is missing, builds the 32-bit plug-in, the tools and the tests,
# checks the sources statically, and runs every test under Wine on the 32-bit
# build, the plug-in's and the inbox's side by side (scripts/run-test-groups.sh).
# Arguments go to ctest, e.g. -R Dialog.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/build.sh")
"$root/scripts/static-analysis.sh" "$build"
"$root/scripts/run-test-groups.sh" "$build" "$@"
