#!/usr/bin/env bash
# 32-bit programs on a machine whose kernel cannot run them (32-bit emulation
# turned off): they run under qemu's user-mode emulator, routed to it by a
# binfmt_misc entry in a private mount and user namespace, so nothing changes
# for the rest of the machine.
#
#   qemu-i386.sh fetch          fetch the emulator if needed; prints its path
#   qemu-i386.sh run CMD...     run CMD with 32-bit programs routed to it
#
# Debian 12's own qemu (7.2) lacks MAP_FIXED_NOREPLACE, which makes every Wine
# start take about a minute; the emulator comes from the backports suite of the
# same mirror, fetched with a private apt configuration that leaves the
# system's sources alone. It is kept in .tools/ of the source tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tools=$root/.tools
emulator=$tools/qemu-i386

# shellcheck source=debian-apt.sh
. "$root/scripts/debian-apt.sh"

fetch() {
    if [ -x "$emulator" ]; then
        echo "$emulator"
        return
    fi
    local work
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    mkdir -p "$tools"
    echo "Fetching qemu-user from bookworm-backports to run 32-bit programs" >&2
    local config
    config=$(private_apt "$work" deb bookworm-backports)
    (cd "$work" && APT_CONFIG=$config apt-get download -qq qemu-user >&2)
    dpkg-deb -x "$work"/qemu-user_*.deb "$work/unpacked"
    install -m 755 "$work/unpacked/usr/bin/qemu-i386" "$emulator"
    echo "$emulator"
}

# Inside the namespace: a binfmt_misc instance of its own, with i386 ELF
# executables handed to the emulator (F: opened now, so the path need not be
# visible later; C and O: set-id and open-binary semantics as for a native run).
register_and_run() {
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":scrivlet-i386:M::$magic:$mask:$emulator:POCF" >/proc/sys/fs/binfmt_misc/register
    exec "$@"
}

case "${1:-}" in
    fetch) fetch ;;
    run)
        shift
        fetch >/dev/null
        exec unshare --user --map-root-user --mount --propagation private \
            bash "$0" inside "$@"
        ;;
    inside)
        shift
        register_and_run "$@"
        ;;
    *) echo "usage: qemu-i386.sh fetch | run COMMAND [ARGS...]" >&2; exit 2 ;;
esac
