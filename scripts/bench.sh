#!/usr/bin/env bash
# Builds (scripts/build.sh) and runs the benchmark under Wine: the cost
# figures, the soak and the fault runs. Arguments go to scrivlet-bench,
# e.g. --quick for a short check that everything runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run_build=$("$root/scripts/build.sh" | tail -n 1)
product=${SCRIVLET_BUILD:-$root/build}/bin

echo "Machine: $(uname -m), nproc $(nproc)"
args=("$@")
# Where the product build is not the one that runs, its DLL files are read too.
if [ "$product" != "$run_build/bin" ]; then
    args+=(--product-folder "Z:${product//\//\\}")
fi
"$root/scripts/wine-run.sh" "$run_build" \
    sh -c 'cd "$1/bin" && shift && exec "$WINELOADER" scrivlet-bench.exe "$@"' sh "$run_build" "${args[@]}"
