// The parts of direct delivery that need no network: the datagram's layout
// (every fault it can find, the builders' round trip, names cut at a UTF-8
// boundary, receipts within their limit), the table of repeats, the rate
// limits, source addresses and how a direct record is kept in the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "answer_queue.h"
#include "datagrams.h"
#include "direct_datagram.h"
#include "duplicate_table.h"
#include "history_format.h"
#include "history_parser.h"
#include "rate_limiter.h"
#include "socket_address.h"
#include "udp_peer.h"
#include "visible_chars.h"
#include "visible_text.h"

namespace {

// Each group builds inputs, runs one piece of the direct path, and checks the result against
// literal sizes, bytes, times or strings. ID is the message id most datagrams carry. Text and
// ParseText wrap the text builder and parser for byte vectors, and Name turns a parsed name back
// into a string. Datagram faults come from good bytes changed with WithByte or cut with
// FirstBytes. The table, limiter and queue take times in milliseconds as arguments, so every
// expectation follows from the numbers passed in.
const MessageId ID = {{1, 2, 3, 4, 5, 6, 7, 8}};

// The default arguments give a small well-formed text. Callers that need long or empty parts pass
// their own, and the id is always ID.
std::vector<BYTE> Text(const char* computer = "PC-12", const char* user = "anna", const std::string& text = "Hello")
{
    // DirectTextDatagram wraps the given text in a mailslot datagram itself, so these bytes
    // already carry the full direct layout.
    return DirectTextDatagram(ID, computer, user, text);
}

DirectFault ParseText(const std::vector<BYTE>& bytes, DirectText* text)
{
    return ParseDirectText(bytes.data(), static_cast<DWORD>(bytes.size()), text);
}

std::string Name(const DeclaredName& name)
{
    // A parsed name is a pointer plus a length, so the string is built from both and holds exactly
    // the declared bytes.
    return std::string(name.bytes, name.length);
}

// ---- the datagram ---------------------------------------------------------------------

TEST(DirectDatagram, ATextBuiltReadsBackWithItsIdNamesAndMailslotDatagram)
{
    // This mailslot datagram is carried whole as the direct text's message. The parse below must
    // hand back the same bytes.
    const std::vector<BYTE> message = TextDatagram(42, 65001, "Gr\xC3\xBC\xC3\x9F" "e");
    BYTE out[MAX_DIRECT_TEXT_SIZE];
    const DWORD size = BuildDirectText(ID, "PC-12", "anna", message.data(), static_cast<DWORD>(message.size()), out,
                                       sizeof out);
    // The header comes first, then a length byte and the 5 bytes of "PC-12", then a length byte
    // and the 4 bytes of "anna", then the message itself.
    ASSERT_EQ(DIRECT_HEADER_SIZE + 1 + 5 + 1 + 4 + message.size(), size);
    // Byte 4 is the version and byte 5 is the kind, as the fault cases below also alter. Byte 6
    // holds flags, which the parser ignores.
    EXPECT_EQ(0, memcmp(out, "SCRV\x01\x01\x00\x00", 8));

    DirectText text;
    ASSERT_EQ(DIRECT_WELL_FORMED, ParseDirectText(out, size, &text));
    EXPECT_TRUE(SameMessageId(ID, text.id));
    EXPECT_EQ("PC-12", Name(text.computer));
    EXPECT_EQ("anna", Name(text.user));
    ASSERT_EQ(message.size(), text.messageSize);
    EXPECT_EQ(0, memcmp(message.data(), text.message, message.size()));
}

TEST(DirectDatagram, TheLargestTextFitsTheDatagramAndEmptyNamesAreWellFormed)
{
    // 63 bytes is the longest name a text may declare, since 64 is rejected as oversize below.
    // With the longest text as well, this is the largest text that can be built.
    const std::vector<BYTE> largest = Text(std::string(63, 'C').c_str(), std::string(63, 'U').c_str(),
                                           std::string(MAX_SENT_TEXT, 'x'));
    EXPECT_EQ(MAX_DIRECT_TEXT_SIZE, largest.size());
    EXPECT_LE(largest.size(), MAX_DIRECT_DATAGRAM - 1);
    DirectText text;
    EXPECT_EQ(DIRECT_WELL_FORMED, ParseText(largest, &text));

    const std::vector<BYTE> smallest = DirectTextDatagram(ID, "", "", "");
    // An empty text with two empty names is the smallest text datagram there is.
    EXPECT_EQ(26u, smallest.size());
    ASSERT_EQ(DIRECT_WELL_FORMED, ParseText(smallest, &text));
    EXPECT_EQ(0u, text.computer.length);
    EXPECT_EQ(0u, text.user.length);
}

TEST(DirectDatagram, ANameTooLongIsCutAtTheLastWholeUtf8Character)
{
    // 62 ASCII bytes and a 3-byte character: the character does not fit whole.
    const std::string name = std::string(62, 'a') + "\xE2\x82\xAC";
    DirectText text;
    // The computer name is 65 bytes. Cutting it to 63 would split the 3-byte character, so all
    // three bytes go and 62 remain. The user name is a single 4-byte character, which fits whole.
    ASSERT_EQ(DIRECT_WELL_FORMED, ParseText(Text(name.c_str(), "\xF0\x9F\x98\x80"), &text));
    EXPECT_EQ(std::string(62, 'a'), Name(text.computer));
    EXPECT_EQ("\xF0\x9F\x98\x80", Name(text.user));

    // The bytes are "ab" plus a 2-byte character. A limit of 3 would split that character, so only
    // 2 bytes are kept, and a limit of 4 keeps all 4. A lone 4-byte character under a limit of 3
    // keeps nothing.
    EXPECT_EQ(2u, FittingLength("ab\xC3\xBC", 4, 3));
    EXPECT_EQ(4u, FittingLength("ab\xC3\xBC", 4, 4));
    EXPECT_EQ(0u, FittingLength("\xF0\x9F\x98\x80", 4, 3));
}

TEST(DirectDatagram, EveryFaultIsFound)
{
    const std::vector<BYTE> good = Text();
    auto with = [&](size_t at, BYTE value) { return WithByte(good, at, value); };
    auto cut = [&](size_t size) { return FirstBytes(good, size); };
    // A good text is padded with 'x' to one byte past MAX_DIRECT_DATAGRAM. The parser must judge
    // the size before anything else.
    std::vector<BYTE> oversize = good;
    oversize.resize(MAX_DIRECT_DATAGRAM + 1, 'x');
    // The longest allowed text plus one trailing byte makes the message one byte over its limit.
    std::vector<BYTE> longMessage = Text("a", "b", std::string(MAX_SENT_TEXT, 'x'));
    longMessage.push_back('x');
    std::vector<BYTE> nameTooLong = good;
    // The byte right after the header is the computer name's length. 64 is one past the 63-byte
    // limit.
    nameTooLong[DIRECT_HEADER_SIZE] = 64;
    // The cut ends just after "PC-12" and the user length byte, and that length is then set to 4.
    // The length now points at bytes that are not there.
    std::vector<BYTE> userPastTheEnd = cut(DIRECT_HEADER_SIZE + 1 + 5 + 1);
    userPastTheEnd.back() = 4;
    // Each case pairs a label, the bytes, and the fault expected. In "mailslot header cut", the
    // default 5-byte text and one byte more are removed, so the mailslot header is left
    // incomplete.
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        DirectFault fault;
    } cases[] = {
        {"empty", std::vector<BYTE>(), DIRECT_TRUNCATED},
        {"other magic", with(0, 'X'), DIRECT_NOT_OURS},
        {"a mailslot datagram", TextDatagram(1, 65001, "hello"), DIRECT_NOT_OURS},
        {"half the magic", cut(2), DIRECT_TRUNCATED},
        {"magic only", cut(4), DIRECT_TRUNCATED},
        {"version 2", with(4, 2), DIRECT_OTHER_VERSION},
        {"version 0", with(4, 0), DIRECT_OTHER_VERSION},
        {"header cut", cut(DIRECT_HEADER_SIZE - 1), DIRECT_TRUNCATED},
        {"header only", cut(DIRECT_HEADER_SIZE), DIRECT_TRUNCATED},
        {"kind 0", with(5, 0), DIRECT_UNKNOWN_KIND},
        {"kind 5", with(5, 5), DIRECT_UNKNOWN_KIND},
        {"kind 255", with(5, 255), DIRECT_UNKNOWN_KIND},
        {"a receipt's kind", with(5, DIRECT_RECEIPT), DIRECT_UNKNOWN_KIND},
        {"a probe's kind", with(5, DIRECT_PROBE), DIRECT_UNKNOWN_KIND},
        {"computer name past the end", cut(DIRECT_HEADER_SIZE + 3), DIRECT_TRUNCATED},
        {"user name past the end", userPastTheEnd, DIRECT_TRUNCATED},
        {"no user length", cut(DIRECT_HEADER_SIZE + 1 + 5), DIRECT_TRUNCATED},
        {"mailslot header cut", cut(good.size() - 5 - 1), DIRECT_TRUNCATED},
        {"name over 63 bytes", nameTooLong, DIRECT_OVERSIZE},
        {"text over 423 bytes", longMessage, DIRECT_OVERSIZE},
        {"over 576 bytes", oversize, DIRECT_OVERSIZE},
    };
    // A fresh DirectText for each case keeps one case's output from leaking into the next. The
    // label names any case that fails.
    for (const Case& c : cases) {
        DirectText text;
        EXPECT_EQ(c.fault, ParseText(c.bytes, &text)) << c.what;
    }
    // The flags are not read.
    DirectText text;
    EXPECT_EQ(DIRECT_WELL_FORMED, ParseText(with(6, 0xFF), &text));
}

