/*
 * Runs the receiver's UDP side. Open starts Winsock and binds one dual-stack socket, per-family
 * sockets or one given address, each reporting the address a datagram was sent to; it then looks
 * up WSARecvMsg. Receive sends held answers that are due and waits on select no longer than the
 * next one. Take then reads one datagram and routes it by version to a text path, to probe
 * answering, or to Drop, which counts the reason. The arrival's reply later goes back through
 * Answer, which sends a rate-limited receipt from the address the text came to.
 */
#include "direct_server.h"

#include "computer_name.h"
#include "pins.h"
#include "socket_address.h"
#include "utf8.h"

namespace {

const WORD WINSOCK_VERSION_NEEDED = MAKEWORD(2, 2);
// Where every version's header has its kind.
const DWORD KIND_OFFSET = 5;
// A port's decimal text needs at most five digits and the terminator: 65535 takes six of the
// eight.
const int PORT_TEXT_CAPACITY = 8;
const int RECEIVE_BUFFER_BYTES = 256 * 1024;
// Room for the destination of a datagram as each family reports it.
const size_t DESTINATION_BYTES = WSA_CMSG_SPACE(sizeof(IN_PKTINFO)) + WSA_CMSG_SPACE(sizeof(IN6_PKTINFO));

// Callers pass only faults other than DIRECT_WELL_FORMED. That value and DIRECT_UNKNOWN_KIND both
// fall through to DROP_UNKNOWN_KIND.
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

// Bad signatures and texts that could not be opened share DROP_TAMPERED. Any value not listed ends
// as DROP_UNKNOWN_KIND.
DirectDrop DropForSigned(V2Fault fault)
{
    switch (fault) {
    case V2_NOT_OURS:
        return DROP_NOT_OURS;
    case V2_OTHER_VERSION:
        return DROP_OTHER_VERSION;
    case V2_TRUNCATED:
        return DROP_TRUNCATED;
    case V2_OVERSIZE:
        return DROP_OVERSIZE;
    case V2_BAD_SIGNATURE:
    case V2_UNOPENED:
        return DROP_TAMPERED;
    case V2_STALE:
        return DROP_STALE;
    case V2_ACCEPTED:
        // Accepted, but its names are not UTF-8.
        return DROP_BAD_NAME;
    case V2_UNKNOWN_KIND:
        break;
    }
    return DROP_UNKNOWN_KIND;
}

bool DecodeName(const DeclaredName& name, std::wstring* text)
{
    // A name that is not strict UTF-8 fails here, and every caller then drops the whole datagram
    // as DROP_BAD_NAME.
    return DecodeStrictUtf8(reinterpret_cast<const BYTE*>(name.bytes), name.length, text);
}

LONG Read(const LONG& counter)
{
    // Exchanging 0 for 0 never changes the counter but returns its current value as one
    // interlocked read. The const_cast only meets the API's non-const parameter.
    return InterlockedCompareExchange(const_cast<LONG*>(&counter), 0, 0);
}

// Each datagram comes with the address it was sent to: what came to many is told apart.
DWORD AskForDestinations(SOCKET made, int family, bool dualStack)
{
    // One DWORD holding 1 turns on either option.
    const DWORD on = 1;
    const char* value = reinterpret_cast<const char*>(&on);
    if (family == AF_INET6 && setsockopt(made, IPPROTO_IPV6, IPV6_PKTINFO, value, sizeof on) != 0)
        return static_cast<DWORD>(WSAGetLastError());
    // A plain IPv4 socket needs IP_PKTINFO, and so does a dual-stack one for the IPv4 datagrams it
    // carries.
    if ((family == AF_INET || dualStack) && setsockopt(made, IPPROTO_IP, IP_PKTINFO, value, sizeof on) != 0)
        return static_cast<DWORD>(WSAGetLastError());
    return ERROR_SUCCESS;
}

// The address a datagram came to, from what WSARecvMsg gave with it; an
// IPv4 one is taken over the IPv6 form a dual-stack socket reports too.
bool ReadDestination(WSAMSG* message, SOCKADDR_STORAGE* destination)
{
    // An IPv6 destination is remembered but the scan goes on, since a later IP_PKTINFO header
    // still replaces it and returns at once.
    bool found = false;
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(message); header; header = WSA_CMSG_NXTHDR(message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            SOCKADDR_IN ipv4 = {};
            ipv4.sin_family = AF_INET;
            ipv4.sin_addr = reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(header))->ipi_addr;
            // Only the family and address are filled; the port stays 0.
            CopyMemory(destination, &ipv4, sizeof ipv4);
            return true;
        }
        if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
            SOCKADDR_IN6 ipv6 = {};
            ipv6.sin6_family = AF_INET6;
            ipv6.sin6_addr = reinterpret_cast<const IN6_PKTINFO*>(WSA_CMSG_DATA(header))->ipi6_addr;
            CopyMemory(destination, &ipv6, sizeof ipv6);
            found = true;
        }
    }
    return found;
}

