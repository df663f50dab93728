// How often receipts and answers to probes may go out: overall and to each
// source, so that a forged source cannot turn a receiver into a reflector.
// Token buckets: each answer takes a token; tokens come back at a steady rate,
// up to a burst. Receipts and answers have budgets of their own, so that a
// flood of probes cannot take the receipts that senders of texts wait for.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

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
// A sender probes when its recipient dialog opens or is refreshed: a few
// probes a minute from each computer, and an office opening its dialogs at
// once stays within the overall rule.
const BucketRule ANSWERS_OVERALL = {100, 200};
const BucketRule ANSWERS_PER_SOURCE = {10, 20};
// Of the receipts' overall budget, the last this many tokens go only to texts
// signed by a pinned key: when a flood takes the budget, colleagues already
// known still hear that their texts arrived.
const DWORD RECEIPTS_KEPT_FOR_PINNED = 100;
// Source addresses followed at once; beyond them a new source gets no answer
// until one of those followed is idle again.
const size_t MAX_FOLLOWED_SOURCES = 4096;

// What a source's budget is kept under: an IPv4 address, or the /64 network
// of an IPv6 address (its host picks any address in it at will), written as
// "2001:db8:1:2::/64". An IPv4 address mapped into IPv6 counts as IPv4.
std::wstring SourceBudgetKey(const SOCKADDR* source);

class TokenBucket {
public:
    explicit TokenBucket(const BucketRule& rule, ULONGLONG nowMs = 0);
    // Takes a token when there is one beyond the `kept` last.
    bool Take(ULONGLONG nowMs, DWORD kept = 0);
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
    // The last `keptForFirst` tokens of the overall budget go only to answers allowed `first`.
    RateLimiter(const BucketRule& overall = RECEIPTS_OVERALL, const BucketRule& perSource = RECEIPTS_PER_SOURCE,
                size_t maxSources = MAX_FOLLOWED_SOURCES, DWORD keptForFirst = 0);

    // Whether an answer to the source of budget `key` (SourceBudgetKey) may
    // go out at `nowMs` (GetTickCount64); when it may, it is counted. One
    // that comes `first` may take the overall budget's kept tokens too.
    bool Allow(const std::wstring& key, ULONGLONG nowMs, bool first = false);
    size_t Followed() const { return sources.size(); }

private:
    bool MakeRoom(ULONGLONG nowMs);

    BucketRule perSource;
    size_t maxSources;
    DWORD keptForFirst;
    TokenBucket overall;
    std::map<std::wstring, TokenBucket> sources;
};
