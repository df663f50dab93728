// What the window says of a record's sender, in the From column, the list
// item's tip, the text box's heading and the reply box's label, and which
// records can be answered or sent again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "inbox_record.h"
#include "reply_sender.h"

namespace {

InboxRecord Direct(const std::wstring& computer, const std::wstring& user, const std::wstring& address)
{
    // Zero-initialised except for the fields set here: a readable direct record with a sender
    // computer, user and address.
    InboxRecord record = {};
    record.readable = true;
    record.text = L"hello";
    record.origin = ORIGIN_DIRECT;
    record.senderComputer = computer;
    record.senderUser = user;
    record.senderAddress = address;
    return record;
}

InboxRecord Reply(ReplyOutcome outcome)
{
    // ReplyRecord builds the reply from the record it answers and the reply text; each case then
    // sets the outcome.
    InboxRecord record = ReplyRecord(Direct(L"PC-12", L"anna", L"192.168.1.20"), L"thanks");
    record.outcome = outcome;
    return record;
}

TEST(RecordTexts, SayWhoSentItOrWhoItWentToAndHow)
{
    // Its origin and sender fields keep their zero values, which the first case expects to read as
    // an unknown sender.
    InboxRecord mailslot = {};
    mailslot.readable = true;
    mailslot.text = L"hello";
    const struct {
        const char* what;
        InboxRecord record;
        const wchar_t* from;
        const wchar_t* tip;
        const wchar_t* heading;
        bool canReply;
        bool canSendAgain;
    } cases[] = {
        {"a mailslot text", mailslot, L"unknown sender", L"", L"Te&xt from an unknown sender", false, false},
        {"a direct text", Direct(L"PC-12", L"anna", L"192.168.1.20"), L"PC-12\\anna", L"PC-12\\anna (192.168.1.20)",
         L"Te&xt from PC-12\\anna (192.168.1.20)", true, false},
        // A name's "&" marks no mnemonic, and its invisible characters show.
        {"names made visible", Direct(L"R&D\r\n", L"b\x202E", L"fe80::1%3"), L"R&D\x240D\x240A\\b[U+202E]",
         L"R&D\x240D\x240A\\b[U+202E] (fe80::1%3)", L"Te&xt from R&&D\x240D\x240A\\b[U+202E] (fe80::1%3)", true, false},
        {"a reply awaiting its receipt", Reply(REPLY_SENDING), L"to PC-12, sending", L"PC-12\\anna (192.168.1.20)",
         L"Te&xt to PC-12\\anna (192.168.1.20)", false, false},
        {"a reply received", Reply(REPLY_RECEIVED), L"to PC-12, received", L"PC-12\\anna (192.168.1.20)",
         L"Te&xt to PC-12\\anna (192.168.1.20)", false, false},
        {"a reply not answered", Reply(REPLY_NO_ANSWER), L"no answer from PC-12", L"PC-12\\anna (192.168.1.20)",
         L"Te&xt to PC-12\\anna (192.168.1.20)", false, true},
        {"a reply not sent", Reply(REPLY_NOT_SENT), L"to PC-12, not sent", L"PC-12\\anna (192.168.1.20)",
         L"Te&xt to PC-12\\anna (192.168.1.20)", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.from, OriginText(c.record)) << c.what;
        EXPECT_EQ(c.tip, SenderTip(c.record)) << c.what;
        EXPECT_EQ(c.heading, TextHeading(c.record)) << c.what;
        EXPECT_EQ(c.canReply, CanReplyTo(c.record)) << c.what;
        EXPECT_EQ(c.canSendAgain, CanSendAgain(c.record)) << c.what;
    }
    // The reply box's label doubles "&" and shows the names in visible form, as the heading does.
    EXPECT_EQ(L"Your re&ply to R&&D\x240D\x240A\\b[U+202E] (fe80::1%3)",
              ReplyLabel(Direct(L"R&D\r\n", L"b\x202E", L"fe80::1%3")));
}

// A reply is as long as the plug-in lets a selection be, counted in bytes of UTF-8.
TEST(ReplyLimit, CountsBytesOfUtf8UpToThePluginsLimit)
{
    // The limit is 414 bytes. 138 euro signs at 3 bytes each make 414, a surrogate pair counts 4
    // bytes and CR LF counts 2. An empty reply never fits.
    const struct {
        std::wstring text;
        size_t bytes;
        bool fits;
    } cases[] = {
        {L"", 0, false},
        {std::wstring(414, L'a'), 414, true},
        {std::wstring(415, L'a'), 415, false},
        {std::wstring(138, L'\x20AC'), 414, true},                   // the euro sign: 3 bytes
        {std::wstring(412, L'a') + L"\x00E9", 414, true},            // 2 bytes
        {std::wstring(413, L'a') + L"\x00E9", 415, false},
        {std::wstring(410, L'a') + L"\xD83D\xDE00", 414, true},      // a pair: 4 bytes
        {std::wstring(411, L'a') + L"\xD83D\xDE00", 415, false},
        {std::wstring(412, L'a') + L"\r\n", 414, true},
    };
    for (const auto& c : cases) {
        // The text's length in UTF-16 units is streamed to tell failing cases apart.
        EXPECT_EQ(c.bytes, ReplyBytes(c.text)) << c.text.size();
        EXPECT_EQ(c.fits, ReplyFits(ReplyBytes(c.text))) << c.text.size();
    }
}

} // namespace