// The control data that makes a datagram leave from `from`.
ULONG PutSource(const SOCKADDR_STORAGE& from, char* control, ULONG capacity)
{
    // The WSAMSG only lets WSA_CMSG_FIRSTHDR place the single header at the start of `control`;
    // nothing is sent with it.
    WSAMSG message = {};
    message.Control.buf = control;
    message.Control.len = capacity;
    WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
    // Zeroed first so that padding and any unused tail carry no stale bytes.
    ZeroMemory(control, capacity);
    if (from.ss_family == AF_INET) {
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
        reinterpret_cast<IN_PKTINFO*>(WSA_CMSG_DATA(header))->ipi_addr =
            reinterpret_cast<const SOCKADDR_IN*>(&from)->sin_addr;
        // The length returned covers this one header and its padding, not the whole capacity, and
        // becomes Control.len.
        return WSA_CMSG_SPACE(sizeof(IN_PKTINFO));
    }
    // Any family but AF_INET is written as IPv6. Send calls this only when the family is not
    // AF_UNSPEC.
    header->cmsg_level = IPPROTO_IPV6;
    header->cmsg_type = IPV6_PKTINFO;
    header->cmsg_len = WSA_CMSG_LEN(sizeof(IN6_PKTINFO));
    reinterpret_cast<IN6_PKTINFO*>(WSA_CMSG_DATA(header))->ipi6_addr =
        reinterpret_cast<const SOCKADDR_IN6*>(&from)->sin6_addr;
    return WSA_CMSG_SPACE(sizeof(IN6_PKTINFO));
}

} // namespace

// Only the first MALFORMED_DROPS kinds of DirectDrop are summed, so the malformed kinds must come
// first in that order.
LONG MalformedCount(const DirectCounts& counts)
{
    LONG total = 0;
    for (int kind = 0; kind < MALFORMED_DROPS; ++kind)
        total += counts.dropped[kind];
    return total;
}

// Nothing touches Winsock here: with count 0 and started false, Close does no work until Open
// succeeds.
DirectServer::DirectServer()
    : started(false), count(0), answerProbes(false), requireSigned(false), signer(), receiveMessage(NULL),
      receiptLimiter(RECEIPTS_OVERALL, RECEIPTS_PER_SOURCE, MAX_FOLLOWED_SOURCES, RECEIPTS_KEPT_FOR_PINNED),
      answerLimiter(ANSWERS_OVERALL, ANSWERS_PER_SOURCE), counts()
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
    // Closing first means a second Open drops every earlier socket and held answer, and pairs the
    // earlier WSAStartup with its WSACleanup.
    Close();
    WSADATA data;
    const int startup = WSAStartup(WINSOCK_VERSION_NEEDED, &data);
    if (startup != 0)
        return static_cast<DWORD>(startup);
    // Set right after WSAStartup succeeds, so that the Close on any later failure calls WSACleanup
    // exactly once.
    started = true;
    computer = EncodeUtf8(computerName);
    signer.computer = computer;
    answerProbes = policy.answerProbes;
    requireSigned = policy.requireSigned;
    // An empty listen address means every local address on the port.
    DWORD error = policy.listenAddress[0] ? OpenOneAddress(policy.listenAddress, policy.port)
                                          : OpenEveryAddress(policy.port);
    // WSARecvMsg is looked up only once a socket is bound, since it is fetched through sockets[0].
    if (error == ERROR_SUCCESS)
        error = FindReceiveMessage();
    if (error != ERROR_SUCCESS)
        Close();
    return error;
}

