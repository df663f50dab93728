// The address a datagram came from, as the receivers keep, show and answer it.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

// Whether `address` is an IPv4 address mapped into IPv6 (::ffff:a.b.c.d), as
// a dual-stack socket shows IPv4 peers, and that IPv4 address.
bool IsMappedIpv4(const IN6_ADDR& address);
IN_ADDR MappedIpv4(const IN6_ADDR& address);

// The address without its port, in numbers: IPv4 dotted ("192.168.1.20"),
// IPv6 with its scope when it has one ("fe80::1%3"); an IPv4 address mapped
// into IPv6 is written as IPv4. Empty for another family.
std::wstring AddressText(const SOCKADDR* address);

// Whether an answer may go to `address`: never to port 0, to an unspecified
// address, or to a multicast or broadcast address, none of which can have
// sent a datagram; answering them would spread an answer to many.
bool IsAnswerable(const SOCKADDR* address);