TEST(DirectDatagram, AReceiptRoundTripsAndNeverOutgrowsItsLimit)
{
    BYTE out[MAX_RECEIPT_SIZE];
    const std::string computer = std::string(20, 'Z') + "\xC3\xBC";
    // The computer name is 22 bytes: 20 'Z' and one 2-byte character.
    DWORD size = BuildDirectReceipt(ID, RECEIPT_KEPT_UNREADABLE, computer.c_str(), out, sizeof out);
    // A receipt puts two bytes after the header and before the name bytes.
    ASSERT_EQ(DIRECT_HEADER_SIZE + 2 + computer.size(), size);
    DirectReceipt receipt;
    ASSERT_EQ(DIRECT_WELL_FORMED, ParseDirectReceipt(out, size, &receipt));
    EXPECT_TRUE(SameMessageId(ID, receipt.id));
    EXPECT_EQ(RECEIPT_KEPT_UNREADABLE, receipt.status);
    EXPECT_EQ(computer, Name(receipt.computer));

    // The builder is tried at every buffer limit up to the maximum. It must never write past the
    // limit, and it must return 0 when even an empty name will not fit.
    for (DWORD limit = 0; limit <= MAX_RECEIPT_SIZE; ++limit) {
        size = BuildDirectReceipt(ID, RECEIPT_KEPT_TEXT, computer.c_str(), out, limit);
        EXPECT_LE(size, limit);
        if (limit < DIRECT_HEADER_SIZE + 2) {
            EXPECT_EQ(0u, size) << limit;
            continue;
        }
        ASSERT_EQ(DIRECT_WELL_FORMED, ParseDirectReceipt(out, size, &receipt)) << limit;
        // Cut at a whole character: "ü" is there whole or not at all.
        const std::string name = Name(receipt.computer);
        // At a limit of the header plus 2 plus 21, the name would end inside the 2-byte character.
        // The builder keeps 20 'Z' instead, so the name is either at most 20 bytes or the whole
        // 22.
        EXPECT_TRUE(name.size() <= 20 || name == computer) << limit;
    }
    const std::vector<BYTE> smallest = DirectTextDatagram(ID, "", "", "");
    // Even the emptiest text is no shorter than a receipt's fixed part.
    EXPECT_GE(smallest.size(), static_cast<size_t>(DIRECT_HEADER_SIZE + 2));
}