DWORD DirectServer::OpenAsPolicySays(DeliveryPolicy* policy, bool mayAnswerProbes)
{
    // The policy is read into the caller's record and narrowed there: probes are answered only
    // when both the policy and the caller allow it.
    ReadDeliveryPolicy(policy);
    policy->answerProbes = policy->answerProbes && mayAnswerProbes;
    // Mailslots only: no socket is opened here, and ERROR_SUCCESS is returned.
    if (policy->mode == DELIVER_MAILSLOTS_ONLY)
        return ERROR_SUCCESS;
    std::wstring name;
    // A name that cannot be read is no error here; the server then opens with an empty computer
    // name.
    ThisComputerName(&name);
    return Open(*policy, name);
}

void DirectServer::Identify(const KeyPair* keys, const std::wstring& user, const std::wstring& pinsFolder)
{
    signer.keys = keys;
    signer.user = EncodeUtf8(user);
    signer.pinsFolder = pinsFolder;
}

DWORD DirectServer::IdentifyAsThisUser(const KeyPair* keys)
{
    std::wstring user;
    wchar_t folder[MAX_TRUST_PATH];
    // Identify runs only when both the user name and the folder were found. Otherwise the signer
    // keeps what it had, and the first error is returned.
    DWORD error = ThisUserName(&user);
    if (error == ERROR_SUCCESS)
        error = ScrivletUserFolder(folder);
    if (error == ERROR_SUCCESS)
        Identify(keys, user, folder);
    return error;
}

void DirectServer::Close()
{
    for (int at = 0; at < count; ++at) {
        closesocket(sockets[at]);
        sockets[at] = INVALID_SOCKET;
    }
    count = 0;
    // Held answers name their socket by index, which means nothing once the sockets are gone, so
    // they are discarded with them.
    held.Clear();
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
        // Failing to clear IPV6_V6ONLY ends a dual-stack attempt. For an IPv6-only socket the
        // result is not checked, and binding goes on.
        if (setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only), sizeof v6Only) != 0
            && dualStack) {
            const DWORD error = static_cast<DWORD>(WSAGetLastError());
            closesocket(made);
            return error;
        }
    }
    DWORD error = AskForDestinations(made, family, dualStack);
    // Destinations are asked for before bind. A failure of either closes the new socket before its
    // error is returned.
    if (error == ERROR_SUCCESS && bind(made, address, length) != 0)
        error = static_cast<DWORD>(WSAGetLastError());
    if (error != ERROR_SUCCESS) {
        closesocket(made);
        return error;
    }
    // Only a fully set-up socket is stored; Open binds at most two per call.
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
    // Address in use and access denied are returned at once. Any other failure, such as a system
    // without IPv6 or dual stack, falls back to an IPv4 socket.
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
    // The port as decimal text, the form GetAddrInfoW takes for the service.
    wsprintfW(service, L"%u", static_cast<unsigned>(port));
    ADDRINFOW hints = {};
    // AI_NUMERICHOST accepts only a literal address, so no name is looked up. Only the first
    // result is bound.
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

// WSARecvMsg is reached through its socket's provider only.
DWORD DirectServer::FindReceiveMessage()
{
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    // The pointer fetched on sockets[0] is used for every socket in ReceiveOne.
    if (WSAIoctl(sockets[0], SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receiveMessage,
                 sizeof receiveMessage, &bytes, NULL, NULL)
        != 0)
        return static_cast<DWORD>(WSAGetLastError());
    return ERROR_SUCCESS;
}

DWORD DirectServer::Receive(DWORD timeoutMs, DirectArrival* arrival)
{
    // Without any bound socket the call fails at once instead of waiting.
    if (count == 0)
        return static_cast<DWORD>(WSAENOTSOCK);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        SendHeldAnswers();
        const ULONGLONG now = GetTickCount64();
        // The time left of timeoutMs: with 1000 ms given and 300 gone, 700; once past it, 0.
        const DWORD left = now - start < timeoutMs ? static_cast<DWORD>(timeoutMs - (now - start)) : 0;
        // The wait is cut to when the next held answer is due: with 700 left and one due in 120
        // ms, the wait is 120.
        const DWORD wait = held.WaitBefore(now, left);
        DWORD error = ERROR_SUCCESS;
        const int ready = WaitReadable(wait, &error);
        if (ready >= 0)
            return Take(ready, arrival);
        // A timeout cut short for a held answer loops to send it. A full timeout returns
        // ERROR_SEM_TIMEOUT, and a Winsock error returns that error.
        if (error != ERROR_SEM_TIMEOUT || wait >= left)
            return error;
    }
}

