#!/usr/bin/env bash
# Prints the UDP port the inbox receives direct texts on, as named once in
# delivery/direct_datagram.h (DIRECT_PORT), for the packaging scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=$(sed -n 's/^const WORD DIRECT_PORT = \([0-9]\+\);.*/\1/p' "$root/delivery/direct_datagram.h")
[ -n "$port" ] || { echo "direct-port: no DIRECT_PORT in delivery/direct_datagram.h" >&2; exit 1; }
echo "$port"