TEST(DirectDatagram, AProbeIsPaddedTo160BytesAndAnyOtherSizeIsMalformed)
{
    BYTE out[DIRECT_PROBE_SIZE + 1];
    // A buffer one byte short of DIRECT_PROBE_SIZE gets no probe at all, rather than a shorter
    // one.
    EXPECT_EQ(0u, BuildDirectProbe(ID, "PC-12", out, DIRECT_PROBE_SIZE - 1)) << "no room";
    const DWORD size = BuildDirectProbe(ID, "PC-12", out, sizeof out);
    ASSERT_EQ(DIRECT_PROBE_SIZE, size);
    DirectProbe probe;
    ASSERT_EQ(DIRECT_WELL_FORMED, ParseDirectProbe(out, size, &probe));
    EXPECT_TRUE(SameMessageId(ID, probe.id));
    EXPECT_EQ("PC-12", Name(probe.computer));
    // Every byte after the header, the length byte and "PC-12" must be zero, up to the fixed probe
    // size.
    for (DWORD i = DIRECT_HEADER_SIZE + 1 + 5; i < size; ++i)
        EXPECT_EQ(0, out[i]) << i;

    const std::vector<BYTE> whole(out, out + size);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        DirectFault fault;
    };
    // A probe must be exactly DIRECT_PROBE_SIZE. One byte fewer reads as truncated, and one byte
    // more reads as oversize.
    std::vector<BYTE> shorter(whole.begin(), whole.end() - 1);
    std::vector<BYTE> longer = whole;
    longer.push_back(0);
    std::vector<BYTE> padded = whole;
    // Only the last padding byte is set nonzero. The parser checks every padding byte, not just
    // the size.
    padded[DIRECT_PROBE_SIZE - 1] = 1;
    std::vector<BYTE> longName = whole;
    longName[DIRECT_HEADER_SIZE] = MAX_DECLARED_NAME + 1;
    std::vector<BYTE> headerOnly(whole.begin(), whole.begin() + DIRECT_HEADER_SIZE);
    std::vector<BYTE> asText = whole;
    // Byte 5 is the kind, so setting it to a text's kind must make the probe parser refuse the
    // bytes.
    asText[5] = DIRECT_TEXT;
    const Case cases[] = {
        {"one byte short", shorter, DIRECT_TRUNCATED},
        {"the header alone", headerOnly, DIRECT_TRUNCATED},
        {"one byte long", longer, DIRECT_OVERSIZE},
        {"padding not zero", padded, DIRECT_OVERSIZE},
        {"a name over 63 bytes", longName, DIRECT_OVERSIZE},
        {"another kind", asText, DIRECT_UNKNOWN_KIND},
    };
    for (const Case& c : cases) {
        DirectProbe parsed;
        EXPECT_EQ(c.fault, ParseDirectProbe(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &parsed)) << c.what;
    }
}

