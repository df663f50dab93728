// scrivlet-test-relay: a stand-in receiver of direct texts for the tests. It
// answers every well-formed text with a receipt, as an inbox does, keeps each
// message id once, and can lose the first text or the first receipt on
// purpose, as a network may. With --answer-as it answers each well-formed
// probe once for every name given, standing for that many inboxes, and with
// --answer-count N once more for each of the names PC-0 to PC-N-1. With
// --answer-from-another-port and --receipt-from-another-port it answers from
// a second socket, as a third party forging answers or receipts would; with
// --receipt-from-another-address its receipts come from 127.0.0.2, as from
// another computer. With --v2 it speaks version 2 too, as an inbox of user "relay" on computer
// RELAY whose key comes from the seed of 32 bytes N (--key-seed N, 1 by
// default): it answers a probe of version 2 with its signed answer (as RELAY,
// or as each --answer-as name), takes texts of version 2 through the inbox's
// own code (receiver/signed_reception) and answers them with signed receipts;
// --receipt-key-seed N signs the receipts with another key, as a forger would.
// It prints one line for each datagram:
//   text ID kept|again|dropped FROM computer=HEX user=HEX message=HEX
//   signed ID kept|again FROM kind=K computer=HEX user=HEX text=HEX datagram=HEX
//   receipt ID sent|dropped|failed ERROR
//   probe ID FROM answered N
//   other SIZE FAULT
// Usage: scrivlet-test-relay [--address A|any] [--port P] [--reuse]
//        [--drop-first-text] [--drop-first-receipt] [--answer-as NAME]... [--answer-count N]
//        [--answer-from-another-port] [--receipt-from-another-port] [--receipt-from-another-address]
//        [--v2] [--key-seed N] [--receipt-key-seed N] --events NAME
// It sets the event NAME.ready once it listens and ends when NAME.stop is set
// (or after 120 s).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "direct_datagram.h"
#include "signed_reception.h"
#include "test_relay.h"

namespace {

const DWORD LIFETIME_MS = 120000;
const char RECEIVER_NAME[] = "RELAY";

struct Options {
    std::wstring address = L"127.0.0.1";
    WORD port = DIRECT_PORT;
    bool reuse = false;
    bool dropFirstText = false;
    bool dropFirstReceipt = false;
    bool answerFromAnotherPort = false;
    bool receiptFromAnotherPort = false;
    bool receiptFromAnotherAddress = false;
    std::vector<std::string> answerAs;   // UTF-8
    std::wstring events;
    bool v2 = false;
    BYTE keySeed = 1;
    BYTE receiptKeySeed = 0;             // 0: the relay's own key
};

std::string Utf8(const wchar_t* text)
{
    char bytes[4 * MAX_DECLARED_NAME];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    return size > 0 ? std::string(bytes, static_cast<size_t>(size - 1)) : std::string();
}

bool ReadOptions(int count, wchar_t** arguments, Options* options)
{
    for (int i = 1; i < count; ++i) {
        const std::wstring option = arguments[i];
        const bool hasValue = i + 1 < count;
        if (option == L"--address" && hasValue)
            options->address = arguments[++i];
        else if (option == L"--port" && hasValue)
            options->port = static_cast<WORD>(_wtoi(arguments[++i]));
        else if (option == L"--events" && hasValue)
            options->events = arguments[++i];
        else if (option == L"--answer-as" && hasValue)
            options->answerAs.push_back(Utf8(arguments[++i]));
        else if (option == L"--answer-count" && hasValue)
            for (int n = 0, count = _wtoi(arguments[++i]); n < count; ++n)
                options->answerAs.push_back("PC-" + std::to_string(n));
        else if (option == L"--answer-from-another-port")
            options->answerFromAnotherPort = true;
        else if (option == L"--receipt-from-another-port")
            options->receiptFromAnotherPort = true;
        else if (option == L"--receipt-from-another-address")
            options->receiptFromAnotherAddress = true;
        else if (option == L"--v2")
            options->v2 = true;
        else if (option == L"--key-seed" && hasValue)
            options->keySeed = static_cast<BYTE>(_wtoi(arguments[++i]));
        else if (option == L"--receipt-key-seed" && hasValue)
            options->receiptKeySeed = static_cast<BYTE>(_wtoi(arguments[++i]));
        else if (option == L"--reuse")
            options->reuse = true;
        else if (option == L"--drop-first-text")
            options->dropFirstText = true;
        else if (option == L"--drop-first-receipt")
            options->dropFirstReceipt = true;
        else
            return false;
    }
    return !options->events.empty();
}

std::string Hex(const void* data, size_t size)
{
    return HexOf(std::string(static_cast<const char*>(data), size));
}

std::string AddressText(const sockaddr_storage& from)
{
    char host[NI_MAXHOST] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&from), sizeof from, host, sizeof host, NULL, 0, NI_NUMERICHOST);
    return host;
}

