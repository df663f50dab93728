#include "reading_box.h"

#include <commctrl.h>
#include <richedit.h>
#include <string.h>

#include "font_fallback.h"
#include "labelled_accessible.h"
#include "rich_text.h"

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
    const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
    return message == WM_GETDLGCODE ? WithoutTabAndEscape(result, lParam) : result;
}

struct StreamSource {
    const char* next;
    size_t left;
};

DWORD CALLBACK ReadStreamSource(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read)
{
    StreamSource* source = reinterpret_cast<StreamSource*>(cookie);
    const size_t count = source->left < static_cast<size_t>(size) ? source->left : static_cast<size_t>(size);
    memcpy(buffer, source->next, count);
    source->next += count;
    source->left -= count;
    *read = static_cast<LONG>(count);
    return 0;
}

// The control keeps a line break as one character: its position is that of
// the text less one for each CR LF before it.
LONG BoxPosition(const std::wstring& text, size_t position)
{
    LONG breaks = 0;
    for (size_t at = 1; at < position && at < text.size(); ++at) {
        if (text[at] == L'\n' && text[at - 1] == L'\r')
            ++breaks;
    }
    return static_cast<LONG>(position) - breaks;
}

// The box's own font, as the window set it for its dpi.
RichTextLook BoxLook(HWND box)
{
    CHARFORMAT2W font = {};
    font.cbSize = sizeof font;
    SendMessageW(box, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&font));
    RichTextLook look = {font.szFaceName, font.bCharSet, MARK_TEXT, MARK_BACK};
    return look;
}

} // namespace

LRESULT WithoutTabAndEscape(LRESULT dialogCode, LPARAM message)
{
    const MSG* key = reinterpret_cast<const MSG*>(message);
    if (key && key->message == WM_KEYDOWN && (key->wParam == VK_TAB || key->wParam == VK_ESCAPE))
        return dialogCode & ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
    if (!key)
        return dialogCode & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return dialogCode;
}

const wchar_t* ReadingBoxClass()
{
    static const bool loaded = LoadLibraryW(RICH_EDIT_MODULE) != NULL;
    return loaded ? RICHEDIT_CLASSW : NULL;
}

void PrepareReadingBox(HWND box)
{
    SetWindowSubclass(box, ReadingBoxProc, READING_BOX_SUBCLASS, 0);
    SendMessageW(box, EM_EXLIMITTEXT, 0, TEXT_LIMIT);
    // Nothing shown is an edit: nothing to undo, and no copy of each text kept.
    SendMessageW(box, EM_SETUNDOLIMIT, 0, 0);
}

// One document, so that the control lays the text out once (formatting each
// stretch after it would lay its paragraph out again each time). What the
// box's font lacks is shown in a font linked to it that has it.
void ShowText(HWND box, const std::wstring& text, const std::vector<MatchRange>& marks)
{
    const RichTextLook look = BoxLook(box);
    StreamRichText(box, RichText(text, look, FallbackRuns(look.face.c_str(), text), marks));
    const LONG caret = marks.empty() ? 0 : BoxPosition(text, marks[0].start);
    CHARRANGE at = {caret, caret};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    if (!marks.empty())
        SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

DWORD StreamRichText(HWND box, const std::string& rtf)
{
    StreamSource source = {rtf.data(), rtf.size()};
    EDITSTREAM stream = {};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = ReadStreamSource;
    SendMessageW(box, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    return stream.dwError;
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
