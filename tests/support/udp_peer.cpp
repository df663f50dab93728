/*
 * Gives tests a UDP socket bound to a numeric local address with a port the system picks, plus
 * helpers to build direct-text datagrams and to send one repeatedly until its receipt arrives.
 * Resolve turns a numeric IPv4 or IPv6 string into a socket address and serves both binding and
 * each send. Receive computes its deadline once, so a retry after a skipped ICMP error does not
 * extend the bound. SendUntilReceipt resends every two seconds and passes over datagrams that are
 * not a well-formed receipt for its id.
 */
#include "udp_peer.h"

#include "datagrams.h"

namespace {

const DWORD RESEND_MS = 2000;

// An IPv4 or IPv6 address in numbers; its length, 0 when it is neither.
int Resolve(const char* address, WORD port, SOCKADDR_STORAGE* into)
{
    *into = SOCKADDR_STORAGE();
    SOCKADDR_IN* ipv4 = reinterpret_cast<SOCKADDR_IN*>(into);
    // inet_pton returns 1 only for a numeric address of that family, so host names fail both tries
    // and give 0.
    if (inet_pton(AF_INET, address, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        return sizeof *ipv4;
    }
    SOCKADDR_IN6* ipv6 = reinterpret_cast<SOCKADDR_IN6*>(into);
    if (inet_pton(AF_INET6, address, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        return sizeof *ipv6;
    }
    return 0;
}

} // namespace

bool StartWinsock()
{
    // WSAStartup runs once per process; a failure leaves started false, so a later call tries
    // again.
    static bool started = false;
    WSADATA data;
    if (!started)
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return started;
}

UdpPeer::UdpPeer(const char* address) : socket_(INVALID_SOCKET)
{
    SOCKADDR_STORAGE local;
    // Port 0 lets the system pick a free port at bind.
    const int length = StartWinsock() ? Resolve(address, 0, &local) : 0;
    if (length == 0)
        return;
    socket_ = socket(local.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET)
        return;
    // A flood's receipts wait here until the test reads them.
    int size = 1 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // A test may send to a broadcast address, as a sender to all does.
    const BOOL on = TRUE;
    setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    if (bind(socket_, reinterpret_cast<const SOCKADDR*>(&local), length) != 0) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

UdpPeer::~UdpPeer()
{
    if (socket_ != INVALID_SOCKET)
        closesocket(socket_);
}

bool UdpPeer::SendTo(const char* address, WORD port, const std::vector<BYTE>& bytes) const
{
    SOCKADDR_STORAGE to;
    const int length = Resolve(address, port, &to);
    if (length == 0)
        return false;
    return sendto(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                  reinterpret_cast<const SOCKADDR*>(&to), length) == static_cast<int>(bytes.size());
}

bool UdpPeer::Receive(DWORD boundMs, std::vector<BYTE>* bytes) const
{
    const ULONGLONG end = GetTickCount64() + boundMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // The remaining time clamps at zero, so a retry past the deadline still polls once without
        // blocking.
        const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(socket_, &ready);
        timeval wait = {static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        // Winsock ignores select's first argument; anything but one ready socket, a timeout
        // included, ends the wait.
        if (select(0, &ready, NULL, NULL, &wait) != 1)
            return false;
        // Leaves room for one byte beyond MAX_DIRECT_DATAGRAM, so a datagram one byte too long is
        // still read whole and its size shows it.
        bytes->assign(MAX_DIRECT_DATAGRAM + 1, 0);
        const int size = recv(socket_, reinterpret_cast<char*>(bytes->data()), static_cast<int>(bytes->size()), 0);
        // An ICMP message for an earlier send is no datagram.
        if (size == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET)
            continue;
        if (size < 0)
            return false;
        bytes->resize(static_cast<size_t>(size));
        return true;
    }
}

bool UdpPeer::Pending() const
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_, &ready);
    timeval now = {0, 0};
    return select(0, &ready, NULL, NULL, &now) == 1;
}

std::vector<BYTE> DirectTextDatagram(const MessageId& id, const char* computer, const char* user,
                                     const std::string& text)
{
    const std::vector<BYTE> message = TextDatagram(GetTickCount(), 65001, text);
    // The buffer is sized for the largest direct text and then cut to the length BuildDirectText
    // reports; a return of 0 leaves it empty.
    std::vector<BYTE> bytes(MAX_DIRECT_TEXT_SIZE);
    bytes.resize(BuildDirectText(id, computer, user, message.data(), static_cast<DWORD>(message.size()), bytes.data(),
                                 static_cast<DWORD>(bytes.size())));
    return bytes;
}

MessageId NumberedId(DWORD number)
{
    // The number goes little-endian into bytes 4 to 7, so 258 gives 02 01 00 00 there; bytes 0 and
    // 1 are fixed and bytes 2 and 3 stay zero.
    MessageId id = {{0x5A, 0xC3, 0, 0, 0, 0, 0, 0}};
    for (int at = 0; at < 4; ++at)
        id.bytes[4 + at] = static_cast<BYTE>(number >> (8 * at));
    return id;
}

bool SendUntilReceipt(const UdpPeer& peer, const char* address, WORD port, const std::vector<BYTE>& bytes,
                      const MessageId& id, DWORD boundMs, std::vector<BYTE>* receipt)
{
    const ULONGLONG end = GetTickCount64() + boundMs;
    // Each pass sends once and then reads until the resend time; a Receive timeout breaks out to
    // send again, a send failure ends at once, and the loop ends at the overall bound.
    while (GetTickCount64() < end) {
        if (!peer.SendTo(address, port, bytes))
            return false;
        const ULONGLONG resendAt = GetTickCount64() + RESEND_MS;
        for (ULONGLONG now = GetTickCount64(); now < resendAt; now = GetTickCount64()) {
            if (!peer.Receive(static_cast<DWORD>(resendAt - now), receipt))
                break;
            DirectReceipt parsed;
            // Receipts for other ids and malformed datagrams are passed over, and reading goes on
            // without an early resend.
            if (ParseDirectReceipt(receipt->data(), static_cast<DWORD>(receipt->size()), &parsed) == DIRECT_WELL_FORMED
                && SameMessageId(parsed.id, id))
                return true;
        }
    }
    return false;
}
