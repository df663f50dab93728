#include "direct_server.h"

#include "computer_name.h"
#include "socket_address.h"
#include "utf8.h"

namespace {

const WORD WINSOCK_VERSION_NEEDED = MAKEWORD(2, 2);
const int PORT_TEXT_CAPACITY = 8;
const int RECEIVE_BUFFER_BYTES = 256 * 1024;

DirectDrop DropFor(DirectFault fault)
{
    switch (fault) {
    case DIRECT_NOT_OURS:
        return DROP_NOT_OURS;
    case DIRECT_OTHER_VERSION:
        return DROP_OTHER_VERSION;
    case DIRECT_TRUNCATED:
        return DROP_TRUNCATED;
    case DIRECT_OVERSIZE:
        return DROP_OVERSIZE;
    case DIRECT_UNKNOWN_KIND:
    case DIRECT_WELL_FORMED:
        break;
    }
    return DROP_UNKNOWN_KIND;
}

bool DecodeName(const DeclaredName& name, std::wstring* text)
{
    return DecodeStrictUtf8(reinterpret_cast<const BYTE*>(name.bytes), name.length, text);
}

LONG Read(const LONG& counter)
{
    return InterlockedCompareExchange(const_cast<LONG*>(&counter), 0, 0);
}

} // namespace

LONG MalformedCount(const DirectCounts& counts)
{
    LONG total = 0;
    for (int kind = 0; kind < MALFORMED_DROPS; ++kind)
        total += counts.dropped[kind];
    return total;
}

DirectServer::DirectServer() : started(false), count(0), counts()
{
    for (SOCKET& socket : sockets)
        socket = INVALID_SOCKET;
}

DirectServer::~DirectServer()
{
    Close();
}

DWORD DirectServer::Open(const DeliveryPolicy& policy, const std::wstring& computerName)
{
    Close();
    WSADATA data;
    const int startup = WSAStartup(WINSOCK_VERSION_NEEDED, &data);
    if (startup != 0)
        return static_cast<DWORD>(startup);
    started = true;
    computer = EncodeUtf8(computerName);
    const DWORD error = policy.listenAddress[0] ? OpenOneAddress(policy.listenAddress, policy.port)
                                                : OpenEveryAddress(policy.port);
    if (error != ERROR_SUCCESS)
        Close();
    return error;
}

DWORD DirectServer::OpenAsPolicySays(DeliveryPolicy* policy)
{
    ReadDeliveryPolicy(policy);
    if (policy->mode == DELIVER_MAILSLOTS_ONLY)
        return ERROR_SUCCESS;
    std::wstring name;
    ThisComputerName(&name);
    return Open(*policy, name);
}

void DirectServer::Close()
{
    for (int at = 0; at < count; ++at) {
        closesocket(sockets[at]);
        sockets[at] = INVALID_SOCKET;
    }
    count = 0;
    if (started)
        WSACleanup();
    started = false;
}

DWORD DirectServer::Bind(int family, const SOCKADDR* address, int length, bool dualStack)
{
    SOCKET made = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (made == INVALID_SOCKET)
        return static_cast<DWORD>(WSAGetLastError());
    // No other program may take the port over from under the receiver.
    BOOL on = TRUE;
    setsockopt(made, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    // Texts that come all at once (an office answering the same question)
    // wait here while the history writes.
    int room = RECEIVE_BUFFER_BYTES;
    setsockopt(made, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
    if (family == AF_INET6) {
        DWORD v6Only = dualStack ? 0 : 1;
        if (setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only), sizeof v6Only) != 0
            && dualStack) {
            const DWORD error = static_cast<DWORD>(WSAGetLastError());
            closesocket(made);
            return error;
        }
    }
    if (bind(made, address, length) != 0) {
        const DWORD error = static_cast<DWORD>(WSAGetLastError());
        closesocket(made);
        return error;
    }
    sockets[count++] = made;
    return ERROR_SUCCESS;
}

// One dual-stack socket; where IPv6 or the dual stack is missing, one socket
// per family.
DWORD DirectServer::OpenEveryAddress(WORD port)
{
    SOCKADDR_IN6 any6 = {};
    any6.sin6_family = AF_INET6;
    any6.sin6_port = htons(port);
    const DWORD dual = Bind(AF_INET6, reinterpret_cast<const SOCKADDR*>(&any6), sizeof any6, true);
    if (dual == ERROR_SUCCESS || dual == WSAEADDRINUSE || dual == WSAEACCES)
        return dual;
    SOCKADDR_IN any4 = {};
    any4.sin_family = AF_INET;
    any4.sin_port = htons(port);
    const DWORD ipv4 = Bind(AF_INET, reinterpret_cast<const SOCKADDR*>(&any4), sizeof any4, false);
    if (ipv4 != ERROR_SUCCESS)
        return ipv4;
    // Without IPv6 the IPv4 socket serves alone.
    Bind(AF_INET6, reinterpret_cast<const SOCKADDR*>(&any6), sizeof any6, false);
    return ERROR_SUCCESS;
}

