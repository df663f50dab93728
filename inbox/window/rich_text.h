// The text box's whole content as one rich text document, so that the box
// lays it out once: the text, the stretches its font lacks in the fonts
// that have them, and the marks of a search. Every character of the text is
// written escaped: a text from the network is never read as formatting.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "font_fallback.h"
#include "text_search.h"

// The box's own font and the colours of a mark.
struct RichTextLook {
    std::wstring face;
    BYTE charSet;
    COLORREF markText;
    COLORREF markBack;
};

// `text` as a rich text document: in `look`'s face, each of `fallbacks` in
// its own face, each of `marks` in the mark's colours. The positions of both
// are positions in `text`, each list in order and without overlaps of its
// own; a mark and a fallback run may overlap. Each line break (CR LF, a lone
// LF or CR) is a paragraph's end; a text that ends with one ends with an
// empty paragraph. The size is not written: the box's own
// stays.
std::string RichText(const std::wstring& text, const RichTextLook& look, const std::vector<FallbackRun>& fallbacks,
                     const std::vector<MatchRange>& marks);
