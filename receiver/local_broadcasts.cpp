/*
 * Tells whether the address a datagram arrived at reaches many: IPv6 multicast, the limited
 * broadcast, IPv4 multicast, or a broadcast address of one of this computer's IPv4 networks, the
 * last taken from a list of the interfaces read again once it is 10 seconds old.
 */
#include "local_broadcasts.h"

#include <algorithm>

#include "heap_buffer.h"
#include "local_interfaces.h"
#include "socket_address.h"

namespace {

const ULONG LIMITED_BROADCAST = 0xFFFFFFFF;

bool IsIpv4Multicast(const IN_ADDR& address)
{
    const BYTE first = reinterpret_cast<const BYTE*>(&address)[0];
    return first >= 224 && first <= 239;
}

} // namespace

bool LocalBroadcasts::IsForMany(const SOCKADDR* destination, ULONGLONG nowMs)
{
    IN_ADDR ipv4 = {};
    if (destination->sa_family == AF_INET6) {
        const IN6_ADDR& ipv6 = reinterpret_cast<const SOCKADDR_IN6*>(destination)->sin6_addr;
        // An IPv6 address not mapped from IPv4 reaches many only when it is multicast, starting
        // with 0xFF.
        if (!IsMappedIpv4(ipv6))
            return ipv6.s6_addr[0] == 0xFF;
        ipv4 = MappedIpv4(ipv6);
    } else if (destination->sa_family == AF_INET) {
        ipv4 = reinterpret_cast<const SOCKADDR_IN*>(destination)->sin_addr;
    } else {
        // Any other family counts as for many, so nothing but a probe is answered.
        return true;
    }
    return ipv4.s_addr == LIMITED_BROADCAST || IsIpv4Multicast(ipv4) || IsNetworkBroadcast(ipv4, nowMs);
}

bool LocalBroadcasts::IsNetworkBroadcast(const IN_ADDR& address, ULONGLONG nowMs)
{
    // The first call always reads; later ones read when the list is 10 seconds old or older.
    if (!read || nowMs - readAtMs >= BROADCAST_LIST_AGE_MS)
        ReadInterfaces(nowMs);
    return std::find(broadcasts.begin(), broadcasts.end(), address.s_addr) != broadcasts.end();
}

// A list that cannot be read keeps the last one read.
void LocalBroadcasts::ReadInterfaces(ULONGLONG nowMs)
{
    // Stamped before the list is read, so a list that fails is not tried again until it ages.
    read = true;
    readAtMs = nowMs;
    DWORD error = ERROR_SUCCESS;
    IP_ADAPTER_ADDRESSES* interfaces = ListInterfaces(&error);
    if (!interfaces)
        return;
    // Cleared only once a new list came, keeping the last one when reading fails.
    broadcasts.clear();
    for (const IP_ADAPTER_ADDRESSES* face = interfaces; face; face = face->Next)
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = face->FirstUnicastAddress; unicast; unicast = unicast->Next)
            if (unicast->Address.lpSockaddr->sa_family == AF_INET && unicast->OnLinkPrefixLength < 32)
                broadcasts.push_back(BroadcastAddressOf(*unicast, 0).sin_addr.s_addr);
    FreeBlock(interfaces);
}
