#include "compose_box.h"

#include <commctrl.h>

#include "inbox_ids.h"
#include "inbox_strings.h"
#include "reading_box.h"
#include "reply_sender.h"
#include "text_message.h"
#include "ui_text.h"

namespace {

const UINT_PTR COMPOSE_TEXT_SUBCLASS = 1;
// The reply's text shows this many lines before it scrolls.
const int TEXT_LINES = 3;

// Enter sends (Ctrl+Enter too); Shift+Enter starts a new line. The
// characters the keys make are not the box's: what they do is done here.
LRESULT CALLBACK ComposeTextProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        if (GetKeyState(VK_SHIFT) < 0)
            SendMessageW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\r\n"));
        else
            PostMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(IDC_REPLY_SEND, BN_CLICKED), 0);
        return 0;
    }
    if (message == WM_CHAR && (wParam == L'\r' || wParam == L'\n'))
        return 0;
    const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
    return message == WM_GETDLGCODE ? WithoutTabAndEscape(result, lParam) : result;
}

// "414 bytes left", "1 byte too many".
std::wstring BytesLeftText(size_t bytes)
{
    if (bytes <= MAX_COMMAND_TEXT) {
        const size_t left = MAX_COMMAND_TEXT - bytes;
        return left == 1 ? UiText(IDS_ONE_BYTE_LEFT) : UiText(IDS_BYTES_LEFT, std::to_wstring(left));
    }
    const size_t over = bytes - MAX_COMMAND_TEXT;
    return over == 1 ? UiText(IDS_ONE_BYTE_TOO_MANY) : UiText(IDS_BYTES_TOO_MANY, std::to_wstring(over));
}

// The last tenth of the limit (41 bytes): room for a few words, told early
// enough to shorten the reply calmly, and late enough to be told rarely.
const size_t SHORT_OF_ROOM = MAX_COMMAND_TEXT / 10;

ComposeBox::Room RoomFor(size_t bytes)
{
    if (bytes > MAX_COMMAND_TEXT)
        return ComposeBox::ROOM_OVER;
    return MAX_COMMAND_TEXT - bytes <= SHORT_OF_ROOM ? ComposeBox::ROOM_SHORT : ComposeBox::ROOM_PLENTY;
}

// Not at every keystroke: when the room runs short, when the text goes over
// the limit and when it comes back within it. Deleting back to plenty of room
// is no news.
bool WorthSaying(ComposeBox::Room before, ComposeBox::Room now)
{
    return now != before && !(before == ComposeBox::ROOM_SHORT && now == ComposeBox::ROOM_PLENTY);
}

std::wstring TextOf(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, &text[0], length + 1)));
    return text;
}

HWND AddChild(HWND parent, HINSTANCE instance, const wchar_t* windowClass, const wchar_t* text, DWORD style,
              DWORD extendedStyle, int id)
{
    return CreateWindowExW(extendedStyle, windowClass, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, NULL);
}

} // namespace

ComposeBox::ComposeBox()
    : parent(NULL), label(NULL), text(NULL), count(NULL), countSpoken(), room(ROOM_PLENTY), send(NULL), open(false),
      replyingTo(0), to()
{
}

void ComposeBox::Create(HWND parent_, HINSTANCE instance)
{
    parent = parent_;
    label = AddChild(parent, instance, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, 0, IDC_REPLY_LABEL);
    text = AddChild(parent, instance, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                    WS_EX_CLIENTEDGE, IDC_REPLY_TEXT);
    SetWindowSubclass(text, ComposeTextProc, COMPOSE_TEXT_SUBCLASS, 0);
    count = AddChild(parent, instance, L"STATIC", L"", SS_RIGHT | SS_NOPREFIX, 0, IDC_REPLY_COUNT);
    countSpoken.Attach(count);
    send = AddChild(parent, instance, L"BUTTON", UiText(IDS_SEND).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0,
                    IDC_REPLY_SEND);
}

void ComposeBox::Open(RecordId id, const InboxRecord& to_)
{
    if (!open || id != replyingTo) {
        replyingTo = id;
        to = to_;
        SetWindowTextW(label, ReplyLabel(to).c_str());
        // An empty box is no news, whatever the last reply's room was.
        room = ROOM_PLENTY;
        SetWindowTextW(text, L"");
        OnTextChanged();
        open = true;
        ShowControls(true);
    }
    SetFocus(text);
}

void ComposeBox::Close()
{
    open = false;
    ShowControls(false);
}

bool ComposeBox::HasFocus() const
{
    const HWND focus = GetFocus();
    return open && focus && (focus == text || focus == send);
}

void ComposeBox::OnTextChanged()
{
    const size_t bytes = ReplyBytes(TextOf(text));
    SetWindowTextW(count, BytesLeftText(bytes).c_str());
    EnableWindow(send, ReplyFits(bytes));
    const Room now = RoomFor(bytes);
    if (WorthSaying(room, now))
        countSpoken.Announce();
    room = now;
}

bool ComposeBox::SendableText(std::wstring* reply) const
{
    *reply = TextOf(text);
    return open && ReplyFits(ReplyBytes(*reply));
}

int ComposeBox::Height(int line, int margin) const
{
    if (!open)
        return 0;
    return line + margin / 4 + TEXT_LINES * line + margin + line + margin;
}

// The label above; the text with Send beside it; the bytes left under the text.
void ComposeBox::Place(int left, int top, int width, int line, int margin, int buttonWidth, int buttonHeight) const
{
    const int textTop = top + line + margin / 4;
    const int textHeight = TEXT_LINES * line + margin;
    const int textWidth = width - buttonWidth - margin / 2;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    SetWindowPos(label, NULL, left, top, width, line, flags);
    SetWindowPos(text, NULL, left, textTop, textWidth > 0 ? textWidth : 0, textHeight, flags);
    SetWindowPos(send, NULL, left + width - buttonWidth, textTop, buttonWidth, buttonHeight, flags);
    SetWindowPos(count, NULL, left, textTop + textHeight, textWidth > 0 ? textWidth : 0, line, flags);
}

void ComposeBox::ShowControls(bool shown) const
{
    const int command = shown ? SW_SHOW : SW_HIDE;
    for (HWND control : {label, text, count, send})
        ShowWindow(control, command);
}
