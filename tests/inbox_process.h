// scrivlet-inbox run by a test: started, its window found, read back and
// driven from the test's process. Every wait is bounded.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "inbox_ids.h"
#include "remote_window.h"

const wchar_t TEXT_SLOT[] = L"\\\\.\\mailslot\\scrivlet_text";

// One run of the inbox and its window.
class Inbox : public ChildProcess {
public:
    Inbox() : ChildProcess(L"scrivlet-inbox.exe"), window(NULL) {}

    // Starts it and waits until it serves the mailslot, shows its window and
    // answers: a window that has not yet taken a message for a few seconds
    // counts as hung, and is not asked.
    bool Open()
    {
        if (!Start(L"") || !WaitUntilMailslotServed(TEXT_SLOT))
            return false;
        return WaitUntil([this] {
            window = FindWindowW(INBOX_WINDOW_CLASS, NULL);
            DWORD_PTR result = 0;
            return window != NULL && IsWindowVisible(window)
                && SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS, &result) != 0;
        });
    }

    HWND List() const { return GetDlgItem(window, IDC_LIST); }
    HWND Control(int id) const { return GetDlgItem(window, id); }
    int Count() const { return RemoteItemCount(List()); }
    std::wstring Item(int index, int column = 1) const { return RemoteItemText(List(), index, column); }
    std::wstring TextBox() const { return RemoteText(Control(IDC_TEXT)); }
    // The text box's label, which says whose text it shows.
    std::wstring Heading() const { return RemoteText(Control(IDC_TEXT_LABEL)); }
    std::wstring Title() const
    {
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        return title;
    }

    bool WaitForCount(int count) const
    {
        return WaitUntil([this, count] { return Count() == count; });
    }

    void Press(int id) const
    {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Control(id)));
    }

    // Types `query` into the search box, one character at a time, after
    // emptying it; true once the box holds it.
    bool Search(const std::wstring& query) const
    {
        HWND box = Control(IDC_SEARCH);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, REMOTE_SEND_BOUND_MS,
                            &result);
        for (wchar_t c : query)
            PostMessageW(box, WM_CHAR, c, 1);
        return WaitUntil([&] { return RemoteText(box) == query; });
    }
    std::wstring Status() const { return RemoteText(Control(IDC_STATUS)); }
    std::vector<std::wstring> Items() const
    {
        std::vector<std::wstring> items;
        for (int k = 0, count = Count(); k < count; ++k)
            items.push_back(Item(k));
        return items;
    }
    // The runs of the text box that carry a mark (a background of their own),
    // in order. The box counts a line break as one character.
    std::vector<std::wstring> Marks() const
    {
        std::wstring text;
        for (wchar_t c : TextBox()) {
            if (c != L'\n' || text.empty() || text.back() != L'\r')
                text += c;
        }
        std::vector<bool> marked(text.size(), false);
        ReadMarks(0, static_cast<LONG>(text.size()), &marked);
        std::vector<std::wstring> marks;
        for (size_t at = 0; at < text.size(); ++at) {
            if (marked[at] && (at == 0 || !marked[at - 1]))
                marks.push_back(std::wstring());
            if (marked[at])
                marks.back() += text[at];
        }
        return marks;
    }
    // The box's selection, in its own positions.
    CHARRANGE BoxSelection() const
    {
        CHARRANGE range = {-1, -1};
        LRESULT result = 0;
        RemoteExchange(Control(IDC_TEXT), EM_EXGETSEL, 0, &range, sizeof range, &result);
        return range;
    }
    HWND Focused() const
    {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info);
        return info.hwndFocus;
    }
    bool InFront() const
    {
        SetForegroundWindow(window);
        return WaitUntil([&] { return GetForegroundWindow() == window; });
    }

    // Ends it with Exit from its menu and waits for the end.
    DWORD Exit() const
    {
        PostMessageW(window, WM_COMMAND, ID_EXIT, 0);
        return WaitForExit();
    }

    HWND window;

private:
    // Asks the box for the format of [from, to) through its selection, one
    // character at a time (Wine tells the format of a longer stretch wrong).
    void ReadMarks(LONG from, LONG to, std::vector<bool>* marked) const
    {
        HWND box = Control(IDC_TEXT);
        for (LONG at = from; at < to; ++at) {
            CHARRANGE range = {at, at + 1};
            CHARFORMAT2W format = {};
            format.cbSize = sizeof format;
            LRESULT result = 0;
            (*marked)[static_cast<size_t>(at)] = RemoteExchange(box, EM_EXSETSEL, 0, &range, sizeof range, &result)
                && RemoteExchange(box, EM_GETCHARFORMAT, SCF_SELECTION, &format, sizeof format, &result)
                && (format.dwMask & CFM_BACKCOLOR) && !(format.dwEffects & CFE_AUTOBACKCOLOR);
        }
    }
};
