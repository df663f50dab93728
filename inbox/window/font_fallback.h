// Fonts for the characters a font has no glyphs for, as the system's own
// drawing finds them: among the fonts it links to that font. A rich edit
// control binds such fonts itself on Windows; Wine's draws every stretch in
// its own font, and shows missing glyphs as boxes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct FallbackRun {
    size_t start;
    size_t length;
    std::wstring face;
};

// The stretches of `text` that `face` lacks and a linked font has, each with
// that font's face, in order; a few characters between two stretches of one
// font that it has too join them.
std::vector<FallbackRun> FallbackRuns(const wchar_t* face, const std::wstring& text);
