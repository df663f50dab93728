/*
 * Splits a text at line feeds and records each line's kind of break.
 */
#include "text_lines.h"

std::vector<TextLine> SplitLines(const std::wstring& text)
{
    std::vector<TextLine> lines;
    size_t start = 0;
    for (size_t feed = text.find(L'\n'); feed != std::wstring::npos; feed = text.find(L'\n', start)) {
        // For example, "a\r\nb" gives {"a", CRLF} and {"b", NONE}. The check feed > start keeps an
        // empty line from reading before its own start.
        const bool carriageReturn = feed > start && text[feed - 1] == L'\r';
        const size_t end = carriageReturn ? feed - 1 : feed;
        lines.push_back(TextLine{text.substr(start, end - start), carriageReturn ? LINE_BREAK_CRLF : LINE_BREAK_LF});
        start = feed + 1;
    }
    if (start < text.size())
        lines.push_back(TextLine{text.substr(start), LINE_BREAK_NONE});
    return lines;
}
