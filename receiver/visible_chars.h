// Which characters the visible form of a text or a name replaces, and the
// symbols shown for them, on plain UTF-16 buffers: the plug-in, which links no
// runtime, shows the names that answer a probe the way the inbox shows a
// sender's (visible_text.h builds on this).
#pragma once

#include <windows.h>

// A name is shown on one line and told from other names by its look alone:
// more is replaced in it than in a text.
enum VisibleScope {
    VISIBLE_TEXT,
    VISIBLE_NAME,
};

// What starts at one place of a text: an emoji flag tag sequence or one code
// point, and whether the visible form replaces it.
struct VisiblePiece {
    size_t units;
    DWORD codePoint;
    bool replaced;
};

// "[U+XXXXXX]" at its longest, with the terminator.
const size_t MAX_SYMBOL_TEXT = 11;

// The code point at `at` (before `length`) and in `units` how many UTF-16
// units it takes: 2 for a surrogate pair, else 1. A surrogate that is not part
// of a pair is returned as it is.
DWORD CodePointIn(const wchar_t* text, size_t length, size_t at, size_t* units);

VisiblePiece VisiblePieceAt(const wchar_t* text, size_t length, size_t at, VisibleScope scope);

// `codePoint` as "[U+XXXX]" (4 to 6 upper-case hex digits), terminated; its length.
size_t CodeInBrackets(DWORD codePoint, wchar_t (&code)[MAX_SYMBOL_TEXT]);
// What the visible form shows for a replaced `codePoint`: a C0 control or DEL
// by its control picture, anything else by its code in brackets; its length.
size_t VisibleSymbol(DWORD codePoint, wchar_t (&symbol)[MAX_SYMBOL_TEXT]);

// The visible form of the name in the first `length` units of `name`, as
// MakeVisibleName makes it, into `out` of `capacity` units with the
// terminator; a piece that does not fit whole ends it there. Its length.
size_t VisibleNameInto(const wchar_t* name, size_t length, wchar_t* out, size_t capacity);
