// Whether a datagram was sent to many at once: to a multicast group, to the
// limited broadcast address, or to the broadcast address of one of this
// computer's IPv4 networks. A receiver answers such a datagram only when it is
// a probe, and then after a delay (answer_queue.h): a forged source could
// otherwise make every receiver of a network answer one datagram at once.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

// The interfaces are read again when what was read is older than this: a
// network that comes up later is known within that long.
const ULONGLONG BROADCAST_LIST_AGE_MS = 10 * 1000;

class LocalBroadcasts {
public:
    LocalBroadcasts() : readAtMs(0), read(false) {}

    // `destination`: the address a datagram arrived at, IPv4 or IPv6 (an IPv4
    // address mapped into IPv6 counts as IPv4). `nowMs`: GetTickCount64.
    bool IsForMany(const SOCKADDR* destination, ULONGLONG nowMs);

private:
    bool IsNetworkBroadcast(const IN_ADDR& address, ULONGLONG nowMs);
    void ReadInterfaces(ULONGLONG nowMs);

    std::vector<ULONG> broadcasts;  // each IPv4 network's broadcast address, in network order
    ULONGLONG readAtMs;
    bool read;
};
