// This computer's network interfaces and the broadcast address of each IPv4
// network on them: where a send to all goes, and what a receiver recognises
// as a datagram sent to many. iphlpapi.dll is loaded only while the list is
// read, so that a module linking this pays nothing for it until then.
//
// Plain Win32 code without a runtime: the plug-in and the receivers build it.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iptypes.h>

// The system's list of interfaces, from the process heap (FreeBlock); NULL,
// with the reason in `*error`, when it cannot be had.
IP_ADAPTER_ADDRESSES* ListInterfaces(DWORD* error);

// The broadcast address of the IPv4 network that `unicast` belongs to, with `port`.
sockaddr_in BroadcastAddressOf(const IP_ADAPTER_UNICAST_ADDRESS& unicast, WORD port);

// A port in network byte order, as htons makes it, without importing
// ws2_32.dll: the plug-in loads Winsock by hand.
WORD NetworkOrder(WORD port);
