#!/usr/bin/env bash
# Builds (scripts/build.sh) and runs the benchmark under Wine: the cost
# figures, the soak and the fault runs. Arguments go to scrivlet-bench,
# e.g. --quick for a short check that everything runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$("$root/scripts/build.sh" | tail -n 1)

echo "Machine: $(uname -m), nproc $(nproc)"
"$root/scripts/wine-run.sh" "$build" \
    sh -c 'cd "$1/bin" && shift && exec "$WINELOADER" scrivlet-bench.exe "$@"' sh "$build" "$@"
