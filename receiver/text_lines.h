// The lines of a text, as the receivers write a text out line by line (the
// console receiver, the inbox's history file).
#pragma once

#include <string>
#include <vector>

enum LineBreak {
    LINE_BREAK_NONE, // the text's last line, when the text does not end with a break
    LINE_BREAK_LF,
    LINE_BREAK_CRLF,
};

struct TextLine {
    std::wstring text;   // without its break; may hold carriage returns not followed by a line feed
    LineBreak lineBreak;
};

// The lines of `text`, in order. A line ends at a line feed; a carriage
// return right before the line feed belongs to the break (LINE_BREAK_CRLF),
// any other stays in the line's text. Each line's text followed by its break
// gives `text` back exactly. An empty text has no lines, and a text that ends
// with a break has no empty line after the last one.
std::vector<TextLine> SplitLines(const std::wstring& text);