TEST(DirectDatagram, AnAnswerEchoesTheProbesIdAndNeverOutgrowsItsLimit)
{
    BYTE out[MAX_ANSWER_SIZE + 1];
    const std::string computer = std::string(62, 'Z') + "\xC3\xBC";  // 64 bytes: cut before the "ü"
    DWORD size = BuildDirectAnswer(ID, computer.c_str(), out, sizeof out);
    // 62 of the 64 name bytes are kept, behind the header and one length byte.
    ASSERT_EQ(DIRECT_HEADER_SIZE + 1 + 62, size);
    DirectAnswer answer;
    ASSERT_EQ(DIRECT_WELL_FORMED, ParseDirectAnswer(out, size, &answer));
    EXPECT_TRUE(SameMessageId(ID, answer.id));
    EXPECT_EQ(std::string(62, 'Z'), Name(answer.computer));
    // An answer can never be larger than the padded probe it answers.
    EXPECT_LE(MAX_ANSWER_SIZE, DIRECT_PROBE_SIZE);

    for (DWORD limit = 0; limit <= MAX_ANSWER_SIZE; ++limit) {
        // "PC-" and a 2-byte character make 5 name bytes. At the header plus 1 plus 4, only "PC-"
        // fits, and one byte more keeps the whole name.
        size = BuildDirectAnswer(ID, "PC-\xC3\xBC", out, limit);
        EXPECT_LE(size, limit);
        if (limit < DIRECT_HEADER_SIZE + 1) {
            EXPECT_EQ(0u, size) << limit;
            continue;
        }
        ASSERT_EQ(DIRECT_WELL_FORMED, ParseDirectAnswer(out, size, &answer)) << limit;
        const std::string name = Name(answer.computer);
        EXPECT_TRUE(name.size() <= 3 || name == "PC-\xC3\xBC") << limit;
    }
    // Trailing bytes, or a receipt, are not an answer.
    size = BuildDirectAnswer(ID, "PC", out, sizeof out);
    // One byte past a well-formed answer is already oversize, because an answer carries no
    // trailing bytes.
    EXPECT_EQ(DIRECT_OVERSIZE, ParseDirectAnswer(out, size + 1, &answer));
    BYTE receipt[MAX_RECEIPT_SIZE];
    size = BuildDirectReceipt(ID, RECEIPT_KEPT_TEXT, "PC", receipt, sizeof receipt);
    // A receipt carries another kind byte, so the answer parser refuses it even though its layout
    // is close.
    EXPECT_EQ(DIRECT_UNKNOWN_KIND, ParseDirectAnswer(receipt, size, &answer));
}

// ---- repeats and rate limits ------------------------------------------------------------

TEST(DuplicateTable, ARepeatIsTheSameIdWithTheSameNamesWithinTenMinutes)
{
    DuplicateTable table;
    const MessageId other = NumberedId(7);
    // The first sighting at 1000 is recorded and is not a repeat. The same key at 2000 then is
    // one.
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-12", L"anna"), 1000));
    EXPECT_TRUE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-12", L"anna"), 2000));
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-13", L"anna"), 2000)) << "another computer";
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-12", L"bert"), 2000)) << "another user";
    // Joined into one string, these names would match "PC-12" and "anna". The key must keep the
    // two names apart.
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-1", L"2anna"), 2000)) << "the names are not joined into one";
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(other, L"PC-12", L"anna"), 2000)) << "another id";
    // The window runs from the first sighting at 1000. The sightings at 2000 and 1000 +
    // DUPLICATE_WINDOW_MS - 1 do not extend it.
    EXPECT_TRUE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-12", L"anna"), 1000 + DUPLICATE_WINDOW_MS - 1));
    // Once the window has passed, the key counts as new and is recorded again, so one millisecond
    // later it is a repeat once more.
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-12", L"anna"), 1000 + DUPLICATE_WINDOW_MS)) << "ten minutes later";
    EXPECT_TRUE(table.IsRepeat(DuplicateKeyOf(ID, L"PC-12", L"anna"), 1000 + DUPLICATE_WINDOW_MS + 1));
}

TEST(DuplicateTable, ASignedTextIsKnownByItsIdAndKeyWhateverItsNames)
{
    DuplicateTable table;
    PublicKey anna = {};
    PublicKey other = {};
    // Two keys that differ only in their last byte must be told apart.
    other.bytes[PUBLIC_KEY_SIZE - 1] = 1;
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, anna), 1000));
    EXPECT_TRUE(table.IsRepeat(DuplicateKeyOf(ID, anna), 2000));
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, other), 2000)) << "another key, the same id";
    // A key built from names never matches a key built from a public key, even with the same id.
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(ID, L"", L""), 2000)) << "an unsigned text with empty names";
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(NumberedId(7), anna), 2000)) << "another id";
}

TEST(DuplicateTable, StaysWithinItsBoundForgettingTheOldest)
{
    // The table is bounded at 100 entries. 1000 new ids arrive within one window, so any
    // forgetting comes from the bound, not from age.
    DuplicateTable table(100);
    for (DWORD n = 0; n < 1000; ++n)
        EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(NumberedId(n), L"PC-12", L"anna"), n));
    EXPECT_EQ(100u, table.Count());
    EXPECT_TRUE(table.IsRepeat(DuplicateKeyOf(NumberedId(999), L"PC-12", L"anna"), 1000));
    // Ids 900 to 999 are the last 100 added, so they are still held. 899 was pushed out by them.
    EXPECT_TRUE(table.IsRepeat(DuplicateKeyOf(NumberedId(900), L"PC-12", L"anna"), 1000));
    EXPECT_FALSE(table.IsRepeat(DuplicateKeyOf(NumberedId(899), L"PC-12", L"anna"), 1000)) << "forgotten";
    EXPECT_EQ(100u, table.Count());
}

