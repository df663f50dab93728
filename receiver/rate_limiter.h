// How often receipts may go out: overall and to each source address, so
// that a forged source cannot turn a receiver into a reflector. Token
// buckets: each answer takes a token; tokens come back at a steady rate, up
// to a burst.
#pragma once

#include <windows.h>

#include <map>
#include <string>

struct BucketRule {
    DWORD perSecond;
    DWORD burst;
};

// A sender tries each text four times in under three seconds; people send a
// few texts a minute. A whole office sending at once stays within the overall rule.
const BucketRule RECEIPTS_OVERALL = {200, 400};
const BucketRule RECEIPTS_PER_SOURCE = {10, 20};
// Source addresses followed at once; beyond them a new source gets no answer
// until one of those followed is idle again.
const size_t MAX_FOLLOWED_SOURCES = 4096;

class TokenBucket {
public:
    explicit TokenBucket(const BucketRule& rule, ULONGLONG nowMs = 0);
    // Takes a token when there is one.
    bool Take(ULONGLONG nowMs);
    // Whether it has filled up again: then it tells nothing a new one would not.
    bool Full(ULONGLONG nowMs);

private:
    void Refill(ULONGLONG nowMs);

    BucketRule rule;
    ULONGLONG milliTokens;  // thousandths of a token
    ULONGLONG lastMs;
};

class RateLimiter {
public:
    RateLimiter(const BucketRule& overall = RECEIPTS_OVERALL, const BucketRule& perSource = RECEIPTS_PER_SOURCE,
                size_t maxSources = MAX_FOLLOWED_SOURCES);

    // Whether an answer to `address` may go out at `nowMs` (GetTickCount64);
    // when it may, it is counted.
    bool Allow(const std::wstring& address, ULONGLONG nowMs);
    size_t Followed() const { return sources.size(); }

private:
    bool MakeRoom(ULONGLONG nowMs);

    BucketRule perSource;
    size_t maxSources;
    TokenBucket overall;
    std::map<std::wstring, TokenBucket> sources;
};
