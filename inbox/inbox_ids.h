// The inbox window's class, controls, commands and private messages.
#pragma once

#include <windows.h>

#define INBOX_WINDOW_CLASS L"ScrivletInboxWindow"
#define INBOX_TITLE L"Scrivlet Inbox"

// Held while an inbox runs in this session: a second start finds it.
#define INBOX_MUTEX L"Local\\ScrivletInbox"

const int IDI_INBOX = 1;
// Beside a reply sent from here in the list.
const int IDI_REPLY = 2;
// Beside each sender's state in the list's From column.
const int IDI_VERIFIED = 3;
const int IDI_NEW_SENDER = 4;
const int IDI_KEY_CHANGED = 5;
const int IDI_UNSIGNED = 6;

const int IDC_LIST = 101;
const int IDC_TEXT = 102;
const int IDC_COPY = 103;
const int IDC_DELETE = 104;
const int IDC_CLEAR = 105;
const int IDC_STATUS = 106;
const int IDC_SEARCH = 107;
const int IDC_SEARCH_LABEL = 108;
const int IDC_LIST_LABEL = 109;
const int IDC_TEXT_LABEL = 110;
const int IDC_NOTICE = 111;
const int IDC_REPLY = 112;        // also Ctrl+R and the list's menu
const int IDC_REPLY_LABEL = 113;
const int IDC_REPLY_TEXT = 114;
const int IDC_REPLY_COUNT = 115;
const int IDC_REPLY_SEND = 116;   // also Enter in the reply's text

const int ID_OPEN = 201;
const int ID_EXIT = 202;
const int ID_FIND = 203;   // Ctrl+F and F3: to the search box
const int ID_ESCAPE = 204; // Esc, from any control
const int ID_SIGN_IN_START = 205;
const int ID_ABOUT = 206;
const int ID_SAVE_AS_TEXT = 207;
const int ID_SEND_AGAIN = 208;    // the list's menu: a reply that got no receipt
const int ID_TRUST_NEW_KEY = 230;    // the list's menu: a text whose key changed
const int ID_COPY_FINGERPRINT = 231; // the icon's menu: this user's fingerprint to the clipboard

const UINT WM_APP_ARRIVED = WM_APP + 1;        // the receiver queued records
const UINT WM_APP_TRAY = WM_APP + 2;           // from the notification-area icon
const UINT WM_APP_OPEN = WM_APP + 3;           // a second start asks to be shown
const UINT WM_APP_RECEIVE_FAILED = WM_APP + 4; // wParam: the read's error; the receiver stopped
const UINT WM_APP_HISTORY_STATE = WM_APP + 5;  // the history's recording state changed
const UINT WM_APP_HISTORY_DONE = WM_APP + 6;   // wParam: the HistoryWork done, lParam: its error
const UINT WM_APP_DIRECT_DROPPED = WM_APP + 7; // a receiver dropped a datagram (malformed, or unsigned by policy)
const UINT WM_APP_REPLY_DONE = WM_APP + 8;     // replies sent have their outcome
const UINT WM_APP_HISTORY_MENDING = WM_APP + 9; // sent: let go of the history's file until HISTORY_MEND is done
const UINT WM_APP_IMPORT_PROGRESS = WM_APP + 10; // wParam: percent of the old history file moved over
const UINT WM_APP_RECEIVED_ELSEWHERE = WM_APP + 11; // wParam: TRUE while another program receives the texts
const UINT WM_APP_DIRECT_SERVED = WM_APP + 12;  // wParam: the port's error, lParam: its DirectThread, or 0
