// The texts a program shows, from its string table: Windows picks the table
// of the user's interface language (English when there is none for it).
#pragma once

#include <windows.h>

#include <string>

// String `id` of this program's string table, with %1 and %2 replaced by
// `first` and `second`; empty when the table has no such string.
std::wstring UiText(UINT id, const std::wstring& first = std::wstring(), const std::wstring& second = std::wstring());