TEST(RateLimiter, ASourceGetsItsBurstThenItsRate)
{
    // The second pair is per source: 10 tokens a second and a burst of 20. The first pair is the
    // same rule overall, large enough here not to interfere.
    RateLimiter limiter({1000, 1000}, {10, 20});
    int allowed = 0;
    for (int k = 0; k < 100; ++k)
        allowed += limiter.Allow(L"10.0.0.1", 5000) ? 1 : 0;
    EXPECT_EQ(20, allowed);
    // At 10 a second a token takes 100 ms. At 99 ms after the burst, none has come back.
    EXPECT_FALSE(limiter.Allow(L"10.0.0.1", 5099));
    EXPECT_TRUE(limiter.Allow(L"10.0.0.1", 5100)) << "a token every 100 ms";
    EXPECT_FALSE(limiter.Allow(L"10.0.0.1", 5100));
    EXPECT_TRUE(limiter.Allow(L"10.0.0.2", 5100)) << "another source has its own";
    // Idle long enough, the bucket is full again, never fuller.
    allowed = 0;
    for (int k = 0; k < 100; ++k)
        allowed += limiter.Allow(L"10.0.0.1", 600000) ? 1 : 0;
    // After a long idle time only 20 pass, so a bucket fills no further than its burst.
    EXPECT_EQ(20, allowed);
}

TEST(RateLimiter, TheOverallRuleHoldsAcrossSources)
{
    // Overall, the limit is 100 a second with a burst of 50. 100 sources each asking once at time
    // 0 share those 50 tokens.
    RateLimiter limiter({100, 50}, {10, 20});
    int allowed = 0;
    for (int source = 0; source < 100; ++source)
        allowed += limiter.Allow(L"10.0.1." + std::to_wstring(source), 0) ? 1 : 0;
    EXPECT_EQ(50, allowed);
    // At 100 a second, the next overall token comes after 10 ms. At 9 ms it is still missing.
    EXPECT_FALSE(limiter.Allow(L"10.0.2.1", 9));
    EXPECT_TRUE(limiter.Allow(L"10.0.2.1", 10));
}

TEST(RateLimiter, TheLastTokensOverallGoToAnswersThatComeFirst)
{
    // The fourth argument keeps back 10 of the 50 overall tokens. Ordinary calls get 40, and calls
    // passing true may also take the 10 kept ones.
    RateLimiter limiter({100, 50}, {10, 20}, MAX_FOLLOWED_SOURCES, 10);
    int allowed = 0;
    for (int source = 0; source < 100; ++source)
        allowed += limiter.Allow(L"10.0.1." + std::to_wstring(source), 0) ? 1 : 0;
    EXPECT_EQ(40, allowed) << "the others leave the kept tokens";
    for (int source = 0; source < 100; ++source)
        allowed += limiter.Allow(L"10.0.3." + std::to_wstring(source), 0, true) ? 1 : 0;
    EXPECT_EQ(50, allowed) << "those that come first take them";
    // Once the kept tokens are gone as well, even a call passing true is refused.
    EXPECT_FALSE(limiter.Allow(L"10.0.4.1", 0, true));
}

TEST(RateLimiter, FollowsABoundedNumberOfSources)
{
    // At most 8 sources are followed. The overall pair is huge so that only this bound decides.
    RateLimiter limiter({100000, 100000}, {10, 20}, 8);
    for (int source = 0; source < 8; ++source)
        EXPECT_TRUE(limiter.Allow(L"10.0.1." + std::to_wstring(source), 0));
    EXPECT_EQ(8u, limiter.Followed());
    EXPECT_FALSE(limiter.Allow(L"10.0.2.1", 0)) << "no room while every source is busy";
    // Once their buckets are full again they are forgotten.
    EXPECT_TRUE(limiter.Allow(L"10.0.2.1", 1000));
    EXPECT_LE(limiter.Followed(), 8u);
}

// ---- source addresses --------------------------------------------------------------------

SOCKADDR_IN6 Ipv6(const char* text, ULONG scope, WORD port)
{
    // Zero-filling leaves the flow info and any other fields at zero. The port is stored in
    // network byte order.
    SOCKADDR_IN6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
}

