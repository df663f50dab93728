// A UDP socket of the test's own on a loopback address, standing for a
// sender on another computer: it sends datagrams to a receiver and reads
// what comes back. Every wait is bounded.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

#include "direct_datagram.h"

class UdpPeer {
public:
    // Bound to `address` (IPv4 or IPv6, in numbers) with a port the system
    // picks; it sends to addresses of the same family, broadcast ones too.
    explicit UdpPeer(const char* address = "127.0.0.1");
    ~UdpPeer();

    bool Ready() const { return socket_ != INVALID_SOCKET; }
    bool SendTo(const char* address, WORD port, const std::vector<BYTE>& bytes) const;
    // The next datagram that came back, waiting at most `boundMs`; false when none came.
    bool Receive(DWORD boundMs, std::vector<BYTE>* bytes) const;
    // A datagram waiting now, without waiting.
    bool Pending() const;

private:
    SOCKET socket_;

    UdpPeer(const UdpPeer&);
    UdpPeer& operator=(const UdpPeer&);
};

// Winsock started for the test program's life.
bool StartWinsock();

// A direct text as a sender of ours makes it: the names, then the mailslot
// datagram of `text` (UTF-8, code page 65001).
std::vector<BYTE> DirectTextDatagram(const MessageId& id, const char* computer, const char* user,
                                     const std::string& text);
MessageId NumberedId(DWORD number);

// Sends `bytes` from `peer` to the receiver until a receipt for `id` comes
// back (the receiver may still be starting), at most `boundMs`; the receipt's
// bytes in `receipt`.
bool SendUntilReceipt(const UdpPeer& peer, const char* address, WORD port, const std::vector<BYTE>& bytes,
                      const MessageId& id, DWORD boundMs, std::vector<BYTE>* receipt);
