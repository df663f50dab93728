#include "rate_limiter.h"

namespace {

const ULONGLONG MILLI = 1000;

} // namespace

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
    milliTokens = gained >= most - milliTokens ? most : milliTokens + gained;
    lastMs = nowMs;
}

bool TokenBucket::Take(ULONGLONG nowMs)
{
    Refill(nowMs);
    if (milliTokens < MILLI)
        return false;
    milliTokens -= MILLI;
    return true;
}

bool TokenBucket::Full(ULONGLONG nowMs)
{
    Refill(nowMs);
    return milliTokens == static_cast<ULONGLONG>(rule.burst) * MILLI;
}

RateLimiter::RateLimiter(const BucketRule& overall_, const BucketRule& perSource_, size_t maxSources_)
    : perSource(perSource_), maxSources(maxSources_), overall(overall_)
{
}

bool RateLimiter::Allow(const std::wstring& address, ULONGLONG nowMs)
{
    std::map<std::wstring, TokenBucket>::iterator source = sources.find(address);
    if (source == sources.end()) {
        if (!MakeRoom(nowMs))
            return false;
        source = sources.insert(std::make_pair(address, TokenBucket(perSource, nowMs))).first;
    }
    // A source's token is taken only when the overall rule lets the answer go.
    TokenBucket probe = source->second;
    if (!probe.Take(nowMs) || !overall.Take(nowMs))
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
