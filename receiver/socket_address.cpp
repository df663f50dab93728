/*
 * Formats and classifies the address a datagram came from. IPv4 addresses that a dual-stack socket
 * presents as mapped IPv6 are unwrapped, so both families are written and judged alike.
 * AddressText and IsAnswerable each branch on the family and hand a mapped address to the IPv4
 * helpers.
 */
#include "socket_address.h"

namespace {

// An IPv6 address with its scope number, terminator included.
const DWORD ADDRESS_TEXT_CAPACITY = INET6_ADDRSTRLEN + 16;

// Ten zero bytes and two 0xFF bytes form the first twelve bytes of every mapped address, and the
// IPv4 address fills the last four.
const BYTE MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::wstring Ipv4Text(const IN_ADDR& address)
{
    // The bytes are in network order, so the first byte is the first number written.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&address);
    return std::to_wstring(bytes[0]) + L"." + std::to_wstring(bytes[1]) + L"." + std::to_wstring(bytes[2]) + L"."
        + std::to_wstring(bytes[3]);
}

std::wstring Ipv6Text(const SOCKADDR_IN6& address)
{
    WCHAR text[ADDRESS_TEXT_CAPACITY] = L"";
    IN6_ADDR copy = address.sin6_addr;
    if (!InetNtopW(AF_INET6, &copy, text, ADDRESS_TEXT_CAPACITY))
        return std::wstring();
    std::wstring written = text;
    // A scope of 0 means none, so only a nonzero scope is appended, in decimal after a %.
    if (address.sin6_scope_id != 0)
        written += L"%" + std::to_wstring(static_cast<unsigned long>(address.sin6_scope_id));
    return written;
}

bool IsAnswerableIpv4(const IN_ADDR& address)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&address);
    const bool unspecified = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
    const bool broadcast = bytes[0] == 255 && bytes[1] == 255 && bytes[2] == 255 && bytes[3] == 255;
    const bool multicast = bytes[0] >= 224 && bytes[0] <= 239;
    return !unspecified && !broadcast && !multicast;
}

} // namespace

bool IsMappedIpv4(const IN6_ADDR& address)
{
    return memcmp(address.s6_addr, MAPPED_PREFIX, sizeof MAPPED_PREFIX) == 0;
}

IN_ADDR MappedIpv4(const IN6_ADDR& address)
{
    IN_ADDR ipv4;
    memcpy(&ipv4, address.s6_addr + sizeof MAPPED_PREFIX, sizeof ipv4);
    return ipv4;
}

std::wstring AddressText(const SOCKADDR* address)
{
    if (address->sa_family == AF_INET)
        return Ipv4Text(reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr);
    if (address->sa_family != AF_INET6)
        return std::wstring();
    const SOCKADDR_IN6* ipv6 = reinterpret_cast<const SOCKADDR_IN6*>(address);
    if (IsMappedIpv4(ipv6->sin6_addr))
        return Ipv4Text(MappedIpv4(ipv6->sin6_addr));
    return Ipv6Text(*ipv6);
}

bool IsAnswerable(const SOCKADDR* address)
{
    if (address->sa_family == AF_INET) {
        const SOCKADDR_IN* ipv4 = reinterpret_cast<const SOCKADDR_IN*>(address);
        return ipv4->sin_port != 0 && IsAnswerableIpv4(ipv4->sin_addr);
    }
    if (address->sa_family != AF_INET6)
        return false;
    const SOCKADDR_IN6* ipv6 = reinterpret_cast<const SOCKADDR_IN6*>(address);
    // The port is checked before the mapped case, so a mapped address with port 0 is refused too.
    if (ipv6->sin6_port == 0)
        return false;
    if (IsMappedIpv4(ipv6->sin6_addr))
        return IsAnswerableIpv4(MappedIpv4(ipv6->sin6_addr));
    static const IN6_ADDR unspecified = {};
    const bool isUnspecified = memcmp(&ipv6->sin6_addr, &unspecified, sizeof unspecified) == 0;
    // Every IPv6 multicast address starts with the byte 0xFF.
    const bool multicast = ipv6->sin6_addr.s6_addr[0] == 0xFF;
    return !isUnspecified && !multicast;
}
