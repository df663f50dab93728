/*
 * Keeps token buckets in thousandths of a token, so rates below one token per millisecond still
 * add up. RateLimiter holds one overall bucket and a map of per-source buckets keyed by
 * SourceBudgetKey. Allow checks the source's bucket, then the overall one, and commits the
 * source's token only when both agree. When the map reaches its limit, buckets that have refilled
 * completely are dropped to make room.
 */
#include "rate_limiter.h"

#include "socket_address.h"

namespace {

const ULONGLONG MILLI = 1000;
// The bytes of an IPv6 address that name its /64 network.
const size_t NETWORK_BYTES = 8;

} // namespace

std::wstring SourceBudgetKey(const SOCKADDR* source)
{
    if (source->sa_family != AF_INET6)
        return AddressText(source);
    SOCKADDR_IN6 network = *reinterpret_cast<const SOCKADDR_IN6*>(source);
    if (IsMappedIpv4(network.sin6_addr))
        return AddressText(source);
    // Zeroing the last eight bytes leaves only the /64 prefix, so every address a host picks in
    // its network shares one budget.
    ZeroMemory(network.sin6_addr.s6_addr + NETWORK_BYTES, sizeof network.sin6_addr.s6_addr - NETWORK_BYTES);
    return AddressText(reinterpret_cast<const SOCKADDR*>(&network)) + L"/64";
}

TokenBucket::TokenBucket(const BucketRule& rule_, ULONGLONG nowMs)
    : rule(rule_), milliTokens(static_cast<ULONGLONG>(rule_.burst) * MILLI), lastMs(nowMs)
{
}

void TokenBucket::Refill(ULONGLONG nowMs)
{
    if (nowMs <= lastMs)
        return;
    const ULONGLONG most = static_cast<ULONGLONG>(rule.burst) * MILLI;
    // Tokens per second are thousandths of a token per millisecond.
    const ULONGLONG gained = (nowMs - lastMs) * rule.perSecond;
    // Comparing with the room left, rather than adding first, caps the bucket at the burst.
    milliTokens = gained >= most - milliTokens ? most : milliTokens + gained;
    lastMs = nowMs;
}

bool TokenBucket::Take(ULONGLONG nowMs, DWORD kept)
{
    Refill(nowMs);
    // With kept at 100, an answer that is not first needs 101 tokens yet spends only one, which
    // leaves the last 100 to first answers.
    if (milliTokens < (static_cast<ULONGLONG>(kept) + 1) * MILLI)
        return false;
    milliTokens -= MILLI;
    return true;
}

bool TokenBucket::Full(ULONGLONG nowMs)
{
    Refill(nowMs);
    return milliTokens == static_cast<ULONGLONG>(rule.burst) * MILLI;
}

RateLimiter::RateLimiter(const BucketRule& overall_, const BucketRule& perSource_, size_t maxSources_,
                         DWORD keptForFirst_)
    : perSource(perSource_), maxSources(maxSources_), keptForFirst(keptForFirst_), overall(overall_)
{
}

bool RateLimiter::Allow(const std::wstring& key, ULONGLONG nowMs, bool first)
{
    std::map<std::wstring, TokenBucket>::iterator source = sources.find(key);
    if (source == sources.end()) {
        if (!MakeRoom(nowMs))
            return false;
        source = sources.insert(std::make_pair(key, TokenBucket(perSource, nowMs))).first;
    }
    // A source's token is taken only when the overall rule lets the answer go.
    TokenBucket probe = source->second;
    if (!probe.Take(nowMs) || !overall.Take(nowMs, first ? 0 : keptForFirst))
        return false;
    source->second = probe;
    return true;
}

// Sources whose bucket is full again are forgotten: a new bucket is the same.
bool RateLimiter::MakeRoom(ULONGLONG nowMs)
{
    if (sources.size() < maxSources)
        return true;
    for (std::map<std::wstring, TokenBucket>::iterator at = sources.begin(); at != sources.end();) {
        if (at->second.Full(nowMs))
            at = sources.erase(at);
        else
            ++at;
    }
    return sources.size() < maxSources;
}