// The index of a socket with a datagram waiting, after at most `waitMs`;
// -1 with ERROR_SEM_TIMEOUT or a Winsock error in `*error`.
int DirectServer::WaitReadable(DWORD waitMs, DWORD* error)
{
    fd_set ready;
    FD_ZERO(&ready);
    for (int at = 0; at < count; ++at)
        FD_SET(sockets[at], &ready);
    // The wait split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    timeval wait = {static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000 * 1000)};
    // Winsock ignores select's first argument. A result of 0 ready sockets means the wait ran out.
    const int selected = select(0, &ready, NULL, NULL, &wait);
    *error = selected == SOCKET_ERROR ? static_cast<DWORD>(WSAGetLastError()) : ERROR_SEM_TIMEOUT;
    // When several sockets are ready, the lowest index is taken; the others stay readable for the
    // next call.
    for (int at = 0; selected > 0 && at < count; ++at) {
        if (FD_ISSET(sockets[at], &ready))
            return at;
    }
    return -1;
}

// Reads one datagram into the buffer with where it came from and where it
// was sent to. A datagram whose destination is not reported counts as sent
// to many: it gets no receipt.
DWORD DirectServer::ReceiveOne(int socket, DirectReply* reply, DWORD* size)
{
    char control[DESTINATION_BYTES];
    // The member buffer receives the datagram, so whatever the previous call read there is
    // overwritten.
    WSABUF data = {sizeof buffer, reinterpret_cast<char*>(buffer)};
    WSAMSG message = {};
    message.name = reinterpret_cast<SOCKADDR*>(&reply->source);
    message.namelen = sizeof reply->source;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    message.Control.len = sizeof control;
    if (receiveMessage(sockets[socket], &message, size, NULL, NULL) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // A datagram larger than the buffer counts as oversize, whether the error or the MSG_TRUNC
        // flag reports it.
        if (error == WSAEMSGSIZE)
            return Drop(DROP_OVERSIZE);
        // An earlier receipt's port was closed (an ICMP message): nothing arrived.
        if (error == WSAECONNRESET)
            return ERROR_INVALID_DATA;
        return static_cast<DWORD>(error);
    }
    if (message.dwFlags & MSG_TRUNC)
        return Drop(DROP_OVERSIZE);
    reply->sourceLength = message.namelen;
    // Reset so that an unreported destination stays AF_UNSPEC, which Send takes as no source to
    // set.
    reply->destination = SOCKADDR_STORAGE();
    const bool known = ReadDestination(&message, &reply->destination);
    // The datagram counts as sent to many when its destination is unknown, when the system flags a
    // broadcast or multicast, or when `broadcasts` says so for that address.
    reply->toMany = !known || (message.dwFlags & (MSG_BCAST | MSG_MCAST)) != 0
                    || broadcasts.IsForMany(reinterpret_cast<const SOCKADDR*>(&reply->destination), GetTickCount64());
    return ERROR_SUCCESS;
}

DWORD DirectServer::Take(int socket, DirectArrival* arrival)
{
    DWORD size = 0;
    const DWORD received = ReceiveOne(socket, &arrival->reply, &size);
    if (received != ERROR_SUCCESS)
        return received;
    // Version 2 handling needs the keys set by Identify; without them, every datagram goes through
    // the version 1 parser.
    if (signer.keys && DirectVersionOf(buffer, size) == DIRECT_VERSION_2)
        return TakeVersion2(socket, size, arrival);
    return TakeVersion1(socket, size, arrival);
}