SOCKADDR_IN Ipv4(const char* text, WORD port)
{
    SOCKADDR_IN address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

const SOCKADDR* As(const void* address)
{
    // The source-address functions take a generic SOCKADDR, so both families are passed through
    // this cast.
    return static_cast<const SOCKADDR*>(address);
}

struct BudgetCase {
    const char* what;
    std::wstring first;
    std::wstring second;
    // When shared is true, the second key draws on the same bucket the first key emptied.
    bool shared;
};

// One host of an IPv6 network may send from any address of its /64: the
// budget is the network's, so that it cannot take a new one for each address.
TEST(RateLimiter, IpvSixSourcesOfOneSlash64ShareABudget)
{
    const SOCKADDR_IN6 a = Ipv6("2001:db8:1:2::1", 0, 4491);
    const SOCKADDR_IN6 b = Ipv6("2001:db8:1:2:ffff:abcd:1234:5678", 0, 50000);
    const SOCKADDR_IN6 otherNetwork = Ipv6("2001:db8:1:3::1", 0, 4491);
    const SOCKADDR_IN6 linkA = Ipv6("fe80::1", 3, 4491);
    const SOCKADDR_IN6 linkB = Ipv6("fe80::2", 3, 4491);
    const SOCKADDR_IN6 otherLink = Ipv6("fe80::1", 4, 4491);
    const SOCKADDR_IN6 mapped = Ipv6("::ffff:192.168.1.20", 0, 4491);
    const SOCKADDR_IN6 mappedNeighbour = Ipv6("::ffff:192.168.1.21", 0, 4491);
    const SOCKADDR_IN ipv4 = Ipv4("192.168.1.20", 4491);
    // A global IPv6 source is keyed by its /64 prefix, not by the full address.
    EXPECT_EQ(L"2001:db8:1:2::/64", SourceBudgetKey(As(&a)));
    // An IPv4-mapped address gets the plain IPv4 key, so it shares a budget with the unmapped
    // form.
    EXPECT_EQ(L"192.168.1.20", SourceBudgetKey(As(&mapped)));
    const BudgetCase cases[] = {
        {"two addresses of one /64", SourceBudgetKey(As(&a)), SourceBudgetKey(As(&b)), true},
        {"another /64", SourceBudgetKey(As(&a)), SourceBudgetKey(As(&otherNetwork)), false},
        {"link-local on one link", SourceBudgetKey(As(&linkA)), SourceBudgetKey(As(&linkB)), true},
        {"link-local on another link", SourceBudgetKey(As(&linkA)), SourceBudgetKey(As(&otherLink)), false},
        {"IPv4, mapped or not", SourceBudgetKey(As(&mapped)), SourceBudgetKey(As(&ipv4)), true},
        {"IPv4 neighbours", SourceBudgetKey(As(&mapped)), SourceBudgetKey(As(&mappedNeighbour)), false},
    };
    // Each case starts a fresh limiter. The first key spends its whole burst of 20, and the second
    // then passes only if it has a bucket of its own.
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.what);
        RateLimiter limiter({1000, 1000}, {10, 20});
        for (int k = 0; k < 20; ++k)
            ASSERT_TRUE(limiter.Allow(c.first, 0));
        EXPECT_EQ(!c.shared, limiter.Allow(c.second, 0));
    }
}

TEST(SourceAddress, IsWrittenInNumbersWithItsScopeAndMappedIpv4AsIpv4)
{
    // Winsock is started before any address is turned into text.
    ASSERT_TRUE(StartWinsock());
    SOCKADDR_IN v4 = Ipv4("192.168.1.20", 4491);
    EXPECT_EQ(L"192.168.1.20", AddressText(As(&v4)));
    SOCKADDR_IN6 scoped = Ipv6("fe80::1", 3, 4491);
    // A scoped address keeps its scope id after '%'. The port is never part of the text.
    EXPECT_EQ(L"fe80::1%3", AddressText(As(&scoped)));
    SOCKADDR_IN6 global = Ipv6("2001:db8::20", 0, 4491);
    EXPECT_EQ(L"2001:db8::20", AddressText(As(&global)));
    SOCKADDR_IN6 mapped = Ipv6("::ffff:192.168.1.20", 0, 4491);
    EXPECT_EQ(L"192.168.1.20", AddressText(As(&mapped)));
}

TEST(SourceAddress, NoAnswerGoesToPortZeroNorToManyAtOnce)
{
    ASSERT_TRUE(StartWinsock());
    struct Case {
        const char* address;
        WORD port;
        bool answerable;
    } v4[] = {
        {"192.168.1.20", 4491, true}, {"127.0.0.1", 50000, true}, {"192.168.1.20", 0, false},
        {"255.255.255.255", 4491, false}, {"224.0.0.1", 4491, false}, {"239.255.255.250", 4491, false},
        {"0.0.0.0", 4491, false},
    };
    for (const Case& c : v4) {
        SOCKADDR_IN address = Ipv4(c.address, c.port);
        EXPECT_EQ(c.answerable, IsAnswerable(As(&address))) << c.address << " port " << c.port;
    }
    Case v6[] = {
        {"fe80::1", 4491, true}, {"::1", 4491, true}, {"::1", 0, false}, {"ff02::1", 4491, false},
        {"::", 4491, false}, {"::ffff:255.255.255.255", 4491, false}, {"::ffff:10.0.0.1", 4491, true},
    };
    for (const Case& c : v6) {
        SOCKADDR_IN6 address = Ipv6(c.address, 0, c.port);
        EXPECT_EQ(c.answerable, IsAnswerable(As(&address))) << c.address << " port " << c.port;
    }
}

// ---- the history and the names shown ------------------------------------------------------

InboxRecord DirectRecord(const std::wstring& computer, const std::wstring& user, const std::wstring& text)
{
    InboxRecord record = {};
    // The fields are year, month, day of week, day, hour, minute, second and millisecond. The
    // formatted header below leaves out the day of week.
    record.arrival = SYSTEMTIME{2026, 12, 0, 13, 4, 30, 1, 2};
    // The size is written as given, not counted from the text. The 11-character text below is
    // still recorded as "13 bytes".
    record.size = 13;
    record.readable = true;
    record.text = text;
    record.origin = ORIGIN_DIRECT;
    record.senderComputer = computer;
    record.senderUser = user;
    record.senderAddress = L"fe80::1%3";
    return record;
}

// ---- answers held back ----------------------------------------------------------------

HeldAnswer NumberedAnswer(BYTE number)
{
    HeldAnswer answer = {};
    // Only the first byte is set. It numbers the answer, so the test can tell which one came out
    // of the queue.
    answer.bytes[0] = number;
    answer.size = 1;
    return answer;
}

