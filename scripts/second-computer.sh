#!/usr/bin/env bash
# A second computer on a network of two, for the demo: this script's own
# network namespace stands for this computer (address 10.77.0.1), joined by a
# virtual cable to a second namespace with a computer name of its own (address
# 10.77.0.2), in which other Windows users send under their own names. Nothing
# leaves the two namespaces: the cable's two ends are their only interfaces
# besides loopback.
#
#   second-computer.sh HERE_COMMAND -- THERE_COMMAND
#
# Runs HERE_COMMAND in this computer's namespace and, once HERE_COMMAND has
# created the file named by $SCRIVLET_HERE_READY, THERE_COMMAND on the second
# computer, whose name is $SCRIVLET_THERE_NAME (e.g. alice-pc) and whose
# hosts file knows this computer's name. THERE_COMMAND's end creates the file
# named by $SCRIVLET_THERE_DONE, which HERE_COMMAND may wait for. Both run
# with SCRIVLET_PRIVATE_NETWORK set, so scripts/wine-run.sh makes no further
# namespace. Exits with HERE_COMMAND's status, or THERE_COMMAND's if that
# failed.
set -euo pipefail

if [ -z "${SCRIVLET_PRIVATE_NETWORK:-}" ]; then
    export SCRIVLET_PRIVATE_NETWORK=1
    exec unshare --net bash "$0" "$@"
fi

here=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    here+=("$1")
    shift
done
[ $# -gt 0 ] && shift
there=("$@")
if [ ${#here[@]} -eq 0 ] || [ ${#there[@]} -eq 0 ]; then
    echo "usage: second-computer.sh HERE_COMMAND -- THERE_COMMAND" >&2
    exit 2
fi

: "${SCRIVLET_THERE_NAME:?names the second computer}"
signals=$(mktemp -d)
trap 'rm -rf "$signals"' EXIT
export SCRIVLET_HERE_READY=$signals/here-ready
export SCRIVLET_THERE_DONE=$signals/there-done
this_name=$(hostname)

ip link set lo up
ip link add scrivlet0 type veth peer name scrivlet1
ip addr add 10.77.0.1/24 dev scrivlet0
ip link set scrivlet0 up

# The second computer: its own network, name and hosts file. It says when its
# namespace exists, and waits for its end of the cable.
mkfifo "$signals/there-up" "$signals/cable"
printf '127.0.0.1 localhost\n10.77.0.2 %s\n10.77.0.1 %s\n' "$SCRIVLET_THERE_NAME" "$this_name" >"$signals/hosts"
unshare --net --uts --mount bash -c '
    set -euo pipefail
    signals=$1
    shift
    echo up >"$signals/there-up"
    read -r _ <"$signals/cable"
    ip link set lo up
    ip addr add 10.77.0.2/24 dev scrivlet1
    ip link set scrivlet1 up
    hostname "$SCRIVLET_THERE_NAME"
    mount --bind "$signals/hosts" /etc/hosts
    for _ in $(seq 1 6000); do
        [ -e "$SCRIVLET_HERE_READY" ] && break
        sleep 0.1
    done
    status=0
    [ -e "$SCRIVLET_HERE_READY" ] && { "$@" || status=$?; } || status=1
    touch "$SCRIVLET_THERE_DONE"
    exit "$status"
' bash "$signals" "${there[@]}" &
there_job=$!
read -r _ <"$signals/there-up"
ip link set scrivlet1 netns "$there_job"
echo go >"$signals/cable"

here_status=0
"${here[@]}" || here_status=$?
# A failed start here leaves nothing to send to: the second computer stops.
[ "$here_status" -ne 0 ] && kill "$there_job" 2>/dev/null
there_status=0
wait "$there_job" || there_status=$?
[ "$here_status" -ne 0 ] && exit "$here_status"
exit "$there_status"
