// The inbox window's controls and their places: created in reading order,
// laid out for the window's size, dpi and font.
#include "inbox_window.h"

#include <commctrl.h>
#include <algorithm>

#include "inbox_ids.h"
#include "inbox_strings.h"
#include "list_icons.h"
#include "mailslot_policy.h"
#include "reading_box.h"
#include "text_search.h"
#include "ui_text.h"

namespace {

// Sizes at 96 dpi; the layout scales them to the window's dpi.
const int MARGIN = 8;
const int LABEL_GAP = 2;
const int BUTTON_WIDTH = 88;
const int BUTTON_HEIGHT = 26;
const int BUTTON_PADDING = 24;   // beside a button's caption
const int EDIT_PADDING = 8;      // above and below a line in an edit box
const int COLUMN_PADDING = 16;
const int LIST_SHARE_PERCENT = 45;
const int MIN_WIDTH = 420;
const int MIN_HEIGHT = 360;
const int MIN_TEXT_COLUMN = 50;
const int ORIGIN_SHARE_PERCENT = 30;

// A caption read back for measuring: longer ones are measured cut.
const int CAPTION_CAPACITY = 64;
// The policy notice read back for measuring.
const int MAX_NOTICE_TEXT = 1024;

} // namespace

HWND InboxWindow::AddControl(const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id)
{
    return CreateWindowExW(extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, NULL);
}

// Created in reading order, which is the order of Tab and of a screen
// reader; each label comes just before the control it names, which takes its
// name and its mnemonic from it.
void InboxWindow::CreateControls()
{
    AddControl(L"STATIC", UiText(IDS_SEARCH_LABEL).c_str(), SS_LEFT, 0, IDC_SEARCH_LABEL);
    searchBox = AddControl(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, IDC_SEARCH);
    SendMessageW(searchBox, EM_SETLIMITTEXT, MAX_QUERY_LENGTH, 0);
    AddControl(L"STATIC", UiText(IDS_LIST_LABEL).c_str(), SS_LEFT, 0, IDC_LIST_LABEL);
    list = AddControl(WC_LISTVIEWW, L"",
                      WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE,
                      IDC_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_SUBITEMIMAGES);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT;
    std::wstring heading = UiText(IDS_COLUMN_RECEIVED);
    column.pszText = &heading[0];
    ListView_InsertColumn(list, 0, &column);
    heading = UiText(IDS_COLUMN_TEXT);
    column.pszText = &heading[0];
    ListView_InsertColumn(list, 1, &column);
    heading = UiText(IDS_COLUMN_FROM);
    column.pszText = &heading[0];
    ListView_InsertColumn(list, 2, &column);

    AddControl(L"STATIC", UiText(IDS_TEXT_LABEL).c_str(), SS_LEFT | SS_ENDELLIPSIS, 0, IDC_TEXT_LABEL);
    textBox = AddControl(ReadingBoxClass(), L"",
                         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL,
                         WS_EX_CLIENTEDGE, IDC_TEXT);
    PrepareReadingBox(textBox);
    compose.Create(window, instance);
    AddControl(L"BUTTON", UiText(IDS_REPLY).c_str(), WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 0, IDC_REPLY);
    AddControl(L"BUTTON", UiText(IDS_COPY).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_COPY);
    AddControl(L"BUTTON", UiText(IDS_DELETE).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_DELETE);
    notice = AddControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, IDC_NOTICE);
    ShowPolicyNotice();
    AddControl(L"BUTTON", UiText(IDS_CLEAR).c_str(), WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_CLEAR);
    status.Attach(AddControl(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE | SS_PATHELLIPSIS, 0,
                             IDC_STATUS));
    dpi = WindowDpi(window);
    ApplyFont();
}

// The list owns its image list: the one it had goes when a new one comes.
void InboxWindow::ShowListIcons()
{
    HIMAGELIST made = MakeListIcons(instance, dpi);
    if (!made)
        return;
    HIMAGELIST previous = ListView_SetImageList(list, made, LVSIL_SMALL);
    if (previous)
        ImageList_Destroy(previous);
}