DWORD DirectServer::TakeVersion1(int socket, DWORD size, DirectArrival* arrival)
{
    DirectHeader header;
    const DirectFault headerFault = ParseDirectHeader(buffer, size, &header);
    if (headerFault != DIRECT_WELL_FORMED)
        return Drop(DropFor(headerFault));
    // Without answerProbes, a probe falls through to DROP_NOT_A_TEXT below.
    if (header.kind == DIRECT_PROBE && answerProbes)
        return AnswerProbe(socket, size, arrival->reply);
    if (header.kind != DIRECT_TEXT)
        return Drop(DROP_NOT_A_TEXT);
    DirectText text;
    const DirectFault fault = ParseDirectText(buffer, size, &text);
    if (fault != DIRECT_WELL_FORMED)
        return Drop(DropFor(fault));
    if (!DecodeName(text.computer, &arrival->computer) || !DecodeName(text.user, &arrival->user))
        return Drop(DROP_BAD_NAME);
    // Names are checked first, so a text with bad names counts as DROP_BAD_NAME even where
    // unsigned texts are refused.
    if (requireSigned)
        return Drop(DROP_UNSIGNED);

    arrival->reply.id = text.id;
    arrival->reply.version = DIRECT_VERSION;
    // A version 1 text can never be pinned, and its sender always counts as new.
    arrival->reply.pinned = false;
    arrival->message = text.message;
    arrival->messageSize = text.messageSize;
    arrival->text = NULL;
    arrival->textSize = 0;
    arrival->isSigned = false;
    arrival->verdict = PIN_NEW_SENDER;
    // Repeats of an unsigned text are recognised by its id together with the sender's declared
    // names.
    arrival->known = DuplicateKeyOf(text.id, arrival->computer, arrival->user);
    Arrived(socket, size, arrival);
    return ERROR_SUCCESS;
}

DWORD DirectServer::TakeVersion2(int socket, DWORD size, DirectArrival* arrival)
{
    // The kind byte at KIND_OFFSET can be read only once the whole header is there.
    if (size < DIRECT_HEADER_SIZE)
        return Drop(DROP_TRUNCATED);
    const BYTE kind = buffer[KIND_OFFSET];
    // As in version 1, a probe is answered only when answerProbes is set; otherwise it is dropped
    // as not a text.
    if (kind == DIRECT_PROBE && answerProbes)
        return AnswerSigned(socket, size, arrival->reply);
    // Kinds this program knows that carry no text count as DROP_NOT_A_TEXT; any other byte counts
    // as DROP_UNKNOWN_KIND.
    if (kind != DIRECT_TEXT && kind != V2_SEALED_TEXT)
        return Drop(kind == DIRECT_PROBE || kind == DIRECT_RECEIPT || kind == DIRECT_ANSWER ? DROP_NOT_A_TEXT
                                                                                              : DROP_UNKNOWN_KIND);
    return TakeSigned(socket, size, arrival);
}

// Verified and opened before anything else is looked at: its names, its
// pin and whether it is a repeat.
DWORD DirectServer::TakeSigned(int socket, DWORD size, DirectArrival* arrival)
{
    const DWORD taken = TakeSignedText(buffer, size, signer, SecondsSince1970(), FileTimeNow(), &opened);
    // ERROR_INVALID_DATA means the datagram itself was rejected, with the reason in opened.fault.
    if (taken == ERROR_INVALID_DATA)
        return Drop(DropForSigned(opened.fault));
    // The pins could not be read or written: the text is kept as from a new sender.
    if (taken != ERROR_SUCCESS)
        opened.pin.verdict = PIN_NEW_SENDER;
    const V2Text& text = opened.text;
    arrival->reply.id = text.id;
    arrival->reply.version = DIRECT_VERSION_2;
    // The receipt carries a hash of exactly the bytes received. It is taken now, before the next
    // call reuses the buffer.
    HashBytes(buffer, size, arrival->reply.receivedHash);
    // Only a verified pin sets reply.pinned, which Answer hands to the receipt limiter.
    arrival->reply.pinned = opened.pin.verdict == PIN_VERIFIED;
    arrival->computer = opened.computer;
    arrival->user = opened.user;
    arrival->message = NULL;
    arrival->messageSize = 0;
    arrival->text = text.text;
    arrival->textSize = text.textLength;
    arrival->isSigned = true;
    arrival->senderKey = text.sender;
    arrival->verdict = opened.pin.verdict;
    // A signed text's repeats are recognised by its id together with the sender's key, not by the
    // names it declares.
    arrival->known = DuplicateKeyOf(text.id, text.sender);
    Arrived(socket, size, arrival);
    return ERROR_SUCCESS;
}