TEST(AnswerQueue, EachAnswerFallsDueWithinTheSpreadAndTheQueueIsBounded)
{
    AnswerQueue queue(64);
    const ULONGLONG start = 100000;
    for (BYTE n = 0; n < 64; ++n)
        ASSERT_TRUE(queue.Hold(NumberedAnswer(n), start));
    // A queue built for 64 answers refuses the 65th, and Hold reports that by returning false.
    EXPECT_FALSE(queue.Hold(NumberedAnswer(64), start)) << "full";
    // WaitBefore never asks to wait past the spread while answers are held. With nothing held, it
    // returns the longest wait it was given, 7 here.
    EXPECT_LE(queue.WaitBefore(start, 10000), ANSWER_SPREAD_MS);
    EXPECT_EQ(0u, queue.WaitBefore(start + ANSWER_SPREAD_MS, 10000));
    EXPECT_EQ(7u, AnswerQueue().WaitBefore(start, 7)) << "nothing held: the whole wait";

    // Taken in the order they fall due, none before its time, all by the spread's end.
    std::vector<bool> seen(64, false);
    ULONGLONG due = start;
    size_t taken = 0;
    HeldAnswer answer;
    // Time advances one millisecond at a time. Each answer must come out exactly once, and all 64
    // must be out by the end of the spread.
    for (ULONGLONG now = start; now <= start + ANSWER_SPREAD_MS; ++now) {
        while (queue.TakeDue(now, &answer)) {
            ASSERT_LT(answer.bytes[0], 64);
            EXPECT_FALSE(seen[answer.bytes[0]]);
            seen[answer.bytes[0]] = true;
            EXPECT_GE(now, due);
            due = now;
            ++taken;
        }
        if (queue.Count()) {
            // TakeDue has already drained everything due at now, so any answer still held must lie
            // in the future.
            EXPECT_GT(queue.WaitBefore(now, 10000), 0u);
        }
    }
    EXPECT_EQ(64u, taken);
    EXPECT_EQ(0u, queue.Count());
    EXPECT_TRUE(queue.Hold(NumberedAnswer(1), start)) << "room again";
}

TEST(AnswerQueue, SpreadsAnswersOverTheWindowRatherThanAtOneMoment)
{
    AnswerQueue queue(MAX_HELD_ANSWERS);
    for (size_t n = 0; n < MAX_HELD_ANSWERS; ++n)
        ASSERT_TRUE(queue.Hold(NumberedAnswer(1), 0));
    size_t firstHalf = 0;
    HeldAnswer answer;
    // Everything was held at time 0, so this takes every answer due by the middle of the spread.
    while (queue.TakeDue(ANSWER_SPREAD_MS / 2, &answer))
        ++firstHalf;
    // 256 uniform delays: each half of the window gets some, far from all.
    EXPECT_GT(firstHalf, MAX_HELD_ANSWERS / 4);
    EXPECT_LT(firstHalf, MAX_HELD_ANSWERS * 3 / 4);
}

TEST(DirectHistory, KeepsWhereATextCameFromAndReadsOlderRecordsAsMailslot)
{
    const InboxRecord direct = DirectRecord(L"PC-12", L"anna", L"Hello\nworld");
    const std::string written = FormatHistoryRecord(direct);
    // A direct header adds the word "direct" and the address, then the computer and user names,
    // between the size and the line count.
    EXPECT_EQ(0u, written.find("--- 2026-12-13 04:30:01.002 | 13 bytes | direct fe80::1%3 | PC-12 | anna | 2 lines\r\n"))
        << written;
    // This older header has no origin field. It must still be read, as a mailslot record with no
    // address.
    const std::string older = "--- 2026-12-12 14:35:07.123 | 13 bytes | 1 line\r\n  Hello\r\n\r\n";
    InboxRecord unreadable = DirectRecord(L"", L"", L"the text is not valid UTF-8");
    unreadable.readable = false;

    const std::vector<InboxRecord> read =
        ParseHistory(older + written + FormatHistoryRecord(unreadable), static_cast<size_t>(-1));
    ASSERT_EQ(3u, read.size());
    EXPECT_EQ(ORIGIN_MAILSLOT, read[0].origin);
    EXPECT_EQ(L"Hello", read[0].text);
    EXPECT_TRUE(read[0].senderAddress.empty());
    EXPECT_EQ(ORIGIN_DIRECT, read[1].origin);
    EXPECT_EQ(L"PC-12", read[1].senderComputer);
    EXPECT_EQ(L"anna", read[1].senderUser);
    EXPECT_EQ(L"fe80::1%3", read[1].senderAddress);
    EXPECT_EQ(L"Hello\nworld", read[1].text);
    EXPECT_EQ(ORIGIN_DIRECT, read[2].origin);
    EXPECT_FALSE(read[2].readable);
    EXPECT_EQ(L"", read[2].senderComputer);
    // An unreadable record still keeps its text and its empty names through the round trip.
    EXPECT_EQ(L"the text is not valid UTF-8", read[2].text);
}