SOCKET Listen(const Options& options)
{
    ADDRINFOW hints = {};
    hints.ai_family = options.address == L"any" ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    ADDRINFOW* address = NULL;
    const std::wstring port = std::to_wstring(options.port);
    if (GetAddrInfoW(options.address == L"any" ? NULL : options.address.c_str(), port.c_str(), &hints, &address) != 0)
        return INVALID_SOCKET;
    SOCKET s = socket(address->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    const BOOL on = TRUE;
    if (s != INVALID_SOCKET && options.reuse)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    if (s != INVALID_SOCKET && bind(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        printf("bind failed %d\n", WSAGetLastError());
        closesocket(s);
        s = INVALID_SOCKET;
    }
    FreeAddrInfoW(address);
    return s;
}

// A second socket on the relay's address, or (`elsewhere`) on another
// loopback address (IPv4), with a port the system picks.
SOCKET AnotherPort(SOCKET listening, bool elsewhere)
{
    sockaddr_storage address = {};
    int size = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    if (elsewhere)
        reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr = htonl(0x7F000002);
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = 0;
    SOCKET other = socket(address.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (other != INVALID_SOCKET && bind(other, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        closesocket(other);
        other = INVALID_SOCKET;
    }
    return other;
}

KeyPair KeysFromSeed(BYTE seedByte)
{
    BYTE seed[KEY_SEED_SIZE];
    FillMemory(seed, sizeof seed, seedByte);
    KeyPair keys;
    MakeKeyPairFromSeed(seed, &keys);
    return keys;
}

// A folder of the relay's own for the pins of the senders it hears.
std::wstring PinsFolder(const std::wstring& events)
{
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring folder = std::wstring(temporary) + events + L".pins";
    CreateDirectoryW(folder.c_str(), NULL);
    return folder;
}

struct Relay {
    Options options;
    SOCKET socket;
    SOCKET other = INVALID_SOCKET;   // the second socket, when one is asked for
    std::set<std::string> kept;
    bool textDropped = false;
    bool receiptDropped = false;
    KeyPair keys;
    KeyPair receiptKeys;
    SignedReceiver receiver;

    void StartSigned()
    {
        keys = KeysFromSeed(options.keySeed);
        receiptKeys = options.receiptKeySeed ? KeysFromSeed(options.receiptKeySeed) : keys;
        receiver.keys = &keys;
        receiver.computer = RECEIVER_NAME;
        receiver.user = "relay";
        receiver.pinsFolder = PinsFolder(options.events);
    }

    void SendReceipt(const std::string& id, const BYTE* receipt, DWORD receiptSize, const sockaddr_storage& from,
                     int fromSize)
    {
        const bool forged = options.receiptFromAnotherPort || options.receiptFromAnotherAddress;
        const int sent = sendto(forged ? other : socket, reinterpret_cast<const char*>(receipt),
                                static_cast<int>(receiptSize), 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
        if (sent == SOCKET_ERROR)
            printf("receipt %s failed %d\n", id.c_str(), WSAGetLastError());
        else
            printf("receipt %s sent\n", id.c_str());
    }

    void TakeSigned(const BYTE* data, int size, const sockaddr_storage& from, int fromSize)
    {
        SignedArrival arrival;
        const DWORD taken = TakeSignedText(data, static_cast<DWORD>(size), receiver, SecondsSince1970(),
                                           FileTimeNow(), &arrival);
        if (taken != ERROR_SUCCESS) {
            printf("other %d %d\n", size, static_cast<int>(arrival.fault) + 100);
            return;
        }
        const V2Text& text = arrival.text;
        const std::string id = Hex(text.id.bytes, DIRECT_ID_SIZE);
        const char* fate = kept.insert(id).second ? "kept" : "again";
        printf("signed %s %s %s kind=%d pin=%d computer=%s user=%s text=%s datagram=%s\n", id.c_str(), fate,
               AddressText(from).c_str(), text.kind, static_cast<int>(arrival.pin.verdict),
               Hex(text.computer.bytes, text.computer.length).c_str(), Hex(text.user.bytes, text.user.length).c_str(),
               Hex(text.text, text.textLength).c_str(), Hex(data, static_cast<size_t>(size)).c_str());
        BYTE receipt[MAX_V2_DATAGRAM];
        const DWORD receiptSize = BuildV2Receipt(data, static_cast<DWORD>(size), receiptKeys, RECEIPT_KEPT_TEXT,
                                                 RECEIVER_NAME, receipt, static_cast<DWORD>(size));
        SendReceipt(id, receipt, receiptSize, from, fromSize);
    }

    void AnswerSignedProbe(const BYTE* data, int size, const sockaddr_storage& from, int fromSize)
    {
        V2Probe probe;
        if (DecodeV2Probe(data, static_cast<DWORD>(size), &probe) != V2_ACCEPTED)
            return;
        std::vector<std::string> names = options.answerAs;
        if (names.empty())
            names.push_back(RECEIVER_NAME);
        int answered = 0;
        for (const std::string& name : names) {
            SignedReceiver as = receiver;
            as.computer = name;
            BYTE answer[V2_PROBE_SIZE];
            const DWORD answerSize = ::AnswerSignedProbe(data, static_cast<DWORD>(size), as, answer, sizeof answer);
            if (answerSize
                && sendto(options.answerFromAnotherPort ? other : socket, reinterpret_cast<const char*>(answer),
                          static_cast<int>(answerSize), 0, reinterpret_cast<const sockaddr*>(&from), fromSize)
                       != SOCKET_ERROR)
                ++answered;
        }
        printf("probe %s %s answered %d\n", Hex(probe.id.bytes, DIRECT_ID_SIZE).c_str(), AddressText(from).c_str(),
               answered);
    }

    // A datagram of version 2, when the relay speaks it: true when it was taken.
    bool TakeVersion2(const BYTE* data, int size, const sockaddr_storage& from, int fromSize)
    {
        if (!options.v2 || DirectVersionOf(data, static_cast<DWORD>(size)) != DIRECT_VERSION_2)
            return false;
        if (size > 5 && data[5] == DIRECT_PROBE)
            AnswerSignedProbe(data, size, from, fromSize);
        else
            TakeSigned(data, size, from, fromSize);
        return true;
    }

    void Answer(const DirectText& text, int size, const sockaddr_storage& from, int fromSize)
    {
        const std::string id = Hex(text.id.bytes, DIRECT_ID_SIZE);
        const char* fate = kept.insert(id).second ? "kept" : "again";
        printf("text %s %s %s computer=%s user=%s message=%s\n", id.c_str(), fate, AddressText(from).c_str(),
               Hex(text.computer.bytes, text.computer.length).c_str(), Hex(text.user.bytes, text.user.length).c_str(),
               Hex(text.message, text.messageSize).c_str());
        if (options.dropFirstReceipt && !receiptDropped) {
            receiptDropped = true;
            printf("receipt %s dropped\n", id.c_str());
            return;
        }
        BYTE receipt[MAX_RECEIPT_SIZE];
        const DWORD receiptSize =
            BuildDirectReceipt(text.id, RECEIPT_KEPT_TEXT, RECEIVER_NAME, receipt, static_cast<DWORD>(size));
        SendReceipt(id, receipt, receiptSize, from, fromSize);
    }

    void AnswerProbe(const BYTE* data, int size, const sockaddr_storage& from, int fromSize)
    {
        DirectProbe probe;
        if (ParseDirectProbe(data, static_cast<DWORD>(size), &probe) != DIRECT_WELL_FORMED)
            return;
        int answered = 0;
        for (const std::string& name : options.answerAs) {
            BYTE answer[MAX_ANSWER_SIZE];
            const DWORD answerSize = BuildDirectAnswer(probe.id, name.c_str(), answer, sizeof answer);
            if (sendto(options.answerFromAnotherPort ? other : socket, reinterpret_cast<const char*>(answer),
                       static_cast<int>(answerSize), 0,
                       reinterpret_cast<const sockaddr*>(&from), fromSize)
                != SOCKET_ERROR)
                ++answered;
        }
        printf("probe %s %s answered %d\n", Hex(probe.id.bytes, DIRECT_ID_SIZE).c_str(), AddressText(from).c_str(),
               answered);
    }

    void Take()
    {
        BYTE data[2048];
        sockaddr_storage from = {};
        int fromSize = sizeof from;
        const int size = recvfrom(socket, reinterpret_cast<char*>(data), sizeof data, 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size == SOCKET_ERROR)
            return;
        if (TakeVersion2(data, size, from, fromSize)) {
            fflush(stdout);
            return;
        }
        DirectHeader header;
        DirectText text;
        const DirectFault fault = ParseDirectText(data, static_cast<DWORD>(size), &text);
        if (ParseDirectHeader(data, static_cast<DWORD>(size), &header) == DIRECT_WELL_FORMED
            && header.kind == DIRECT_PROBE) {
            AnswerProbe(data, size, from, fromSize);
        } else if (fault != DIRECT_WELL_FORMED) {
            printf("other %d %d\n", size, static_cast<int>(fault));
        } else if (options.dropFirstText && !textDropped) {
            textDropped = true;
            printf("text %s dropped\n", Hex(text.id.bytes, DIRECT_ID_SIZE).c_str());
        } else {
            Answer(text, size, from, fromSize);
        }
        fflush(stdout);
    }
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    Relay relay;
    if (!ReadOptions(argc, argv, &relay.options)) {
        printf("usage: scrivlet-test-relay [--address A|any] [--port P] [--reuse] [--drop-first-text] "
               "[--drop-first-receipt] [--answer-as NAME]... [--answer-count N] [--answer-from-another-port] "
               "[--receipt-from-another-port] [--receipt-from-another-address] [--v2] [--key-seed N] [--receipt-key-seed N] --events NAME\n");
        return 2;
    }
    if (relay.options.v2) {
        if (StartTrustCrypto() != ERROR_SUCCESS)
            return 1;
        relay.StartSigned();
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    relay.socket = Listen(relay.options);
    if (relay.socket != INVALID_SOCKET
        && (relay.options.answerFromAnotherPort || relay.options.receiptFromAnotherPort
            || relay.options.receiptFromAnotherAddress)) {
        relay.other = AnotherPort(relay.socket, relay.options.receiptFromAnotherAddress);
        if (relay.other == INVALID_SOCKET) {
            closesocket(relay.socket);
            relay.socket = INVALID_SOCKET;
        }
    }
    if (relay.socket == INVALID_SOCKET) {
        fflush(stdout);
        return 1;
    }
    HANDLE ready = CreateEventW(NULL, TRUE, FALSE, (relay.options.events + L".ready").c_str());
    HANDLE stop = CreateEventW(NULL, TRUE, FALSE, (relay.options.events + L".stop").c_str());
    HANDLE readable = WSACreateEvent();
    WSAEventSelect(relay.socket, readable, FD_READ);
    printf("listening\n");
    fflush(stdout);
    SetEvent(ready);

    const HANDLE waits[] = {stop, readable};
    const ULONGLONG end = GetTickCount64() + LIFETIME_MS;
    while (GetTickCount64() < end) {
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(end - GetTickCount64()));
        if (woken != WAIT_OBJECT_0 + 1)
            break;
        WSAResetEvent(readable);
        // Read all that is there: the event is set again only for what arrives later.
        u_long waiting = 0;
        do {
            relay.Take();
        } while (ioctlsocket(relay.socket, FIONREAD, &waiting) == 0 && waiting > 0);
    }
    closesocket(relay.socket);
    WSACleanup();
    return 0;
}
