// Serving Scrivlet's UDP port: the texts that arrive on it, checked as
// strictly as the mailslot's, the receipts that answer them, and (for the
// inbox, when the policy allows) the answers to probes. Anyone on
// the network can send to the port: every field is checked, nothing trusted,
// and what is not a well-formed text is dropped without an answer.
//
// What was sent to many at once (a broadcast, a multicast group) is answered
// only when it is a probe, and that answer is held back a random moment.
//
// Version 2 (signed, and sealed to one inbox) is served once the server is
// given this user's identity: each text verified, opened and its sender's
// key checked against the pins (signed_reception.h), receipts and answers
// signed.
//
// One thread receives and answers; the counts may be read from any thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <string>

#include "answer_queue.h"
#include "delivery_policy.h"
#include "direct_datagram.h"
#include "direct_datagram_v2.h"
#include "duplicate_table.h"
#include "local_broadcasts.h"
#include "rate_limiter.h"
#include "signed_reception.h"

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
    DROP_TAMPERED,            // version 2: a signature or seal that does not hold (altered, or for another inbox)
    MALFORMED_DROPS,
    // Well-formed, but not for this receiver: a receipt, an answer, or a probe
    // where probes are not answered.
    DROP_NOT_A_TEXT = MALFORMED_DROPS,
    DROP_STALE,               // version 2: sent more than 10 minutes off this clock (played again, or a clock wrong)
    DROP_UNSIGNED,            // version 1 where the policy requires signed texts
    DROP_KINDS,
};

struct DirectCounts {
    LONG dropped[DROP_KINDS];
    LONG texts;             // well-formed texts received, repeats included
    LONG repeats;           // of those, the ones answered again but not kept again
    LONG receipts;          // sent
    LONG answers;           // sent to probes
    LONG overRate;          // receipts or answers not sent: over the rate limits
    LONG unanswerable;      // not sent: port 0, a multicast or broadcast source
    LONG toMany;            // receipts not sent: the text came to a broadcast or multicast address
    LONG sendFailures;
};

LONG MalformedCount(const DirectCounts& counts);

// Where and how a receipt for one text goes.
struct DirectReply {
    MessageId id;
    SOCKADDR_STORAGE source;
    int sourceLength;
    SOCKADDR_STORAGE destination;   // the address it came to, which the receipt goes out from
    bool toMany;            // it came to a broadcast or multicast address: no receipt goes
    int socket;             // which of the server's sockets it came in on
    DWORD limit;            // the size of the datagram answered
    std::wstring address;   // AddressText of the source
    BYTE version;           // of the text: its receipt's
    BYTE receivedHash[HASH_SIZE];  // version 2: of the text's datagram, which its receipt carries
    bool pinned;            // version 2: signed by the key pinned for its names: its receipt comes first
};

struct DirectArrival {
    DirectReply reply;
    std::wstring computer;  // as declared: checked UTF-8, shown through MakeVisibleName
    std::wstring user;
    const BYTE* message;    // version 1: the mailslot datagram it carries, valid until the next Receive
    DWORD messageSize;
    const BYTE* text;       // version 2: the text's UTF-8 as sent, not yet checked, valid until the next Receive
    DWORD textSize;
    bool isSigned;          // version 2: verified with `senderKey`
    PublicKey senderKey;
    PinVerdict verdict;     // what this user's pins said of `senderKey` for its names
    DuplicateKey known;     // how its repeats are known: id and names, or id and key
    bool repeat;            // the same text came within the last 10 minutes
};

class DirectServer {
public:
    DirectServer();
    ~DirectServer();

