#include "list_label.h"

#include "buffer_limits.h"
#include "error_text.h"
#include "frame.h"
#include "module_state.h"
#include "resource.h"

namespace {

// The label grows by at most this share of the list's height (1/n): the list
// keeps room for its rows.
const int LIST_SHARE_DIVISOR = 2;

const WCHAR STATIC_CLASS[] = L"Static";
// The class name of a control, room for "Static" and more, so that a longer name is not cut to it.
const int CLASS_NAME_CAPACITY = 16;
// The controls the dialog works with: none of them is ever the label.
bool IsDialogControl(HWND control)
{
    switch (GetDlgCtrlID(control)) {
    case IDC_ALL_COMPUTERS:
    case IDC_NAMES:
    case IDC_COMPUTER_LIST:
    case IDC_REFRESH:
    case IDOK:
    case IDCANCEL:
        return true;
    }
    return false;
}

// The template gives the label no id of its own, but it comes just before the
// list in the dialog's order (its mnemonic leads there). A resource module's
// template may have no label: what comes before the list is then taken only
// when it is a static text and none of the dialog's controls, so that the
// names box or a button never gets the label's words. NULL when there is none.
HWND ListLabel(HWND dialog)
{
    HWND before = GetWindow(GetDlgItem(dialog, IDC_COMPUTER_LIST), GW_HWNDPREV);
    WCHAR className[CLASS_NAME_CAPACITY] = L"";
    if (!before || IsDialogControl(before) || !GetClassNameW(before, className, CLASS_NAME_CAPACITY)
        || lstrcmpiW(className, STATIC_CLASS) != 0)
        return NULL;
    return before;
}

RECT PlaceInDialog(HWND control)
{
    RECT place = {};
    GetWindowRect(control, &place);
    MapWindowPoints(NULL, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// Moves the top edge of `control` down by `top` and its bottom edge by `bottom` pixels.
void MoveEdges(HWND control, int top, int bottom)
{
    if (!control)
        return;
    const RECT place = PlaceInDialog(control);
    SetWindowPos(control, NULL, place.left, place.top + top, place.right - place.left,
                 place.bottom - place.top - top + bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The height the label's text takes, wrapped at the label's width, as the
// label draws it.
int TextHeight(HWND label, const WCHAR* text)
{
    RECT box = {};
    GetClientRect(label, &box);
    HDC dc = GetDC(label);
    if (!dc)
        return 0;
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text, -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    return box.bottom - box.top;
}

// Grows the label downward by `growth` pixels beyond the template's height
// (0: back to it); the list and Refresh move down as far, and the list keeps
// its bottom edge.
void GrowLabel(CMyFrame* frame, HWND dialog, HWND label, int growth)
{
    const int change = growth - frame->listLabelGrowth;
    if (change == 0)
        return;
    MoveEdges(label, 0, change);
    MoveEdges(GetDlgItem(dialog, IDC_COMPUTER_LIST), change, 0);
    MoveEdges(GetDlgItem(dialog, IDC_REFRESH), change, change);
    frame->listLabelGrowth = growth;
}

int GrowthFor(CMyFrame* frame, HWND dialog, HWND label, const WCHAR* text)
{
    const RECT place = PlaceInDialog(label);
    const int templateHeight = place.bottom - place.top - frame->listLabelGrowth;
    const RECT list = PlaceInDialog(GetDlgItem(dialog, IDC_COMPUTER_LIST));
    const int templateListHeight = list.bottom - list.top + frame->listLabelGrowth;
    const int wanted = TextHeight(label, text) - templateHeight;
    const int most = templateListHeight / LIST_SHARE_DIVISOR;
    if (wanted <= 0)
        return 0;
    return wanted < most ? wanted : most;
}

// The label's text from the resource module: %1 the browser's error, %2 the
// system's text for it where there is one.
void FormatAnsweredLabel(DWORD browserError, WCHAR* label, DWORD capacity)
{
    WCHAR reason[MAX_MESSAGE_TEXT];
    const bool known = browserError != ERROR_SUCCESS && SystemErrorLine(browserError, reason, MAX_MESSAGE_TEXT);
    const UINT id = browserError == ERROR_SUCCESS ? IDS_ANSWERED_EMPTY_NETWORK_LIST
                    : known                       ? IDS_ANSWERED_NO_NETWORK_LIST_TEXT
                                                  : IDS_ANSWERED_NO_NETWORK_LIST;
    WCHAR format[MAX_MESSAGE_TEXT];
    LoadResourceText(GetResourceModule(), id, format, MAX_MESSAGE_TEXT);
    const DWORD_PTR inserts[] = {browserError, reinterpret_cast<DWORD_PTR>(reason)};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format, 0, 0, label, capacity,
                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts))))
        label[0] = L'\0';
}

} // namespace

void KeepListLabel(CMyFrame* frame, HWND dialog)
{
    frame->listLabel[0] = L'\0';
    frame->listLabelGrowth = 0;
    HWND label = ListLabel(dialog);
    if (label)
        GetWindowTextW(label, frame->listLabel, MAX_SHORT_STRING);
}

void ShowListSource(CMyFrame* frame, HWND dialog, WPARAM source, DWORD browserError)
{
    HWND label = ListLabel(dialog);
    if (!label)
        return;
    WCHAR answered[MAX_MESSAGE_TEXT];
    const bool fromNetwork = source != LIST_OF_ANSWERED_INBOXES;
    if (!fromNetwork)
        FormatAnsweredLabel(browserError, answered, MAX_MESSAGE_TEXT);
    const WCHAR* text = fromNetwork ? frame->listLabel : answered;
    if (!text[0])
        return;
    SetWindowTextW(label, text);
    GrowLabel(frame, dialog, label, fromNetwork ? 0 : GrowthFor(frame, dialog, label, text));
}
