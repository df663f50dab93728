#include <winsock2.h>
#include <ws2tcpip.h>

#include "direct_sender.h"

#include "bounded_copy.h"
#include "direct_datagram_v2.h"
#include "heap_buffer.h"
#include "identity.h"
#include "local_interfaces.h"
#include "pins.h"
#include "wire_clock.h"

namespace {

const WCHAR WINSOCK_MODULE[] = L"ws2_32.dll";
const WCHAR RANDOM_MODULE[] = L"bcrypt.dll";
const WORD WINSOCK_VERSION_2_2 = MAKEWORD(2, 2);
const ULONG USE_SYSTEM_RANDOM = 0x00000002;   // BCRYPT_USE_SYSTEM_PREFERRED_RNG

// How long each try of one address waits for its receipt.
const DWORD RECEIPT_WAITS_MS[] = {250, 500, 1000, 1000};
// How long each probe of one address waits for its inbox's signed answer: an
// inbox answers a probe sent to it alone at once, so this is the time an
// inbox that knows only version 1 costs each text.
const DWORD KEY_PROBE_WAITS_MS[] = {250, 500};

// A user name's UTF-16 units (UNLEN) with the terminator; a declared name is
// converted from at most one unit more than it can hold, so that a character
// cut in two is always past the cut (each unit takes at least one byte).
const DWORD MAX_USER_NAME = 257;
const DWORD NAME_UNITS_CONVERTED = MAX_DECLARED_NAME + 1;
const DWORD MAX_NAME_UTF8 = NAME_UNITS_CONVERTED * 3 + 1;

// The receive buffer of a probe's sockets, in bytes.
const int ANSWERS_RECEIVE_BUFFER = 256 * 1024;

// The IPv6 all-nodes group, link-local scope: ff02::1.
const BYTE ALL_NODES[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

typedef LONG(WINAPI* GenRandomProc)(void*, PUCHAR, ULONG, ULONG);

// Winsock's functions, found in ws2_32.dll while a send runs.
struct Winsock {
    HMODULE module;
    int(WSAAPI* startup)(WORD, LPWSADATA);
    int(WSAAPI* cleanup)();
    int(WSAAPI* lastError)();
    SOCKET(WSAAPI* open)(int, int, int);
    int(WSAAPI* close)(SOCKET);
    int(WSAAPI* setOption)(SOCKET, int, int, const char*, int);
    int(WSAAPI* sendTo)(SOCKET, const char*, int, int, const sockaddr*, int);
    int(WSAAPI* receiveFrom)(SOCKET, char*, int, int, sockaddr*, int*);
    int(WSAAPI* select)(int, fd_set*, fd_set*, fd_set*, const timeval*);
    INT(WSAAPI* getAddrInfo)(PCWSTR, PCWSTR, const ADDRINFOW*, PADDRINFOW*);
    VOID(WSAAPI* freeAddrInfo)(PADDRINFOW);
};

// A datagram ready to go, with what its receipt must carry: the id, and in
// version 2 the receiver's key and the hash of these bytes.
struct Outgoing {
    BYTE bytes[MAX_V2_DATAGRAM];
    DWORD size;
    BYTE version;
    SignedTextSent sent;
};

// Who signs: this user's identity and the folder of the pins.
struct Signer {
    Identity identity;
    wchar_t folder[MAX_TRUST_PATH];
    DWORD error;    // no identity could be had: texts go as version 1
};

template <class Function>
bool Find(HMODULE module, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *function != NULL;
}

bool FindWinsockFunctions(Winsock* ws)
{
    const HMODULE m = ws->module;
    return Find(m, "WSAStartup", &ws->startup) && Find(m, "WSACleanup", &ws->cleanup)
           && Find(m, "WSAGetLastError", &ws->lastError) && Find(m, "socket", &ws->open)
           && Find(m, "closesocket", &ws->close) && Find(m, "setsockopt", &ws->setOption)
           && Find(m, "sendto", &ws->sendTo) && Find(m, "recvfrom", &ws->receiveFrom)
           && Find(m, "select", &ws->select) && Find(m, "GetAddrInfoW", &ws->getAddrInfo)
           && Find(m, "FreeAddrInfoW", &ws->freeAddrInfo);
}

DWORD LoadWinsock(Winsock* ws)
{
    ws->module = LoadLibraryW(WINSOCK_MODULE);
    if (!ws->module)
        return GetLastError();
    DWORD error = ERROR_PROC_NOT_FOUND;
    if (FindWinsockFunctions(ws)) {
        WSADATA data;
        error = static_cast<DWORD>(ws->startup(WINSOCK_VERSION_2_2, &data));
        if (error == ERROR_SUCCESS)
            return ERROR_SUCCESS;
    }
    FreeLibrary(ws->module);
    return error;
}

DWORD LoadRandomGenerator(GenRandomProc* generate)
{
    const HMODULE module = LoadLibraryW(RANDOM_MODULE);
    if (!module)
        return GetLastError();
    if (Find(module, "BCryptGenRandom", generate))
        return ERROR_SUCCESS;
    FreeLibrary(module);
    return ERROR_PROC_NOT_FOUND;
}

// What a direct send needs from the system, loaded by the first one and kept
// for the life of the process: loading Winsock anew for every text would cost
// more than sending it. Until then the module's load costs nothing of it.
struct SendingFunctions {
    Winsock ws;
    GenRandomProc generateRandom;
    DWORD error;
};

SendingFunctions g_sending;
INIT_ONCE g_sendingLoaded = INIT_ONCE_STATIC_INIT;

// A failure is not kept: the next send tries again.
BOOL CALLBACK LoadSendingFunctions(PINIT_ONCE, PVOID, PVOID*)
{
    g_sending.error = LoadWinsock(&g_sending.ws);
    if (g_sending.error == ERROR_SUCCESS) {
        g_sending.error = LoadRandomGenerator(&g_sending.generateRandom);
        if (g_sending.error != ERROR_SUCCESS) {
            g_sending.ws.cleanup();
            FreeLibrary(g_sending.ws.module);
        }
    }
    return g_sending.error == ERROR_SUCCESS;
}

// The loaded functions, or NULL with the reason in `*error`.
const SendingFunctions* SendingFunctionsLoaded(DWORD* error)
{
    if (InitOnceExecuteOnce(&g_sendingLoaded, LoadSendingFunctions, NULL, NULL))
        return &g_sending;
    *error = g_sending.error;
    return NULL;
}

// 8 bytes from the system's random generator.
DWORD NewMessageId(const SendingFunctions& system, MessageId* id)
{
    return system.generateRandom(NULL, id->bytes, DIRECT_ID_SIZE, USE_SYSTEM_RANDOM) >= 0 ? ERROR_SUCCESS
                                                                                          : ERROR_GEN_FAILURE;
}

// `name` in UTF-8, cut to a declared name's length at a whole character.
void DeclaredNameOf(const WCHAR* name, char (&utf8)[MAX_NAME_UTF8])
{
    int units = lstrlenW(name);
    if (units > static_cast<int>(NAME_UNITS_CONVERTED))
        units = NAME_UNITS_CONVERTED;
    const int bytes = units ? WideCharToMultiByte(CP_UTF8, 0, name, units, utf8, MAX_NAME_UTF8 - 1, NULL, NULL) : 0;
    utf8[FittingLength(utf8, bytes > 0 ? bytes : 0, MAX_DECLARED_NAME)] = '\0';
}

// This computer's name: the one colleagues type to send here.
void ThisComputerDeclared(char (&computer)[MAX_NAME_UTF8])
{
    WCHAR name[MAX_USER_NAME];
    DWORD length = MAX_USER_NAME;
    if (!GetComputerNameW(name, &length))
        name[0] = L'\0';
    DeclaredNameOf(name, computer);
}

// This computer's name and the user's.
void SenderNames(char (&computer)[MAX_NAME_UTF8], char (&user)[MAX_NAME_UTF8])
{
    ThisComputerDeclared(computer);
    WCHAR name[MAX_USER_NAME];
    DWORD length = MAX_USER_NAME;
    if (!GetUserNameW(name, &length))
        name[0] = L'\0';
    DeclaredNameOf(name, user);
}

DWORD TextLength(const char* text)
{
    DWORD length = 0;
    while (length < MAX_SENT_TEXT && text[length])
        ++length;
    return length;
}

// The text datagram of version 1 for `text`, with a new message id.
DWORD BuildOutgoing(const SendingFunctions& system, const char* text, Outgoing* out)
{
    const DWORD length = TextLength(text);
    out->version = DIRECT_VERSION;
    BYTE message[MAX_TEXT_MESSAGE_SIZE];
    // The tick count field stays, as receivers of version 1 read the mailslot
    // datagram's layout, but goes as 0: no receiver uses it beyond showing
    // it, and it would tell anyone on the network how long this computer has
    // been running. The user's name stays: the inbox shows it as the sender.
    const DWORD messageSize = PutTextMessage(0, text, length, message);
    const DWORD error = NewMessageId(system, &out->sent.id);
    if (error != ERROR_SUCCESS)
        return error;
    char computer[MAX_NAME_UTF8];
    char user[MAX_NAME_UTF8];
    SenderNames(computer, user);
    out->size = BuildDirectText(out->sent.id, computer, user, message, messageSize, out->bytes, sizeof out->bytes);
    return out->size ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// The text of version 2 for `text` with a new message id: sealed to `inbox`
// (its key and the computer name it declares), or signed in the clear when
// `inbox` is NULL or `clear`: to every computer, or as Encrypt=0 says.
DWORD BuildSignedOutgoing(const SendingFunctions& system, const Signer& signer, const char* text,
                          const InboxKey* inbox, bool clear, Outgoing* out)
{
    const DWORD error = NewMessageId(system, &out->sent.id);
    if (error != ERROR_SUCCESS)
        return error;
    char computer[MAX_NAME_UTF8];
    char user[MAX_NAME_UTF8];
    SenderNames(computer, user);
    const V2Content content = {computer, user, text, TextLength(text), SecondsSince1970()};
    const KeyPair& keys = signer.identity.keys;
    out->version = DIRECT_VERSION_2;
    if (inbox && !clear) {
        BYTE nonce[SEAL_NONCE_SIZE];
        FillRandom(nonce, SEAL_NONCE_SIZE);
        out->size = BuildV2SealedText(out->sent.id, keys, inbox->computer, inbox->key, nonce, content, out->bytes,
                                      sizeof out->bytes);
    } else {
        out->size = BuildV2Text(out->sent.id, keys, content, out->bytes, sizeof out->bytes);
    }
    if (inbox)
        out->sent.receiver = inbox->key;
    HashBytes(out->bytes, out->size, out->sent.hash);
    return out->size ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// A probe of `version` with a new message id.
DWORD BuildProbe(const SendingFunctions& system, BYTE version, Outgoing* out)
{
    const DWORD error = NewMessageId(system, &out->sent.id);
    if (error != ERROR_SUCCESS)
        return error;
    char computer[MAX_NAME_UTF8];
    ThisComputerDeclared(computer);
    out->version = version;
    out->size = version == DIRECT_VERSION_2 ? BuildV2Probe(out->sent.id, computer, out->bytes, sizeof out->bytes)
                                            : BuildDirectProbe(out->sent.id, computer, out->bytes, sizeof out->bytes);
    return out->size ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Whether `a` and `b` are the same address and port.
bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const sockaddr_in& a4 = reinterpret_cast<const sockaddr_in&>(a);
        const sockaddr_in& b4 = reinterpret_cast<const sockaddr_in&>(b);
        return a4.sin_port == b4.sin_port && a4.sin_addr.s_addr == b4.sin_addr.s_addr;
    }
    const sockaddr_in6& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    const sockaddr_in6& b6 = reinterpret_cast<const sockaddr_in6&>(b);
    if (a6.sin6_port != b6.sin6_port)
        return false;
    // Byte by byte: the module links no memcmp.
    for (size_t at = 0; at < sizeof a6.sin6_addr.s6_addr; ++at)
        if (a6.sin6_addr.s6_addr[at] != b6.sin6_addr.s6_addr[at])
            return false;
    return true;
}

// Whether a datagram is the reply awaited; `context` says which.
typedef bool (*ReplyCheck)(const BYTE* data, DWORD size, void* context);

// Waits up to `waitMs` for a reply that `isReply` takes and that comes from
// `target`, where the datagram went: anyone else can send one with the id it
// saw. Anything else that arrives meanwhile is read and ignored, and so is a
// report that the port is unreachable (WSAECONNRESET): the inbox may still be
// starting.
bool AwaitReply(const Winsock& ws, SOCKET socket, const sockaddr_storage& target, DWORD waitMs, ReplyCheck isReply,
                void* context)
{
    const DWORD start = GetTickCount();
    for (DWORD elapsed = 0; elapsed < waitMs; elapsed = GetTickCount() - start) {
        const DWORD left = waitMs - elapsed;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        const timeval timeout = {static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        const int ready = ws.select(0, &readable, NULL, NULL, &timeout);
        if (ready == SOCKET_ERROR)
            return false;
        if (ready == 0)
            continue;
        BYTE reply[MAX_V2_DATAGRAM + 1];
        sockaddr_storage source = {};
        int sourceSize = sizeof source;
        const int size = ws.receiveFrom(socket, reinterpret_cast<char*>(reply), sizeof reply, 0,
                                        reinterpret_cast<sockaddr*>(&source), &sourceSize);
        if (size > 0 && SameEndpoint(source, target) && isReply(reply, static_cast<DWORD>(size), context))
            return true;
    }
    return false;
}

// A receipt's check: the text it must answer, and where its status goes.
struct ReceiptWait {
    const Outgoing* text;
    ReceiptStatus* status;
};

bool IsReceipt(const BYTE* data, DWORD size, void* context)
{
    const ReceiptWait* wait = static_cast<const ReceiptWait*>(context);
    if (wait->text->version == DIRECT_VERSION_2)
        return IsSignedReceiptOf(data, size, wait->text->sent, wait->status);
    DirectReceipt receipt;
    if (ParseDirectReceipt(data, size, &receipt) != DIRECT_WELL_FORMED || !SameMessageId(receipt.id, wait->text->sent.id))
        return false;
    *wait->status = receipt.status;
    return true;
}

// A probe's check: its id, and where the inbox's key goes.
struct AnswerWait {
    const MessageId* probe;
    InboxKey* inbox;
};

bool IsSignedAnswer(const BYTE* data, DWORD size, void* context)
{
    const AnswerWait* wait = static_cast<const AnswerWait*>(context);
    return TakeSignedAnswer(data, size, *wait->probe, wait->inbox);
}

// One address, with the port and the socket its datagrams go through.
struct Destination {
    SOCKET socket;
    sockaddr_storage target;
    int targetSize;
};

// Sends `out` to the destination once; false with the error when it did not go.
bool SendTo(const Winsock& ws, const Destination& to, const Outgoing& out, DWORD* error)
{
    if (ws.sendTo(to.socket, reinterpret_cast<const char*>(out.bytes), static_cast<int>(out.size), 0,
                  reinterpret_cast<const sockaddr*>(&to.target), to.targetSize)
        != SOCKET_ERROR)
        return true;
    *error = static_cast<DWORD>(ws.lastError());
    return false;
}

// Asks the inbox at the destination for its key with a probe of version 2;
// false when no signed answer came (an inbox of version 1, or none).
bool AskForKey(const Winsock& ws, const SendingFunctions& system, const Destination& to, InboxKey* inbox)
{
    Outgoing probe;
    if (BuildProbe(system, DIRECT_VERSION_2, &probe) != ERROR_SUCCESS)
        return false;
    AnswerWait wait = {&probe.sent.id, inbox};
    DWORD error = ERROR_SUCCESS;
    for (DWORD i = 0; i < ARRAYSIZE(KEY_PROBE_WAITS_MS); ++i) {
        if (!SendTo(ws, to, probe, &error))
            return false;
        if (AwaitReply(ws, to.socket, to.target, KEY_PROBE_WAITS_MS[i], IsSignedAnswer, &wait))
            return true;
    }
    return false;
}

PinnedName PinNameOf(const char (&name)[MAX_DECLARED_NAME + 1])
{
    return PinnedName{name, static_cast<DWORD>(BoundedLength(name))};
}

// What the pins say of the inbox's key: ERROR_SUCCESS when it may be sent to
// (pinned now, or the pinned key, or the one the user accepted in its place,
// which is pinned now); ERROR_CANCELLED when the user is to be asked first,
// the inbox in `result`.
DWORD CheckInboxKey(const Signer& signer, const DirectSend& send, const InboxKey& inbox, DirectResult* result)
{
    PinCheck check;
    const PinnedName computer = PinNameOf(inbox.computer);
    const PinnedName user = PinNameOf(inbox.user);
    DWORD error = CheckPin(signer.folder, computer, user, inbox.key, FileTimeNow(), &check);
    if (error != ERROR_SUCCESS || check.verdict != PIN_KEY_CHANGED)
        return error;
    if (send.keyAccepted && SameBytes(send.acceptedKey.bytes, inbox.key.bytes, PUBLIC_KEY_SIZE))
        return TrustNewKey(signer.folder, computer, user, inbox.key, FileTimeNow());
    result->inbox = inbox;
    return ERROR_CANCELLED;
}

// The text for the inbox at the destination: of version 2 when it answers
// with its key, else of version 1 unless the policy wants it sealed. False
// with the address's outcome in `held` when nothing is to be sent there.
bool PrepareText(const Winsock& ws, const SendingFunctions& system, const Signer& signer, const DirectSend& send,
                 const Destination& to, Outgoing* text, DirectResult* result, DirectOutcome* held)
{
    InboxKey inbox;
    DWORD error = ERROR_SUCCESS;
    if (signer.error == ERROR_SUCCESS && AskForKey(ws, system, to, &inbox)) {
        error = CheckInboxKey(signer, send, inbox, result);
        if (error == ERROR_CANCELLED) {
            *held = DIRECT_KEY_CHANGED;
            return false;
        }
        if (error == ERROR_SUCCESS)
            error = BuildSignedOutgoing(system, signer, send.text, &inbox, send.encrypt == ENCRYPT_NEVER, text);
    } else if (send.encrypt == ENCRYPT_ALWAYS) {
        *held = DIRECT_NO_KEY;
        return false;
    } else {
        error = BuildOutgoing(system, send.text, text);
    }
    if (error == ERROR_SUCCESS)
        return true;
    *held = DIRECT_NOT_SENT;
    result->error = error;
    return false;
}

// Sends the text with its retries. DIRECT_NOT_SENT when not even the first
// datagram went out.
DirectOutcome SendWithRetries(const Winsock& ws, const Destination& to, const Outgoing& text, DirectResult* result)
{
    ReceiptWait wait = {&text, &result->status};
    for (DWORD i = 0; i < ARRAYSIZE(RECEIPT_WAITS_MS); ++i) {
        if (!SendTo(ws, to, text, &result->error))
            return i == 0 ? DIRECT_NOT_SENT : DIRECT_NO_ANSWER;
        if (AwaitReply(ws, to.socket, to.target, RECEIPT_WAITS_MS[i], IsReceipt, &wait)) {
            result->version = text.version;
            return DIRECT_DELIVERED;
        }
    }
    return DIRECT_NO_ANSWER;
}

// Sends to one address: its key first, then the text with its retries.
DirectOutcome TryAddress(const Winsock& ws, const SendingFunctions& system, const Signer& signer,
                         const ADDRINFOW* address, const DirectSend& send, DirectResult* result)
{
    Destination to;
    ZeroMemory(&to.target, sizeof to.target);
    CopyMemory(&to.target, address->ai_addr, address->ai_addrlen);
    to.targetSize = static_cast<int>(address->ai_addrlen);
    // Both families keep the port at the same place.
    reinterpret_cast<sockaddr_in*>(&to.target)->sin_port = NetworkOrder(send.port);

    to.socket = ws.open(address->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    if (to.socket == INVALID_SOCKET) {
        result->error = static_cast<DWORD>(ws.lastError());
        return DIRECT_NOT_SENT;
    }
    HeapBuffer<Outgoing> text;
    DirectOutcome outcome = DIRECT_NOT_SENT;
    if (!text.Allocate(1))
        result->error = ERROR_NOT_ENOUGH_MEMORY;
    else if (PrepareText(ws, system, signer, send, to, text.Get(), result, &outcome))
        outcome = SendWithRetries(ws, to, *text.Get(), result);
    ws.close(to.socket);
    return outcome;
}

// The outcome of a recipient, from those of its addresses: a receipt or a
// changed key settles it; no answer wins over no key, which wins over a send
// that failed: some address took the datagram.
bool SettlesRecipient(DirectOutcome outcome, DirectResult* result)
{
    if (outcome == DIRECT_DELIVERED || outcome == DIRECT_KEY_CHANGED || outcome == DIRECT_NO_ANSWER
        || (outcome == DIRECT_NO_KEY && result->outcome != DIRECT_NO_ANSWER))
        result->outcome = outcome;
    return outcome == DIRECT_DELIVERED || outcome == DIRECT_KEY_CHANGED;
}

// Tries the recipient's addresses one after the other, never two at once: an
// inbox reached over IPv4 and IPv6 would keep the text twice.
void TryEachAddress(const Winsock& ws, const SendingFunctions& system, const Signer& signer, const DirectSend& send,
                    DirectResult* result)
{
    ADDRINFOW hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    ADDRINFOW* addresses = NULL;
    const INT resolved = ws.getAddrInfo(send.recipient, NULL, &hints, &addresses);
    if (resolved != 0) {
        result->outcome = DIRECT_NOT_RESOLVED;
        result->error = static_cast<DWORD>(resolved);
        return;
    }
    result->outcome = DIRECT_NOT_SENT;
    for (const ADDRINFOW* address = addresses; address; address = address->ai_next)
        if (SettlesRecipient(TryAddress(ws, system, signer, address, send, result), result))
            break;
    ws.freeAddrInfo(addresses);
}

// ---- send to all ------------------------------------------------------------

sockaddr_in6 AllNodesOf(DWORD interfaceIndex, WORD port)
{
    sockaddr_in6 target = {};
    target.sin6_family = AF_INET6;
    target.sin6_port = NetworkOrder(port);
    CopyMemory(&target.sin6_addr, ALL_NODES, sizeof ALL_NODES);
    target.sin6_scope_id = interfaceIndex;
    return target;
}

// Counts what went out, and keeps the error of what did not.
struct BroadcastTally {
    DWORD sent;
    DWORD error;
};

void SendOnce(const Winsock& ws, SOCKET socket, const Outgoing& text, const sockaddr* target, int targetSize,
              BroadcastTally* tally)
{
    if (socket == INVALID_SOCKET)
        return;
    if (ws.sendTo(socket, reinterpret_cast<const char*>(text.bytes), static_cast<int>(text.size), 0, target,
                  targetSize)
        == SOCKET_ERROR)
        tally->error = static_cast<DWORD>(ws.lastError());
    else
        ++tally->sent;
}

void SendOnInterface(const Winsock& ws, const IP_ADAPTER_ADDRESSES& face, SOCKET v4, SOCKET v6, WORD port,
                     const Outgoing& text, BroadcastTally* tally)
{
    bool hasIpv6 = false;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = face.FirstUnicastAddress; unicast; unicast = unicast->Next) {
        const int family = unicast->Address.lpSockaddr->sa_family;
        if (family == AF_INET6)
            hasIpv6 = true;
        if (family != AF_INET)
            continue;
        const sockaddr_in target = BroadcastAddressOf(*unicast, port);
        SendOnce(ws, v4, text, reinterpret_cast<const sockaddr*>(&target), sizeof target, tally);
    }
    if (hasIpv6 && face.Ipv6IfIndex != 0) {
        const sockaddr_in6 target = AllNodesOf(face.Ipv6IfIndex, port);
        SendOnce(ws, v6, text, reinterpret_cast<const sockaddr*>(&target), sizeof target, tally);
    }
}

// One socket per family for a send to all; either may be INVALID_SOCKET.
struct BroadcastSockets {
    SOCKET v4;
    SOCKET v6;
};

BroadcastSockets OpenBroadcastSockets(const Winsock& ws)
{
    const BroadcastSockets sockets = {ws.open(AF_INET, SOCK_DGRAM, IPPROTO_UDP),
                                      ws.open(AF_INET6, SOCK_DGRAM, IPPROTO_UDP)};
    const BOOL on = TRUE;
    if (sockets.v4 != INVALID_SOCKET)
        ws.setOption(sockets.v4, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    // Room for every answer a probe takes, should they all come at once.
    const int room = ANSWERS_RECEIVE_BUFFER;
    const SOCKET both[] = {sockets.v4, sockets.v6};
    for (SOCKET socket : both)
        if (socket != INVALID_SOCKET)
            ws.setOption(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
    return sockets;
}

void CloseBroadcastSockets(const Winsock& ws, const BroadcastSockets& sockets)
{
    if (sockets.v4 != INVALID_SOCKET)
        ws.close(sockets.v4);
    if (sockets.v6 != INVALID_SOCKET)
        ws.close(sockets.v6);
}

DWORD BroadcastOnEveryInterface(const Winsock& ws, const BroadcastSockets& sockets, const Outgoing& text, WORD port)
{
    DWORD error = ERROR_SUCCESS;
    IP_ADAPTER_ADDRESSES* interfaces = ListInterfaces(&error);
    if (!interfaces)
        return error;
    BroadcastTally tally = {0, ERROR_NETWORK_UNREACHABLE};
    for (const IP_ADAPTER_ADDRESSES* face = interfaces; face; face = face->Next)
        if (face->OperStatus == IfOperStatusUp)
            SendOnInterface(ws, *face, sockets.v4, sockets.v6, port, text, &tally);
    FreeBlock(interfaces);
    return tally.sent ? ERROR_SUCCESS : tally.error;
}

// ---- who is there -----------------------------------------------------------

// What the answers to a probe must match, and where their keys are looked up.
struct ProbeSent {
    MessageId id;           // the probe of version 1's
    MessageId signedId;     // the probe of version 2's
    WORD port;              // the protocol's port, in network order: a receiver answers from it
    const wchar_t* pinsFolder;   // NULL: no key is marked as verified
};

// The answers read so far and not yet handed on.
struct AnswerBatch {
    const ProbeSent* probe;
    AnsweredComputer computers[MAX_ANSWER_BATCH];
    DWORD count;
    DWORD room;             // how many more may join: the batch's room, and what is left of the probe's cap
};

// The port a datagram came from, in network order: both families keep it at the same place.
WORD SourcePort(const sockaddr_storage& source)
{
    return reinterpret_cast<const sockaddr_in&>(source).sin_port;
}

// No computer's name holds a space, and the names box splits names at spaces.
bool HasSpace(const char* name, DWORD length)
{
    for (DWORD at = 0; at < length; ++at)
        if (name[at] == ' ')
            return true;
    return false;
}

// Whether the signed answer's key is the one pinned for its names.
bool IsPinnedKey(const ProbeSent& probe, const InboxKey& inbox)
{
    PinCheck check;
    return probe.pinsFolder
           && LookUpPin(probe.pinsFolder, PinNameOf(inbox.computer), PinNameOf(inbox.user), inbox.key, &check)
                  == ERROR_SUCCESS
           && check.verdict == PIN_VERIFIED;
}

// The computer an answer of either version names (not yet checked as
// UTF-8), with whether its key is the one pinned; false when it is no answer
// to the probe.
bool AnswerOf(const BYTE* bytes, DWORD size, const ProbeSent& probe, char (&computer)[MAX_DECLARED_NAME + 1],
              bool* verified)
{
    DirectAnswer answer;
    *verified = false;
    if (ParseDirectAnswer(bytes, size, &answer) == DIRECT_WELL_FORMED) {
        CopyMemory(computer, answer.computer.bytes, answer.computer.length);
        computer[answer.computer.length] = '\0';
        return SameMessageId(answer.id, probe.id);
    }
    InboxKey inbox;
    if (!TakeSignedAnswer(bytes, size, probe.signedId, &inbox))
        return false;
    CopyMemory(computer, inbox.computer, sizeof computer);
    *verified = IsPinnedKey(probe, inbox);
    return true;
}

// Reads one datagram from `socket`; an answer to the probe from the
// protocol's port, with a name that is valid UTF-8 and could be a computer's,
// joins the batch; anything else is ignored.
void TakeAnswer(const Winsock& ws, SOCKET socket, AnswerBatch* batch)
{
    BYTE bytes[MAX_V2_DATAGRAM + 1];
    sockaddr_storage source = {};
    int sourceSize = sizeof source;
    const int size = ws.receiveFrom(socket, reinterpret_cast<char*>(bytes), sizeof bytes, 0,
                                    reinterpret_cast<sockaddr*>(&source), &sourceSize);
    char computer[MAX_DECLARED_NAME + 1];
    AnsweredComputer* taken = &batch->computers[batch->count];
    if (size <= 0 || SourcePort(source) != batch->probe->port
        || !AnswerOf(bytes, static_cast<DWORD>(size), *batch->probe, computer, &taken->verified))
        return;
    const DWORD length = static_cast<DWORD>(BoundedLength(computer));
    if (length == 0 || HasSpace(computer, length))
        return;
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, computer, static_cast<int>(length),
                                          taken->name, MAX_ANSWERED_NAME - 1);
    if (units <= 0)
        return;
    taken->name[units] = L'\0';
    ++batch->count;
    --batch->room;
}

// FD_ISSET without the import it needs: Winsock is loaded by hand here.
bool IsReady(const fd_set& ready, SOCKET socket)
{
    for (u_int i = 0; i < ready.fd_count; ++i)
        if (ready.fd_array[i] == socket)
            return true;
    return false;
}

// Waits up to `waitMs` for a datagram on either socket, then reads whatever
// is waiting without waiting again, as long as the batch has room. False
// when the sockets cannot be waited on.
bool ReadWaitingAnswers(const Winsock& ws, const BroadcastSockets& sockets, DWORD waitMs, AnswerBatch* batch)
{
    for (DWORD wait = waitMs; batch->room > 0; wait = 0) {
        fd_set readable;
        FD_ZERO(&readable);
        if (sockets.v4 != INVALID_SOCKET)
            FD_SET(sockets.v4, &readable);
        if (sockets.v6 != INVALID_SOCKET)
            FD_SET(sockets.v6, &readable);
        const timeval timeout = {static_cast<long>(wait / 1000), static_cast<long>(wait % 1000 * 1000)};
        const int ready = ws.select(0, &readable, NULL, NULL, &timeout);
        if (ready == SOCKET_ERROR)
            return false;
        if (ready == 0)
            return true;
        if (sockets.v4 != INVALID_SOCKET && IsReady(readable, sockets.v4))
            TakeAnswer(ws, sockets.v4, batch);
        if (sockets.v6 != INVALID_SOCKET && IsReady(readable, sockets.v6) && batch->room > 0)
            TakeAnswer(ws, sockets.v6, batch);
    }
    return true;
}

// Hands on the answers as they come, until the window ends or the probe has
// taken MAX_PROBE_ANSWERS.
void CollectAnswers(const Winsock& ws, const BroadcastSockets& sockets, const ProbeSent& probe,
                    AnswersHandler handler, void* context)
{
    const DWORD start = GetTickCount();
    DWORD left = MAX_PROBE_ANSWERS;
    for (DWORD elapsed = 0; elapsed < PROBE_ANSWER_WINDOW_MS && left > 0; elapsed = GetTickCount() - start) {
        AnswerBatch batch;
        batch.probe = &probe;
        batch.count = 0;
        batch.room = left < MAX_ANSWER_BATCH ? left : MAX_ANSWER_BATCH;
        const bool readable = ReadWaitingAnswers(ws, sockets, PROBE_ANSWER_WINDOW_MS - elapsed, &batch);
        left -= batch.count;
        if (batch.count && !handler(context, batch.computers, batch.count))
            return;
        if (!readable)
            return;
    }
}


// This user's identity, made on the first direct send, and the pins' folder.
// Without them a text goes as version 1, unless Encrypt=2 holds it back.
void LoadSigner(Signer* signer)
{
    signer->error = ScrivletUserFolder(signer->folder);
    if (signer->error == ERROR_SUCCESS)
        signer->error = LoadIdentityFrom(signer->folder, &signer->identity);
}

void ForgetSigner(Signer* signer)
{
    if (signer->error == ERROR_SUCCESS)
        ForgetIdentity(&signer->identity);
}

// A send to all: the signed text of version 2, or version 1 without an identity.
DWORD BroadcastText(const SendingFunctions& system, const char* text, WORD port, Outgoing* outgoing)
{
    Signer signer;
    LoadSigner(&signer);
    DWORD error = signer.error == ERROR_SUCCESS ? BuildSignedOutgoing(system, signer, text, NULL, true, outgoing)
                                                : BuildOutgoing(system, text, outgoing);
    ForgetSigner(&signer);
    if (error != ERROR_SUCCESS)
        return error;
    const BroadcastSockets sockets = OpenBroadcastSockets(system.ws);
    error = BroadcastOnEveryInterface(system.ws, sockets, *outgoing, port);
    CloseBroadcastSockets(system.ws, sockets);
    return error;
}

} // namespace

void SendDirect(DirectSend* send)
{
    DirectResult* result = &send->result;
    result->outcome = DIRECT_NOT_SENT;
    result->status = RECEIPT_KEPT_TEXT;
    result->error = ERROR_SUCCESS;
    result->version = 0;
    const SendingFunctions* system = SendingFunctionsLoaded(&result->error);
    if (!system)
        return;
    HeapBuffer<Signer> signer;
    if (!signer.Allocate(1)) {
        result->error = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    LoadSigner(signer.Get());
    TryEachAddress(system->ws, *system, *signer.Get(), *send, result);
    ForgetSigner(signer.Get());
}

DWORD BroadcastDirect(const char* text, WORD port)
{
    DWORD error = ERROR_SUCCESS;
    const SendingFunctions* system = SendingFunctionsLoaded(&error);
    if (!system)
        return error;
    HeapBuffer<Outgoing> outgoing;
    return outgoing.Allocate(1) ? BroadcastText(*system, text, port, outgoing.Get()) : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD ProbeForInboxes(WORD port, AnswersHandler handler, void* context)
{
    DWORD error = ERROR_SUCCESS;
    const SendingFunctions* system = SendingFunctionsLoaded(&error);
    if (!system)
        return error;
    // Both versions: an inbox of version 1 does not answer the other.
    HeapBuffer<Outgoing> probes;
    if (!probes.Allocate(2))
        return ERROR_NOT_ENOUGH_MEMORY;
    Outgoing& plain = probes.Get()[0];
    Outgoing& signedProbe = probes.Get()[1];
    error = BuildProbe(*system, DIRECT_VERSION, &plain);
    if (error == ERROR_SUCCESS)
        error = BuildProbe(*system, DIRECT_VERSION_2, &signedProbe);
    if (error != ERROR_SUCCESS)
        return error;
    wchar_t folder[MAX_TRUST_PATH];
    const ProbeSent probe = {plain.sent.id, signedProbe.sent.id, NetworkOrder(port),
                             ScrivletUserFolder(folder) == ERROR_SUCCESS ? folder : NULL};
    const BroadcastSockets sockets = OpenBroadcastSockets(system->ws);
    error = BroadcastOnEveryInterface(system->ws, sockets, plain, port);
    if (BroadcastOnEveryInterface(system->ws, sockets, signedProbe, port) == ERROR_SUCCESS)
        error = ERROR_SUCCESS;
    if (error == ERROR_SUCCESS)
        CollectAnswers(system->ws, sockets, probe, handler, context);
    CloseBroadcastSockets(system->ws, sockets);
    return error;
}

DWORD WINAPI DirectSendThread(LPVOID send)
{
    SendDirect(static_cast<DirectSend*>(send));
    return 0;
}

DWORD WINAPI DirectBroadcastThread(LPVOID send)
{
    const DirectSend* broadcast = static_cast<const DirectSend*>(send);
    return BroadcastDirect(broadcast->text, broadcast->port);
}
