/*
 * Turns history text back into InboxRecord values, undoing FormatHistoryRecord. The bytes are
 * split into lines that end in a line feed. Each record is a header line read field by field, then
 * as many indented text lines as the header counts, then one empty line. A record that fails any
 * check is passed over one line at a time, so reading goes on at the next line that reads as a
 * header. ParseHistoryRecords also returns how many bytes it used, so that a caller reading in
 * pieces knows where to go on; ParseHistory reads a whole buffer and keeps only its last records.
 */
#include "history_parser.h"

#include <string.h>

#include "direct_datagram.h"
#include "history_syntax.h"
#include "mailslot_server.h"
#include "utf8.h"
#include "visible_text.h"

namespace {

// The longest reason accepted after UNREADABLE, in UTF-8 bytes; an empty or longer one makes the
// header damaged.
const size_t MAX_REASON_LENGTH = 200;
// Nine digits stay below 1,000,000,000, which a DWORD holds; Number refuses a tenth digit when
// given this bound.
const size_t MAX_NUMBER_DIGITS = 9;
// An address; a declared name with every byte of it escaped, "[U+XXXXXX]".
const size_t MAX_ADDRESS_FIELD = 80;
const size_t ESCAPED_CHARACTER_SIZE = 10;
const size_t MAX_NAME_FIELD = MAX_DECLARED_NAME * ESCAPED_CHARACTER_SIZE;

// For "ab\r\n" at offset 0: start 0, length 2, crlf true, end 4.
struct Line {
    size_t start;
    size_t length;  // without its line break
    bool crlf;      // it ended in CR LF, not in LF alone
    size_t end;     // just after its line break
};

// The lines that end in a line feed; a last line without one is left out.
std::vector<Line> CompleteLines(const std::string& bytes)
{
    std::vector<Line> lines;
    size_t start = 0;
    // Bytes after the last line feed make no Line, so a piece cut in the middle of a line leaves
    // that line for the next read.
    for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        // `end > start` keeps an empty line from looking back at the previous line's feed, or
        // before the buffer when end is 0.
        const bool crlf = end > start && bytes[end - 1] == '\r';
        lines.push_back(Line{start, end - start - (crlf ? 1 : 0), crlf, end + 1});
        start = end + 1;
    }
    return lines;
}

// On a mismatch `*at` is left where it was, so the caller can try another word at the same place.
bool Expect(const std::string& text, size_t* at, const char* expected)
{
    const size_t length = strlen(expected);
    if (text.compare(*at, length, expected) != 0)
        return false;
    *at += length;
    return true;
}

bool Number(const std::string& text, size_t* at, size_t digits, DWORD* value)
{
    size_t end = *at;
    DWORD number = 0;
    while (end < text.size() && end - *at < digits && text[end] >= '0' && text[end] <= '9')
        number = number * 10 + static_cast<DWORD>(text[end++] - '0');
    // At least one digit is needed. With MAX_NUMBER_DIGITS, "1234567890" fails outright instead of
    // giving 123456789 and leaving a 0 behind.
    if (end == *at || (digits == MAX_NUMBER_DIGITS && end < text.size() && text[end] >= '0' && text[end] <= '9'))
        return false;
    *at = end;
    *value = number;
    return true;
}

// One field of the time stamp: exactly `digits` digits within [low, high],
// then `separator` unless it is empty.
bool StampField(const std::string& text, size_t* at, size_t digits, DWORD low, DWORD high, const char* separator,
                WORD* field)
{
    const size_t start = *at;
    DWORD value = 0;
    // The exact width is checked here: "2026-1-05" reads month "1", one digit, and fails.
    if (!Number(text, at, digits, &value) || *at - start != digits || value < low || value > high)
        return false;
    *field = static_cast<WORD>(value);
    return Expect(text, at, separator);
}

bool ParseStamp(const std::string& text, size_t* at, SYSTEMTIME* time)
{
    *time = SYSTEMTIME();
    // The fields are read in the order StampText writes them, each with its separator; 1601 to
    // 30827 is the year range SYSTEMTIME can hold.
    return StampField(text, at, 4, 1601, 30827, "-", &time->wYear) && StampField(text, at, 2, 1, 12, "-", &time->wMonth)
        && StampField(text, at, 2, 1, 31, " ", &time->wDay) && StampField(text, at, 2, 0, 23, ":", &time->wHour)
        && StampField(text, at, 2, 0, 59, ":", &time->wMinute) && StampField(text, at, 2, 0, 59, ".", &time->wSecond)
        && StampField(text, at, 3, 0, 999, "", &time->wMilliseconds);
}