TEST(DirectHistory, ACraftedNameCannotBreakALineOrAddAField)
{
    const std::wstring computer = L"EVIL\r\n--- 2030-01-01 00:00:00.000 | 5 bytes | 1 line";
    // The user name holds the field separator " | ", a tab, literal "[U+0041]" text, U+202E and a
    // control character. The last check needs literal bracket text and an escaped code to read
    // back differently.
    const std::wstring user = L"a | b\t[U+0041]\x202E\x0001";
    const std::string written = FormatHistoryRecord(DirectRecord(computer, user, L"text"));
    // Three line feeds are expected: one for the header, one for the single text line, and one for
    // the blank line that ends the record. The name's own CR LF must not add a fourth.
    EXPECT_EQ(3, std::count(written.begin(), written.end(), '\n')) << written;
    const std::vector<InboxRecord> read = ParseHistory(written, static_cast<size_t>(-1));
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(computer, read[0].senderComputer);
    EXPECT_EQ(user, read[0].senderUser);
    EXPECT_EQ(L"text", read[0].text);
}

TEST(DirectHistory, ADamagedOriginDropsOnlyItsRecord)
{
    const std::string good = FormatHistoryRecord(DirectRecord(L"PC", L"u", L"kept"));
    // This header says "direct" but has only one name field. Only this record is lost, and the
    // record after it still reads.
    const std::string damaged = "--- 2026-12-12 14:35:07.123 | 13 bytes | direct 1.2.3.4 | PC | 1 line\r\n  x\r\n\r\n";
    const std::vector<InboxRecord> read = ParseHistory(damaged + good, static_cast<size_t>(-1));
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(L"kept", read[0].text);
}

TEST(VisibleName, ShowsLineBreaksTabsAndInvisiblesAsSymbolsOnOneLine)
{
    // CR, LF, tab and escape become their Unicode control-picture symbols, and U+202E is written
    // by its code. The second call shows that letters and a surrogate pair pass through unchanged.
    EXPECT_EQ(L"PC\x240D\x240A" L"2\x2409x[U+202E]\x241B", MakeVisibleName(L"PC\r\n2\tx\x202E\x1B"));
    EXPECT_EQ(L"Gr\x00FC\x00DF \xD83D\xDE00", MakeVisibleName(L"Gr\x00FC\x00DF \xD83D\xDE00"));
}

struct VisibleNameCase {
    const char* what;
    std::wstring name;
    std::wstring shown;
};

// A name is told from another by its look alone: what shows as nothing or as
// a blank is shown by its code, in the inbox (MakeVisibleName) and in the
// plug-in (VisibleNameInto) alike.
TEST(VisibleName, ShowsWhatLooksBlankOrLikeNothingByItsCode)
{
    const VisibleNameCase cases[] = {
        {"joiners", L"A\x200D" L"B\x200C" L"C", L"A[U+200D]B[U+200C]C"},
        {"variation selectors", L"PC\xFE0F\xDB40\xDD00", L"PC[U+FE0F][U+E0100]"},
        {"Hangul fillers", L"\x115F\x1160\x3164\xFFA0", L"[U+115F][U+1160][U+3164][U+FFA0]"},
        {"braille blank", L"\x2800", L"[U+2800]"},
        {"other spaces", L"A\x00A0" L"B\x2002" L"C\x3000", L"A[U+00A0]B[U+2002]C[U+3000]"},
        {"combining grapheme joiner", L"A\x034F", L"A[U+034F]"},
        {"a space and letters stay", L"Anna Meier \x00E9\x4E16", L"Anna Meier \x00E9\x4E16"},
        {"a flag stays", L"\xD83C\xDFF4\xDB40\xDC67\xDB40\xDC62\xDB40\xDC65\xDB40\xDC6E\xDB40\xDC67\xDB40\xDC7F",
         L"\xD83C\xDFF4\xDB40\xDC67\xDB40\xDC62\xDB40\xDC65\xDB40\xDC6E\xDB40\xDC67\xDB40\xDC7F"},
    };
    for (const VisibleNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shown, MakeVisibleName(c.name));
        wchar_t out[64];
        // The count returned leaves out the terminator, and the buffer is terminated, so it
        // compares equal as a C string.
        EXPECT_EQ(c.shown.size(), VisibleNameInto(c.name.data(), c.name.size(), out, 64));
        EXPECT_EQ(c.shown, std::wstring(out));
    }
    // A text keeps what shapes its emoji and scripts.
    EXPECT_EQ(L"\x2764\xFE0F A\x200D" L"B", MakeVisible(L"\x2764\xFE0F A\x200D" L"B"));
}

TEST(VisibleName, IntoABufferEndsBeforeWhatDoesNotFitWhole)
{
    const std::wstring name = L"AB\x202E" L"C";
    wchar_t out[8];
    out[7] = L'x';
    // "AB" takes 2 units, and "[U+202E]" needs 8 more plus the terminator, which 8 units cannot
    // hold. The output stops before the escape rather than cutting it.
    EXPECT_EQ(2u, VisibleNameInto(name.data(), name.size(), out, 8)) << "[U+202E] needs 8 units and the terminator";
    EXPECT_EQ(std::wstring(L"AB"), out);
    wchar_t room[12];
    // 12 units hold all 11 shown units and the terminator.
    EXPECT_EQ(11u, VisibleNameInto(name.data(), name.size(), room, 12));
    EXPECT_EQ(std::wstring(L"AB[U+202E]C"), room);
    // With room for only the terminator, nothing is written but the terminator, and the count is
    // 0.
    EXPECT_EQ(0u, VisibleNameInto(name.data(), name.size(), room, 1));
    EXPECT_EQ(std::wstring(), room);
}

} // namespace