void DirectServer::Arrived(int socket, DWORD size, DirectArrival* arrival)
{
    DirectReply& reply = arrival->reply;
    reply.socket = socket;
    // reply.limit keeps any receipt no larger than this datagram; BuildReceipt applies it.
    reply.limit = size;
    reply.address = AddressText(reinterpret_cast<const SOCKADDR*>(&reply.source));
    // The repeat check uses the duplicate key and the current tick count.
    arrival->repeat = repeats.IsRepeat(arrival->known, GetTickCount64());
    Count(&counts.texts);
    if (arrival->repeat)
        Count(&counts.repeats);
}

// An answer is a fact about this receiver, with nothing to keep first: it
// goes out at once, or, to a probe that came to many, within
// ANSWER_SPREAD_MS.
DWORD DirectServer::AnswerProbe(int socket, DWORD size, const DirectReply& probe)
{
    DirectProbe parsed;
    const DirectFault fault = ParseDirectProbe(buffer, size, &parsed);
    if (fault != DIRECT_WELL_FORMED)
        return Drop(DropFor(fault));
    std::wstring asking;
    if (!DecodeName(parsed.computer, &asking))
        return Drop(DROP_BAD_NAME);
    HeldAnswer answer;
    answer.socket = socket;
    // The answer echoes the probe's id and names this computer in UTF-8.
    answer.size = BuildDirectAnswer(parsed.id, computer.c_str(), answer.bytes, sizeof answer.bytes);
    SendAnswer(&answer, probe);
    // ERROR_NO_DATA rather than success: the datagram was handled, but no DirectArrival was
    // filled.
    return ERROR_NO_DATA;
}

DWORD DirectServer::AnswerSigned(int socket, DWORD size, const DirectReply& probe)
{
    V2Probe parsed;
    const V2Fault fault = DecodeV2Probe(buffer, size, &parsed);
    if (fault != V2_ACCEPTED)
        return Drop(DropForSigned(fault));
    HeldAnswer answer;
    answer.size = AnswerSignedProbe(buffer, size, signer, answer.bytes, sizeof answer.bytes);
    // A size of 0 means no answer could be built; it is counted as DROP_BAD_NAME.
    if (answer.size == 0)
        return Drop(DROP_BAD_NAME);
    answer.socket = socket;
    SendAnswer(&answer, probe);
    return ERROR_NO_DATA;
}

// Either version's answer, built: at once, or, to a probe that came to many,
// within ANSWER_SPREAD_MS.
void DirectServer::SendAnswer(HeldAnswer* answer, const DirectReply& probe)
{
    const SOCKADDR* target = reinterpret_cast<const SOCKADDR*>(&probe.source);
    // The rate limit is charged before an answer is held, so held answers count against the budget
    // too.
    if (!MayAnswer(&answerLimiter, target))
        return;
    answer->target = probe.source;
    answer->targetLength = probe.sourceLength;
    // A held answer keeps no source address, so it later leaves from whichever address the system
    // chooses.
    if (probe.toMany) {
        // When the queue is full the answer is dropped and counted as over the rate.
        if (!held.Hold(*answer, GetTickCount64()))
            Count(&counts.overRate);
    } else if (Send(answer->socket, target, probe.sourceLength, &probe.destination, answer->bytes, answer->size)) {
        Count(&counts.answers);
    }
}

void DirectServer::SendHeldAnswers()
{
    HeldAnswer answer;
    // The clock is read again on each pass, so answers that fall due while others are sent go out
    // too.
    while (held.TakeDue(GetTickCount64(), &answer))
        if (Send(answer.socket, reinterpret_cast<const SOCKADDR*>(&answer.target), answer.targetLength, NULL,
                 answer.bytes, answer.size))
            Count(&counts.answers);
}

// Receipts and answers alike: never to a source that cannot be answered,
// never beyond the rate limits; when they may go, they are counted.
bool DirectServer::MayAnswer(RateLimiter* limiter, const SOCKADDR* target, bool first)
{
    // Checking this first means an unanswerable source never uses up budget in the limiter.
    if (!IsAnswerable(target)) {
        Count(&counts.unanswerable);
        return false;
    }
    if (!limiter->Allow(SourceBudgetKey(target), GetTickCount64(), first)) {
        Count(&counts.overRate);
        return false;
    }
    return true;
}