void InboxWindow::OnDpiChanged(UINT dpi_, const RECT* suggested)
{
    dpi = dpi_;
    ApplyFont();
    SetWindowPos(window, NULL, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message font for the window's dpi, to every control, then a new layout.
void InboxWindow::ApplyFont()
{
    ShowListIcons();
    HFONT made = CreateMessageFont(dpi);
    if (!made)
        return;
    for (HWND control = GetWindow(window, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT))
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    if (font)
        DeleteObject(font);
    font = made;
    Layout();
    InvalidateRect(window, NULL, TRUE);
}

int InboxWindow::TextWidth(const wchar_t* text) const
{
    HDC dc = GetDC(window);
    if (!dc)
        return 0;
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size.cx;
}

// The height the policy notice takes at `width`, wrapped.
int InboxWindow::NoticeHeight(int width) const
{
    wchar_t text[MAX_NOTICE_TEXT] = L"";
    GetWindowTextW(notice, text, MAX_NOTICE_TEXT);
    HDC dc = GetDC(window);
    if (!dc)
        return 0;
    HGDIOBJ old = SelectObject(dc, font);
    RECT bounds = {0, 0, width, 0};
    DrawTextW(dc, text, -1, &bounds, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return bounds.bottom;
}

// Texts from other computers cannot arrive while a policy turns remote
// mailslots off: the window says so, and how to turn them on.
void InboxWindow::ShowPolicyNotice()
{
    const std::wstring text = CurrentMailslotPolicyNotice();
    SetWindowTextW(notice, text.c_str());
    ShowWindow(notice, text.empty() ? SW_HIDE : SW_SHOW);
}

int InboxWindow::LineHeight() const
{
    HDC dc = GetDC(window);
    if (!dc)
        return Px(16);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return metrics.tmHeight;
}

// Top to bottom: the search box with its label; the list and the text box,
// each under its label, sharing the height; the buttons; the status line, the
// whole width of the window, so that what it says is seldom cut.
void InboxWindow::Layout()
{
    if (!font)
        return;
    RECT client = {};
    GetClientRect(window, &client);
    const int margin = Px(MARGIN);
    const int line = LineHeight();
    const int editHeight = line + Px(EDIT_PADDING);
    const int labelHeight = line + Px(LABEL_GAP);
    const int buttonHeight = std::max(Px(BUTTON_HEIGHT), line + Px(EDIT_PADDING));
    const int innerWidth = client.right - 2 * margin;

    const int searchTop = margin;
    wchar_t label[CAPTION_CAPACITY] = L"";
    GetDlgItemTextW(window, IDC_SEARCH_LABEL, label, CAPTION_CAPACITY);
    const int labelWidth = TextWidth(label) + Px(MARGIN);
    const int listLabelTop = searchTop + editHeight + margin;
    const int listTop = listLabelTop + labelHeight;
    const int statusTop = client.bottom - margin - line;
    const int buttonsTop = statusTop - margin / 2 - buttonHeight;
    const bool noticeShown = (GetWindowLongW(notice, GWL_STYLE) & WS_VISIBLE) != 0;
    const int noticeHeight = noticeShown ? NoticeHeight(innerWidth) + margin : 0;
    const int shared = buttonsTop - noticeHeight - margin - listTop - margin - labelHeight;
    const int listHeight = std::max(0, shared * LIST_SHARE_PERCENT / 100);
    const int textLabelTop = listTop + listHeight + margin;
    const int textTop = textLabelTop + labelHeight;
    const int composeHeight = compose.Height(line, margin);
    const int textBottom = buttonsTop - noticeHeight - margin - composeHeight;

    HDWP moves = BeginDeferWindowPos(12);
    auto place = [&](int id, int x, int y, int width, int height) {
        moves = DeferWindowPos(moves, GetDlgItem(window, id), NULL, x, y, std::max(0, width), std::max(0, height),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(IDC_SEARCH_LABEL, margin, searchTop + (editHeight - line) / 2, labelWidth, line);
    place(IDC_SEARCH, margin + labelWidth, searchTop, innerWidth - labelWidth, editHeight);
    place(IDC_LIST_LABEL, margin, listLabelTop, innerWidth, line);
    place(IDC_LIST, margin, listTop, innerWidth, listHeight);
    place(IDC_TEXT_LABEL, margin, textLabelTop, innerWidth, line);
    place(IDC_TEXT, margin, textTop, innerWidth, textBottom - textTop);
    place(IDC_NOTICE, margin, buttonsTop - noticeHeight, innerWidth, noticeShown ? noticeHeight - margin : 0);
    const int ids[] = {IDC_CLEAR, IDC_DELETE, IDC_COPY, IDC_REPLY};
    int right = client.right - margin;
    for (int id : ids) {
        wchar_t caption[CAPTION_CAPACITY] = L"";
        GetDlgItemTextW(window, id, caption, CAPTION_CAPACITY);
        const int width = std::max(Px(BUTTON_WIDTH), TextWidth(caption) + Px(BUTTON_PADDING));
        right -= width;
        place(id, right, buttonsTop, width, buttonHeight);
        right -= margin / 2;
    }
    place(IDC_STATUS, margin, statusTop, innerWidth, line);
    EndDeferWindowPos(moves);
    if (compose.IsOpen())
        compose.Place(margin, textBottom + margin, innerWidth, line, margin, Px(BUTTON_WIDTH), buttonHeight);
    ShowColumns();
}

// The time column fits a time of the user's format, the origin column a
// share of the width; the text takes the rest.
void InboxWindow::ShowColumns()
{
    SYSTEMTIME sample = {2026, 12, 3, 30, 23, 58, 58, 0};
    const int timeWidth = ListView_GetStringWidth(list, ArrivalText(sample).c_str()) + Px(COLUMN_PADDING);
    ListView_SetColumnWidth(list, 0, timeWidth);
    RECT area = {};
    GetWindowRect(list, &area);
    const int scrollBar = MulDiv(GetSystemMetrics(SM_CXVSCROLL), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    const int rest = area.right - area.left - timeWidth - scrollBar - Px(4);
    const int originWidth = rest * ORIGIN_SHARE_PERCENT / 100;
    ListView_SetColumnWidth(list, 1, std::max(Px(MIN_TEXT_COLUMN), rest - originWidth));
    ListView_SetColumnWidth(list, 2, std::max(Px(MIN_TEXT_COLUMN), originWidth));
}

// Group policy announces a refresh this way too, and the user's locale a change.
void InboxWindow::OnSettingChange()
{
    ShowPolicyNotice();
    ApplyFont();
    if (keeper)
        keeper->Wake();
}

void InboxWindow::OnMinMaxInfo(MINMAXINFO* limits) const
{
    limits->ptMinTrackSize.x = Px(MIN_WIDTH);
    limits->ptMinTrackSize.y = Px(MIN_HEIGHT);
}