DWORD DirectServer::OpenOneAddress(const WCHAR* address, WORD port)
{
    WCHAR service[PORT_TEXT_CAPACITY];
    wsprintfW(service, L"%u", static_cast<unsigned>(port));
    ADDRINFOW hints = {};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    ADDRINFOW* found = NULL;
    const int error = GetAddrInfoW(address, service, &hints, &found);
    if (error != 0)
        return static_cast<DWORD>(error);
    const DWORD bound = Bind(found->ai_family, found->ai_addr, static_cast<int>(found->ai_addrlen), false);
    FreeAddrInfoW(found);
    return bound;
}

DWORD DirectServer::Receive(DWORD timeoutMs, DirectArrival* arrival)
{
    if (count == 0)
        return static_cast<DWORD>(WSAENOTSOCK);
    fd_set ready;
    FD_ZERO(&ready);
    for (int at = 0; at < count; ++at)
        FD_SET(sockets[at], &ready);
    timeval wait = {static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000 * 1000)};
    const int selected = select(0, &ready, NULL, NULL, &wait);
    if (selected == SOCKET_ERROR)
        return static_cast<DWORD>(WSAGetLastError());
    if (selected == 0)
        return ERROR_SEM_TIMEOUT;
    for (int at = 0; at < count; ++at) {
        if (FD_ISSET(sockets[at], &ready))
            return Take(at, arrival);
    }
    return ERROR_SEM_TIMEOUT;
}

DWORD DirectServer::Take(int socket, DirectArrival* arrival)
{
    DirectReply& reply = arrival->reply;
    reply.sourceLength = sizeof reply.source;
    const int size = recvfrom(sockets[socket], reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                              reinterpret_cast<SOCKADDR*>(&reply.source), &reply.sourceLength);
    if (size == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEMSGSIZE)
            return Drop(DROP_OVERSIZE);
        // An earlier receipt's port was closed (an ICMP message): nothing arrived.
        if (error == WSAECONNRESET)
            return ERROR_INVALID_DATA;
        return static_cast<DWORD>(error);
    }
    DirectHeader header;
    const DirectFault headerFault = ParseDirectHeader(buffer, static_cast<DWORD>(size), &header);
    if (headerFault != DIRECT_WELL_FORMED)
        return Drop(DropFor(headerFault));
    if (header.kind != DIRECT_TEXT)
        return Drop(DROP_NOT_A_TEXT);
    DirectText text;
    const DirectFault fault = ParseDirectText(buffer, static_cast<DWORD>(size), &text);
    if (fault != DIRECT_WELL_FORMED)
        return Drop(DropFor(fault));
    if (!DecodeName(text.computer, &arrival->computer) || !DecodeName(text.user, &arrival->user))
        return Drop(DROP_BAD_NAME);

    reply.id = text.id;
    reply.socket = socket;
    reply.limit = static_cast<DWORD>(size);
    reply.address = AddressText(reinterpret_cast<const SOCKADDR*>(&reply.source));
    arrival->message = text.message;
    arrival->messageSize = text.messageSize;
    arrival->repeat = repeats.IsRepeat(text.id, reply.address, GetTickCount64());
    Count(&counts.texts);
    if (arrival->repeat)
        Count(&counts.repeats);
    return ERROR_SUCCESS;
}

DWORD DirectServer::Drop(DirectDrop why)
{
    Count(&counts.dropped[why]);
    return ERROR_INVALID_DATA;
}

void DirectServer::Answer(const DirectReply& reply, ReceiptStatus status)
{
    const SOCKADDR* source = reinterpret_cast<const SOCKADDR*>(&reply.source);
    if (!IsAnswerable(source)) {
        Count(&counts.unanswerable);
        return;
    }
    if (!limiter.Allow(reply.address, GetTickCount64())) {
        Count(&counts.overRate);
        return;
    }
    BYTE receipt[MAX_RECEIPT_SIZE];
    const DWORD limit = reply.limit < MAX_RECEIPT_SIZE ? reply.limit : MAX_RECEIPT_SIZE;
    const DWORD size = BuildDirectReceipt(reply.id, status, computer.c_str(), receipt, limit);
    if (size == 0 || reply.socket < 0 || reply.socket >= count
        || sendto(sockets[reply.socket], reinterpret_cast<const char*>(receipt), static_cast<int>(size), 0, source,
                  reply.sourceLength) == SOCKET_ERROR) {
        Count(&counts.sendFailures);
        return;
    }
    Count(&counts.receipts);
}

DirectCounts DirectServer::Counts() const
{
    DirectCounts read = {};
    for (int kind = 0; kind < DROP_KINDS; ++kind)
        read.dropped[kind] = Read(counts.dropped[kind]);
    read.texts = Read(counts.texts);
    read.repeats = Read(counts.repeats);
    read.receipts = Read(counts.receipts);
    read.overRate = Read(counts.overRate);
    read.unanswerable = Read(counts.unanswerable);
    read.sendFailures = Read(counts.sendFailures);
    return read;
}
