// Serving Scrivlet's UDP port: the texts that arrive on it, checked as
// strictly as the mailslot's, and the receipts that answer them. Anyone on
// the network can send to the port: every field is checked, nothing trusted,
// and what is not a well-formed text is dropped without an answer.
//
// One thread receives and answers; the counts may be read from any thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "delivery_policy.h"
#include "direct_datagram.h"
#include "duplicate_table.h"
#include "rate_limiter.h"

// One dual-stack socket, or one per family where the system has no dual stack.
const int MAX_DIRECT_SOCKETS = 2;

// Why a datagram was dropped. The first ones are malformed: a sender of ours
// never makes them.
enum DirectDrop {
    DROP_NOT_OURS,
    DROP_OTHER_VERSION,
    DROP_TRUNCATED,
    DROP_OVERSIZE,
    DROP_UNKNOWN_KIND,
    DROP_BAD_NAME,            // a declared name that is not valid UTF-8
    MALFORMED_DROPS,
    // Well-formed, but not for a receiver today: a receipt, a probe or an answer.
    DROP_NOT_A_TEXT = MALFORMED_DROPS,
    DROP_KINDS,
};

struct DirectCounts {
    LONG dropped[DROP_KINDS];
    LONG texts;             // well-formed texts received, repeats included
    LONG repeats;           // of those, the ones answered again but not kept again
    LONG receipts;          // sent
    LONG overRate;          // not sent: over the rate limits
    LONG unanswerable;      // not sent: port 0, a multicast or broadcast source
    LONG sendFailures;
};

LONG MalformedCount(const DirectCounts& counts);

// Where and how a receipt for one text goes.
struct DirectReply {
    MessageId id;
    SOCKADDR_STORAGE source;
    int sourceLength;
    int socket;             // which of the server's sockets it came in on
    DWORD limit;            // the size of the datagram answered
    std::wstring address;   // AddressText of the source
};

struct DirectArrival {
    DirectReply reply;
    std::wstring computer;  // as declared: checked UTF-8, shown through MakeVisibleName
    std::wstring user;
    const BYTE* message;    // the mailslot datagram it carries, valid until the next Receive
    DWORD messageSize;
    bool repeat;            // the same id from the same address came within the last 10 minutes
};

class DirectServer {
public:
    DirectServer();
    ~DirectServer();

    // Binds the port the policy names: to its ListenAddress when set, else to
    // every address. `computerName` goes into the receipts. A Winsock error
    // code, such as WSAEADDRINUSE when another program holds the port.
    DWORD Open(const DeliveryPolicy& policy, const std::wstring& computerName);
    // Opens it as the policy in force says, with this computer's name in the
    // receipts; `policy` gets what was read. With DirectDelivery 0 (mailslots
    // only) no port is opened, and the result is ERROR_SUCCESS.
    DWORD OpenAsPolicySays(DeliveryPolicy* policy);
    void Close();
    bool IsOpen() const { return count > 0; }

    // Waits at most `timeoutMs` for a datagram. ERROR_SUCCESS with a text in
    // `arrival`; ERROR_SEM_TIMEOUT when none came; ERROR_INVALID_DATA when
    // one came and was dropped (and counted); else a Winsock error.
    DWORD Receive(DWORD timeoutMs, DirectArrival* arrival);

    // Sends the receipt for a text that is kept, unless the source cannot be
    // answered or the rate limits hold it back.
    void Answer(const DirectReply& reply, ReceiptStatus status);

    DirectCounts Counts() const;

private:
    DWORD Bind(int family, const SOCKADDR* address, int length, bool dualStack);
    DWORD OpenEveryAddress(WORD port);
    DWORD OpenOneAddress(const WCHAR* address, WORD port);
    DWORD Take(int socket, DirectArrival* arrival);
    DWORD Drop(DirectDrop why);
    void Count(volatile LONG* counter) { InterlockedIncrement(counter); }

    bool started;
    SOCKET sockets[MAX_DIRECT_SOCKETS];
    int count;
    std::string computer;   // UTF-8
    BYTE buffer[MAX_DIRECT_DATAGRAM + 1];
    DuplicateTable repeats;
    RateLimiter limiter;
    mutable DirectCounts counts;

    DirectServer(const DirectServer&);
    DirectServer& operator=(const DirectServer&);
};
