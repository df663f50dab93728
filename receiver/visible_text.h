// Text from the network, made safe to show and kept losslessly: nothing in it
// can act on the display instead of being shown, and nothing in it is present
// yet unseen.
#pragma once

#include <string>

// `text` with every character that would act on the display or be present
// yet unseen replaced by a visible symbol:
// - C0 controls other than tab, line feed and carriage return, and DEL, by
//   their control pictures (U+2400-U+2421), such as U+241B for escape;
// - C1 controls (U+0080-U+009F), and the format characters and line and
//   paragraph separators of the Unicode data (general category Cf, Zl, Zp:
//   invisible_chars.inc), by their code point in brackets with 4 to 6
//   upper-case hex digits, such as "[U+202E]" or "[U+E0041]". Among them are
//   the characters that reorder text, the direction marks, zero-width spaces,
//   the soft hyphen and the tag characters.
// Kept as they are, because they shape visible writing: the zero-width
// joiner and non-joiner (U+200D, U+200C), and a whole emoji flag tag
// sequence: U+1F3F4, the 3 to 7 tags of a subdivision's lower-case letters
// and digits (U+E0061-U+E007A, U+E0030-U+E0039), and the cancel tag U+E007F. A surrogate that is not part of a pair is kept too (the strict
// decoder never makes one). A text can then neither forge a heading nor hide
// or reorder its content.
std::wstring MakeVisible(const std::wstring& text);

// A name a sender or an answering inbox declares, shown on one line and told
// from other names by its look: as MakeVisible, and tab, line feed and
// carriage return by their control pictures too, and by their codes in
// brackets what shows as nothing or as a blank: the joiners, the variation
// selectors (U+FE00-U+FE0F, U+E0100-U+E01EF) and the other default ignorable
// characters, the Hangul fillers (U+115F, U+1160, U+3164, U+FFA0), the
// braille blank (U+2800) and every space but U+0020 (visible_chars.cpp).
// VisibleNameInto (visible_chars.h) makes the same without a runtime.
std::wstring MakeVisibleName(const std::wstring& name);

// `raw` in a form that can be written to a file or a console line by line
// and read back exactly with UnescapeText:
// - every character MakeVisible replaces becomes its code point in brackets,
//   "[U+XXXX]" (4 to 6 upper-case hex digits; C0 controls and DEL too, not
//   their pictures);
// - a carriage return not followed by a line feed becomes "[U+000D]";
// - a "[" followed by "U+" becomes "[U+005B]";
// - everything else stays: tab, line feed, CR LF, every visible character,
//   the joiners and whole emoji flag tag sequences.
std::wstring EscapeText(const std::wstring& raw);

// As EscapeText, for a field of a line with fields separated by "|": tab,
// line feed, carriage return and "|" become codes as well. UnescapeText
// reads it back.
std::wstring EscapeField(const std::wstring& raw);

// The text EscapeText was given: every "[U+" with 4 to 6 upper-case hex
// digits and "]" that names a code point up to U+10FFFF other than a
// surrogate becomes that character; anything else stays as it stands. A
// visible form written before texts were escaped (such as U+241B, the
// picture of escape, or "[U+202E]") reads back as a text that MakeVisible
// shows the same way.
std::wstring UnescapeText(const std::wstring& escaped);
