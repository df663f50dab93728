#include "reading_box.h"

#include <commctrl.h>
#include <richedit.h>
#include <string.h>

#include "font_fallback.h"
#include "labelled_accessible.h"

namespace {

// Riched20.dll's class: the system's accessibility layer knows it as a kind
// of edit control (Wine's knows only this one).
const wchar_t RICH_EDIT_MODULE[] = L"Riched20.dll";
const UINT_PTR READING_BOX_SUBCLASS = 1;

// Above the longest text the inbox can show (a datagram's bytes as codes);
// the control's own default is 32,767 characters.
const LPARAM TEXT_LIMIT = 16 * 1024 * 1024;

// A highlighter's yellow behind black text: readable on any window colour,
// and unlike the selection.
const COLORREF MARK_BACK = RGB(255, 230, 80);
const COLORREF MARK_TEXT = RGB(0, 0, 0);

// The box is for reading: Tab and Esc are not its own keys (a multi-line
// control takes them), so that Tab moves on and Esc acts as everywhere. A
// screen reader reads its label as its name.
LRESULT CALLBACK ReadingBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_GETOBJECT) {
        const LRESULT labelled = LabelledAccessibleObject(box, wParam, lParam);
        if (labelled)
            return labelled;
    }
    LRESULT result = DefSubclassProc(box, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        const MSG* key = reinterpret_cast<const MSG*>(lParam);
        if (key && key->message == WM_KEYDOWN && (key->wParam == VK_TAB || key->wParam == VK_ESCAPE))
            result &= ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
        else if (!key)
            result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    }
    return result;
}

struct PlainSource {
    const BYTE* next;
    size_t left;
};

DWORD CALLBACK ReadPlainSource(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read)
{
    PlainSource* source = reinterpret_cast<PlainSource*>(cookie);
    const size_t count = source->left < static_cast<size_t>(size) ? source->left : static_cast<size_t>(size);
    memcpy(buffer, source->next, count);
    source->next += count;
    source->left -= count;
    *read = static_cast<LONG>(count);
    return 0;
}

// The control keeps a line break as one character: its positions are those
// of the text less one for each CR LF before them.
std::vector<CHARRANGE> BoxRanges(const std::wstring& text, const std::vector<MatchRange>& ranges)
{
    std::vector<CHARRANGE> boxRanges;
    size_t at = 0;
    LONG breaks = 0;
    const auto boxPosition = [&](size_t position) {
        for (; at < position && at < text.size(); ++at) {
            if (text[at] == L'\n' && at > 0 && text[at - 1] == L'\r')
                ++breaks;
        }
        return static_cast<LONG>(position) - breaks;
    };
    for (const MatchRange& range : ranges) {
        CHARRANGE box;
        box.cpMin = boxPosition(range.start);
        box.cpMax = boxPosition(range.start + range.length);
        boxRanges.push_back(box);
    }
    return boxRanges;
}

CHARFORMAT2W MarkFormat()
{
    CHARFORMAT2W format = {};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BACKCOLOR | CFM_COLOR;
    format.crBackColor = MARK_BACK;
    format.crTextColor = MARK_TEXT;
    return format;
}

// Drawn once, when every range has its format.
void FormatRanges(HWND box, const std::vector<CHARRANGE>& ranges, CHARFORMAT2W format)
{
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    for (CHARRANGE range : ranges) {
        SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        SendMessageW(box, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, NULL, TRUE);
}

// What the box's font lacks is shown in a font linked to it that has it.
void ShowMissingGlyphs(HWND box, const std::wstring& text, const wchar_t* face)
{
    const std::vector<FallbackRun> runs = FallbackRuns(face, text);
    std::vector<MatchRange> ranges;
    CHARFORMAT2W fallback = {};
    fallback.cbSize = sizeof fallback;
    fallback.dwMask = CFM_FACE | CFM_CHARSET;
    fallback.bCharSet = DEFAULT_CHARSET;
    for (size_t k = 0; k < runs.size(); ++k) {
        // Consecutive runs of one face are formatted together.
        ranges.push_back(MatchRange{runs[k].start, runs[k].length});
        if (k + 1 < runs.size() && runs[k + 1].face == runs[k].face)
            continue;
        lstrcpynW(fallback.szFaceName, runs[k].face.c_str(), LF_FACESIZE);
        FormatRanges(box, BoxRanges(text, ranges), fallback);
        ranges.clear();
    }
    CHARRANGE start = {0, 0};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
}

} // namespace

const wchar_t* ReadingBoxClass()
{
    static const bool loaded = LoadLibraryW(RICH_EDIT_MODULE) != NULL;
    return loaded ? RICHEDIT_CLASSW : NULL;
}

void PrepareReadingBox(HWND box)
{
    SetWindowSubclass(box, ReadingBoxProc, READING_BOX_SUBCLASS, 0);
    SendMessageW(box, EM_EXLIMITTEXT, 0, TEXT_LIMIT);
    // Marks are not edits: nothing to undo, and no copy of each kept.
    SendMessageW(box, EM_SETUNDOLIMIT, 0, 0);
}

// Streamed in as text, which the control never reads as formatting (a text
// set otherwise is read as formatting when it starts like it), then all in
// the box's own font, unmarked.
void ShowPlainText(HWND box, const std::wstring& text)
{
    PlainSource source = {reinterpret_cast<const BYTE*>(text.c_str()), text.size() * sizeof(wchar_t)};
    EDITSTREAM stream = {};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = ReadPlainSource;
    SendMessageW(box, EM_STREAMIN, SF_TEXT | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
    CHARFORMAT2W plain = {};
    plain.cbSize = sizeof plain;
    SendMessageW(box, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&plain));
    plain.dwMask = CFM_FACE | CFM_CHARSET | CFM_BACKCOLOR | CFM_COLOR;
    plain.dwEffects = CFE_AUTOBACKCOLOR | CFE_AUTOCOLOR;
    SendMessageW(box, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&plain));
    ShowMissingGlyphs(box, text, plain.szFaceName);
}

void MarkRanges(HWND box, const std::wstring& text, const std::vector<MatchRange>& ranges)
{
    if (ranges.empty())
        return;
    const std::vector<CHARRANGE> boxRanges = BoxRanges(text, ranges);
    FormatRanges(box, boxRanges, MarkFormat());
    CHARRANGE caret = {boxRanges[0].cpMin, boxRanges[0].cpMin};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

std::wstring SelectedText(HWND box)
{
    CHARRANGE selected = {};
    SendMessageW(box, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selected));
    if (selected.cpMax <= selected.cpMin)
        return std::wstring();
    // Each line break may grow to two characters.
    std::wstring text(2 * static_cast<size_t>(selected.cpMax - selected.cpMin) + 1, L'\0');
    GETTEXTEX request = {};
    request.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    request.flags = GT_SELECTION | GT_USECRLF;
    request.codepage = 1200;
    const LRESULT length = SendMessageW(box, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                        reinterpret_cast<LPARAM>(&text[0]));
    text.resize(length > 0 && static_cast<size_t>(length) < text.size() ? static_cast<size_t>(length) : 0);
    return text;
}
