// Text from the network, made safe to show: nothing in it can act on the
// display instead of being shown.
#pragma once

#include <string>

// `text` with every control character other than tab, line feed and carriage
// return, and every character that reorders the direction of text
// (U+202A-U+202E, U+2066-U+2069), replaced by a visible symbol: C0 controls
// and DEL by their control pictures (U+2400-U+2421), the others by their code
// in brackets, such as "[U+202E]". A text can then neither forge a heading
// nor hide or reorder its content.
std::wstring MakeVisible(const std::wstring& text);
