// The box that shows the selected text whole: a read-only rich edit control,
// so that every match of the search can be marked in it. Its text is always
// set and read as plain text: texts come from the network and are never read
// as formatting.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "text_search.h"

// The window class of the box (NULL when the system lacks it); its module is
// loaded on the first call and stays loaded.
const wchar_t* ReadingBoxClass();

// Makes a box created with ReadingBoxClass() ready for reading: Tab and Esc
// leave it, and it holds any text the inbox shows.
void PrepareReadingBox(HWND box);

// Shows `text` (line breaks as CR LF), unmarked.
void ShowPlainText(HWND box, const std::wstring& text);

// Marks `ranges` of the `text` shown and scrolls to the first; the caret
// goes to its start.
void MarkRanges(HWND box, const std::wstring& text, const std::vector<MatchRange>& ranges);

// What is selected in the box, line breaks as CR LF; empty when nothing is.
std::wstring SelectedText(HWND box);
