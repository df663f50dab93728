// The box that shows the selected text whole: a read-only rich edit control,
// so that every match of the search can be marked in it. Texts come from the
// network: the box's content is written by the inbox with every character of
// them escaped (rich_text.h), and read as plain text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "text_search.h"

// A multi-line box's answer to WM_GETDLGCODE (`message` its lParam) without
// Tab and Esc, so that they move on and act as everywhere in the window.
LRESULT WithoutTabAndEscape(LRESULT dialogCode, LPARAM message);

// The window class of the box (NULL when the system lacks it); its module is
// loaded on the first call and stays loaded.
const wchar_t* ReadingBoxClass();

// Makes a box created with ReadingBoxClass() ready for reading: Tab and Esc
// leave it, and it holds any text the inbox shows.
void PrepareReadingBox(HWND box);

// Shows `text` (line breaks as CR LF) with `marks` (in order, without
// overlaps) marked. The caret goes to the start of the first mark, scrolled
// into view, or to the start of the text.
void ShowText(HWND box, const std::wstring& text, const std::vector<MatchRange>& marks);

// Replaces the box's content with the rich text document `rtf` (RichText's);
// the stream's error, 0 when it was read.
DWORD StreamRichText(HWND box, const std::string& rtf);

// What is selected in the box, line breaks as CR LF; empty when nothing is.
std::wstring SelectedText(HWND box);
