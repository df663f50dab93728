// Answers to probes that came to many at once (a broadcast or a multicast
// group), each held back for a random time within ANSWER_SPREAD_MS, so that
// the inboxes of one network do not all answer in the same moment. The
// receiving thread puts them in and sends those that are due between
// datagrams: it never waits for them.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <map>
#include <random>

#include "direct_datagram.h"
#include "direct_datagram_v2.h"

// Each held answer goes out within this long after its probe came.
const DWORD ANSWER_SPREAD_MS = 500;
// Answers held at once at most; within the answers' overall budget
// (rate_limiter.h) a spread of half a second never holds more.
const size_t MAX_HELD_ANSWERS = 256;

struct HeldAnswer {
    int socket;     // which of the server's sockets the probe came in on
    SOCKADDR_STORAGE target;
    int targetLength;
    BYTE bytes[MAX_V2_ANSWER_SIZE];   // either version's
    DWORD size;
};

class AnswerQueue {
public:
    explicit AnswerQueue(size_t capacity = MAX_HELD_ANSWERS);

    // Holds `answer` until a random moment within ANSWER_SPREAD_MS after
    // `nowMs` (GetTickCount64); false when the queue is full.
    bool Hold(const HeldAnswer& answer, ULONGLONG nowMs);
    // The earliest answer due by `nowMs`, taken out; false when none is due.
    bool TakeDue(ULONGLONG nowMs, HeldAnswer* answer);
    // How long from `nowMs` until the next answer is due, at most `most`.
    DWORD WaitBefore(ULONGLONG nowMs, DWORD most) const;
    size_t Count() const { return held.size(); }
    void Clear() { held.clear(); }

private:
    size_t capacity;
    std::multimap<ULONGLONG, HeldAnswer> held;  // by when each is due
    std::minstd_rand spread;
};