// From `from`, the address the answered datagram came to, where it is known:
// a sender takes a receipt only from the address it sent to, and a computer
// with several addresses would otherwise answer from another.
bool DirectServer::Send(int socket, const SOCKADDR* target, int targetLength, const SOCKADDR_STORAGE* from,
                        const BYTE* bytes, DWORD size)
{
    // The socket index is checked against count, since it comes from a reply or a held answer
    // recorded earlier.
    if (size == 0 || socket < 0 || socket >= count) {
        Count(&counts.sendFailures);
        return false;
    }
    WSABUF data = {size, reinterpret_cast<char*>(const_cast<BYTE*>(bytes))};
    char control[DESTINATION_BYTES];
    WSAMSG message = {};
    message.name = const_cast<SOCKADDR*>(target);
    message.namelen = targetLength;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    DWORD sent = 0;
    // AF_UNSPEC marks a destination that ReceiveOne could not read.
    if (from && from->ss_family != AF_UNSPEC) {
        message.Control.buf = control;
        message.Control.len = PutSource(*from, control, sizeof control);
        if (WSASendMsg(sockets[socket], &message, 0, &sent, NULL, NULL) == 0)
            return true;
    }
    // Without a known source, or where the system takes none, it leaves as the system chooses.
    if (sendto(sockets[socket], data.buf, static_cast<int>(size), 0, target, targetLength) == SOCKET_ERROR) {
        Count(&counts.sendFailures);
        return false;
    }
    return true;
}

DWORD DirectServer::Drop(DirectDrop why)
{
    // `why` indexes dropped directly, so it must be below DROP_KINDS. Every drop returns
    // ERROR_INVALID_DATA.
    Count(&counts.dropped[why]);
    return ERROR_INVALID_DATA;
}

void DirectServer::Answer(const DirectReply& reply, ReceiptStatus status)
{
    // A text sent to many gets no receipt at all, only a count.
    if (reply.toMany) {
        Count(&counts.toMany);
        return;
    }
    const SOCKADDR* target = reinterpret_cast<const SOCKADDR*>(&reply.source);
    BYTE receipt[MAX_V2_RECEIPT_SIZE];
    const DWORD size = BuildReceipt(reply, status, receipt);
    // Not even an empty name fits in a receipt no larger than its text: nobody awaits it.
    if (size == 0)
        return;
    // reply.pinned is passed as `first`, so the receipt limiter treats pinned senders by that
    // flag.
    if (!MayAnswer(&receiptLimiter, target, reply.pinned))
        return;
    if (Send(reply.socket, target, reply.sourceLength, &reply.destination, receipt, size))
        Count(&counts.receipts);
}

// Never larger than the text it answers.
DWORD DirectServer::BuildReceipt(const DirectReply& reply, ReceiptStatus status,
                                 BYTE (&receipt)[MAX_V2_RECEIPT_SIZE])
{
    if (reply.version == DIRECT_VERSION_2) {
        // Without keys no version 2 receipt can be signed, so 0 is returned and Answer sends
        // nothing.
        if (!signer.keys)
            return 0;
        // The limit is the smaller of the text's size and the largest receipt: for a 90-byte text
        // and a larger maximum, 90.
        const DWORD limit = reply.limit < MAX_V2_RECEIPT_SIZE ? reply.limit : MAX_V2_RECEIPT_SIZE;
        return BuildV2ReceiptOfHash(reply.id, reply.receivedHash, *signer.keys, status, computer.c_str(), receipt,
                                    limit);
    }
    const DWORD limit = reply.limit < MAX_RECEIPT_SIZE ? reply.limit : MAX_RECEIPT_SIZE;
    return BuildDirectReceipt(reply.id, status, computer.c_str(), receipt, limit);
}

DirectCounts DirectServer::Counts() const
{
    DirectCounts read = {};
    // Each counter is read on its own, so the copy may mix values from slightly different moments.
    for (int kind = 0; kind < DROP_KINDS; ++kind)
        read.dropped[kind] = Read(counts.dropped[kind]);
    read.texts = Read(counts.texts);
    read.repeats = Read(counts.repeats);
    read.receipts = Read(counts.receipts);
    read.answers = Read(counts.answers);
    read.overRate = Read(counts.overRate);
    read.unanswerable = Read(counts.unanswerable);
    read.toMany = Read(counts.toMany);
    read.sendFailures = Read(counts.sendFailures);
    return read;
}