    // Binds the port the policy names: to its ListenAddress when set, else to
    // every address. `computerName` goes into the receipts. A Winsock error
    // code, such as WSAEADDRINUSE when another program holds the port.
    // Probes are answered when `policy.answerProbes` says so.
    DWORD Open(const DeliveryPolicy& policy, const std::wstring& computerName);
    // Opens it as the policy in force says, with this computer's name in the
    // receipts; `policy` gets what was read. With DirectDelivery 0 (mailslots
    // only) no port is opened, and the result is ERROR_SUCCESS. Probes are
    // answered only by a receiver that `mayAnswerProbes` (the inbox, not
    // scrivlet-listen) and only when the Answer policy is not 0.
    DWORD OpenAsPolicySays(DeliveryPolicy* policy, bool mayAnswerProbes);
    // Serves version 2 from the next Open on: `keys` (held by the caller
    // while the server is open) sign its receipts and answers and open texts
    // sealed to this inbox; `user` goes into its answers; the senders' keys
    // are checked against the pins in `pinsFolder`.
    void Identify(const KeyPair* keys, const std::wstring& user, const std::wstring& pinsFolder);
    // The same as this user, with this user's pins; an error code when the
    // system tells neither the user's name nor the folder.
    DWORD IdentifyAsThisUser(const KeyPair* keys);
    void Close();
    bool IsOpen() const { return count > 0; }

    // Waits at most `timeoutMs` for a datagram, sending the held answers to
    // probes as they fall due meanwhile. ERROR_SUCCESS with a text in
    // `arrival`; ERROR_SEM_TIMEOUT when none came; ERROR_INVALID_DATA when
    // one came and was dropped (and counted); ERROR_NO_DATA when a probe came
    // and was answered here, held to be answered later, or held back by the
    // rate limits; else a Winsock error.
    DWORD Receive(DWORD timeoutMs, DirectArrival* arrival);

    // Sends the receipt for a text that is kept, unless the text came to
    // many, the source cannot be answered or the rate limits hold it back.
    void Answer(const DirectReply& reply, ReceiptStatus status);

    DirectCounts Counts() const;

private:
    DWORD Bind(int family, const SOCKADDR* address, int length, bool dualStack);
    DWORD OpenEveryAddress(WORD port);
    DWORD OpenOneAddress(const WCHAR* address, WORD port);
    DWORD FindReceiveMessage();
    int WaitReadable(DWORD waitMs, DWORD* error);
    DWORD ReceiveOne(int socket, DirectReply* reply, DWORD* size);
    DWORD Take(int socket, DirectArrival* arrival);
    DWORD TakeVersion1(int socket, DWORD size, DirectArrival* arrival);
    DWORD TakeVersion2(int socket, DWORD size, DirectArrival* arrival);
    DWORD TakeSigned(int socket, DWORD size, DirectArrival* arrival);
    void Arrived(int socket, DWORD size, DirectArrival* arrival);
    DWORD AnswerProbe(int socket, DWORD size, const DirectReply& probe);
    DWORD AnswerSigned(int socket, DWORD size, const DirectReply& probe);
    void SendAnswer(HeldAnswer* answer, const DirectReply& probe);
    DWORD BuildReceipt(const DirectReply& reply, ReceiptStatus status, BYTE (&receipt)[MAX_V2_RECEIPT_SIZE]);
    bool MayAnswer(RateLimiter* limiter, const SOCKADDR* target, bool first = false);
    bool Send(int socket, const SOCKADDR* target, int targetLength, const SOCKADDR_STORAGE* from, const BYTE* bytes,
              DWORD size);
    void SendHeldAnswers();
    DWORD Drop(DirectDrop why);
    void Count(volatile LONG* counter) { InterlockedIncrement(counter); }

    bool started;
    SOCKET sockets[MAX_DIRECT_SOCKETS];
    int count;
    std::string computer;   // UTF-8
    bool answerProbes;
    bool requireSigned;
    SignedReceiver signer;  // its keys NULL: version 2 is not served
    SignedArrival opened;   // the last text of version 2, its opened contents
    LPFN_WSARECVMSG receiveMessage;
    // One byte more than either version's largest, so that a larger one is told apart.
    BYTE buffer[MAX_V2_DATAGRAM + 1];
    DuplicateTable repeats;
    RateLimiter receiptLimiter;
    RateLimiter answerLimiter;
    LocalBroadcasts broadcasts;
    AnswerQueue held;
    mutable DirectCounts counts;

    DirectServer(const DirectServer&);
    DirectServer& operator=(const DirectServer&);
};