bool CountWord(const std::string& text, size_t* at, DWORD count, const char* one, const char* many)
{
    // "1 byte" but "0 bytes" and "2 bytes"; a word that does not match the count damages the
    // header.
    return Expect(text, at, count == 1 ? one : many);
}

bool DecodeUtf8Part(const std::string& bytes, size_t start, size_t length, std::wstring* text)
{
    return DecodeStrictUtf8(reinterpret_cast<const BYTE*>(bytes.data() + start), static_cast<DWORD>(length), text);
}

// One field of the origin, up to the next separator, unescaped.
bool OriginField(const std::string& header, size_t* at, size_t limit, std::wstring* field)
{
    // The limit applies to the escaped bytes, before unescaping. EscapeField escapes "|", so the
    // first separator found ends the field.
    const size_t end = header.find(FIELD_SEPARATOR, *at);
    std::wstring escaped;
    if (end == std::string::npos || end - *at > limit || !DecodeUtf8Part(header, *at, end - *at, &escaped))
        return false;
    *field = UnescapeText(escaped);
    *at = end + strlen(FIELD_SEPARATOR);
    return true;
}

// "<outcome> | " of a reply.
bool ReplyOutcomeField(const std::string& header, size_t* at, ReplyOutcome* outcome)
{
    for (int k = REPLY_SENDING; k <= REPLY_NOT_SENT; ++k) {
        // The separator is part of the match, so one outcome word cannot pass as the start of a
        // longer one.
        if (Expect(header, at, (std::string(REPLY_OUTCOME_WORDS[k]) + FIELD_SEPARATOR).c_str())) {
            *outcome = static_cast<ReplyOutcome>(k);
            return true;
        }
    }
    return false;
}

// "direct <address> | <computer> | <user> | ", "reply to <address> | <computer>
// | <user> | <outcome> | ", or nothing for the mailslot.
bool ParseOrigin(const std::string& header, size_t* at, InboxRecord* record)
{
    // A header with neither prefix is a mailslot record, and `*at` stays where the line count or
    // UNREADABLE begins.
    record->origin = ORIGIN_MAILSLOT;
    record->outgoing = Expect(header, at, REPLY_ORIGIN);
    if (!record->outgoing && !Expect(header, at, DIRECT_ORIGIN))
        return true;
    record->origin = ORIGIN_DIRECT;
    return OriginField(header, at, MAX_ADDRESS_FIELD, &record->senderAddress)
        && OriginField(header, at, MAX_NAME_FIELD, &record->senderComputer)
        && OriginField(header, at, MAX_NAME_FIELD, &record->senderUser)
        && (!record->outgoing || ReplyOutcomeField(header, at, &record->outcome));
}

// "--- <stamp> | <n> bytes | [<origin>]<k> lines" or "... | [<origin>]unreadable: <reason>".
bool ParseHeader(const std::string& header, InboxRecord* record, size_t* lineCount)
{
    size_t at = 0;
    DWORD lines = 0;
    // A size above MAX_READ_SIZE cannot belong to a datagram, so the header is damaged.
    if (!Expect(header, &at, RECORD_START) || !ParseStamp(header, &at, &record->arrival)
        || !Expect(header, &at, FIELD_SEPARATOR) || !Number(header, &at, MAX_NUMBER_DIGITS, &record->size)
        || record->size > MAX_READ_SIZE || !CountWord(header, &at, record->size, " byte", " bytes")
        || !Expect(header, &at, FIELD_SEPARATOR) || !ParseOrigin(header, &at, record))
        return false;
    // The rest of the header line is the reason; such a record has no text lines, only its closing
    // empty line.
    if (Expect(header, &at, UNREADABLE)) {
        std::wstring reason;
        const size_t length = header.size() - at;
        if (length == 0 || length > MAX_REASON_LENGTH || !DecodeUtf8Part(header, at, length, &reason))
            return false;
        record->readable = false;
        record->text = UnescapeText(reason);
        *lineCount = 0;
        return true;
    }
    // Each line but the last ends in a break, a byte of the datagram at
    // least, and a text that ends in a break has an empty last line.
    if (!Number(header, &at, MAX_NUMBER_DIGITS, &lines) || lines > record->size + 2
        || !CountWord(header, &at, lines, " line", " lines") || at != header.size())
        return false;
    // Here the count is within the size (13 bytes allow up to 15 lines), and nothing followed the
    // word "lines".
    record->readable = true;
    *lineCount = lines;
    return true;
}

