#include "history_format.h"

#include "history_syntax.h"
#include "text_lines.h"
#include "time_text.h"
#include "utf8.h"
#include "visible_text.h"

static_assert(sizeof REPLY_OUTCOME_WORDS / sizeof REPLY_OUTCOME_WORDS[0] == REPLY_NOT_SENT + 1,
              "a word for every outcome of a reply");

namespace {

std::string Counted(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Origin(const InboxRecord& record)
{
    if (record.origin != ORIGIN_DIRECT)
        return std::string();
    const std::string fields = EncodeUtf8(EscapeField(record.senderAddress)) + FIELD_SEPARATOR
        + EncodeUtf8(EscapeField(record.senderComputer)) + FIELD_SEPARATOR + EncodeUtf8(EscapeField(record.senderUser))
        + FIELD_SEPARATOR;
    if (!record.outgoing)
        return DIRECT_ORIGIN + fields;
    return REPLY_ORIGIN + fields + REPLY_OUTCOME_WORDS[record.outcome] + FIELD_SEPARATOR;
}

std::string Header(const InboxRecord& record)
{
    return RECORD_START + EncodeUtf8(StampText(record.arrival, true)) + FIELD_SEPARATOR
        + Counted(record.size, "byte", "bytes") + FIELD_SEPARATOR + Origin(record);
}

// The escaped text's lines, each indented and ending with the break it had:
// the last one, which had none, ends the way every line of the file does. A
// text that ends with a break has an empty last line, so that a reader can
// tell.
std::string IndentedLines(const std::wstring& escaped, size_t* count)
{
    std::vector<TextLine> lines = SplitLines(escaped);
    if (!lines.empty() && lines.back().lineBreak != LINE_BREAK_NONE)
        lines.push_back(TextLine{std::wstring(), LINE_BREAK_NONE});
    std::string written;
    for (const TextLine& line : lines)
        written += LINE_INDENT + EncodeUtf8(line.text) + (line.lineBreak == LINE_BREAK_LF ? "\n" : LINE_END);
    *count = lines.size();
    return written;
}

} // namespace

std::string FormatHistoryRecord(const InboxRecord& record)
{
    if (!record.readable)
        return Header(record) + UNREADABLE + EncodeUtf8(EscapeText(record.text)) + LINE_END + LINE_END;
    size_t count = 0;
    const std::string lines = IndentedLines(EscapeText(record.text), &count);
    return Header(record) + Counted(count, "line", "lines") + LINE_END + lines + LINE_END;
}