// A text line: indented, UTF-8; joined to the next with the break it had.
bool AppendTextLine(const std::string& bytes, const Line& line, bool last, std::wstring* text)
{
    size_t at = line.start;
    std::wstring decoded;
    // A line within the count that lacks the indent means the count does not fit the text.
    if (bytes.compare(at, strlen(LINE_INDENT), LINE_INDENT) != 0)
        return false;
    at += strlen(LINE_INDENT);
    if (!DecodeUtf8Part(bytes, at, line.start + line.length - at, &decoded))
        return false;
    *text += decoded;
    // The last line gets no break: the CR LF that ends it in the file belongs to the record, not
    // to the text.
    if (!last)
        *text += line.crlf ? L"\r\n" : L"\n";
    return true;
}

enum RecordResult { RECORD_READ, RECORD_DAMAGED, RECORD_UNFINISHED };

// The record whose header is line `first`.
RecordResult ParseRecord(const std::string& bytes, const std::vector<Line>& lines, size_t first, InboxRecord* record,
                         size_t* used)
{
    size_t lineCount = 0;
    const std::string header = bytes.substr(lines[first].start, lines[first].length);
    if (!ParseHeader(header, record, &lineCount))
        return RECORD_DAMAGED;
    // The text lines are first+1 through first+lineCount, and the empty line is first+1+lineCount.
    // With a header at 0 and 2 lines, 4 complete lines are needed.
    if (first + lineCount + 1 >= lines.size())
        return RECORD_UNFINISHED;
    std::wstring text;
    for (size_t k = 0; k < lineCount; ++k) {
        if (!AppendTextLine(bytes, lines[first + 1 + k], k + 1 == lineCount, &text))
            return RECORD_DAMAGED;
    }
    // A closing line that is not empty means the counted lines ran into something else.
    if (lines[first + 1 + lineCount].length != 0)
        return RECORD_DAMAGED;
    // An unreadable record keeps the reason ParseHeader set; a readable one is unescaped once,
    // after joining.
    if (record->readable)
        record->text = UnescapeText(text);
    *used = lineCount + 2;
    return RECORD_READ;
}

} // namespace

size_t ParseHistoryRecords(const std::string& bytes, bool whole, std::vector<ParsedRecord>* records)
{
    const std::vector<Line> lines = CompleteLines(bytes);
    for (size_t at = 0; at < lines.size();) {
        ParsedRecord parsed = {};
        size_t used = 0;
        const RecordResult result = ParseRecord(bytes, lines, at, &parsed.record, &used);
        // Within a piece, the record goes on past the bytes read. Returning its header's start
        // makes the caller read again from there.
        if (result == RECORD_UNFINISHED && !whole)
            return lines[at].start;
        // Damaged, or unfinished in a whole file: only the header line is passed over, and each
        // next line is tried as a header.
        if (result != RECORD_READ) {
            ++at;
            continue;
        }
        // The span runs from the header's first byte to just after the closing empty line's break.
        parsed.offset = lines[at].start;
        parsed.length = lines[at + used - 1].end - parsed.offset;
        records->push_back(parsed);
        at += used;
    }
    // A whole file uses every byte. A piece uses bytes up to the end of its last complete line, so
    // a partial line is read again. With no complete line the result is 0, which makes ReadPiece
    // read on.
    if (whole || lines.empty())
        return whole ? bytes.size() : 0;
    return lines.back().end;
}

std::vector<InboxRecord> ParseHistory(const std::string& bytes, size_t latest)
{
    std::vector<ParsedRecord> parsed;
    ParseHistoryRecords(bytes, true, &parsed);
    // With 10 parsed and latest 3, first is 7, and records 7 to 9 are kept.
    const size_t first = parsed.size() > latest ? parsed.size() - latest : 0;
    std::vector<InboxRecord> records;
    for (size_t k = first; k < parsed.size(); ++k)
        records.push_back(parsed[k].record);
    return records;
}
