// Resource identifiers. Strings and the dialog live in the resource module the
// host hands out; the bitmaps live in the plug-in itself.
#pragma once

// Strings (resource module)
#define IDS_DISPLAY_NAME 28716
#define IDS_INFO 28672
#define IDS_PROMPT 28673
#define IDS_HOST_TOO_OLD 28674
#define IDS_TEXT_TOO_LONG 314
#define IDS_DIRECT_FAILED 28675
#define IDS_DIRECT_NOT_RESOLVED 28676
#define IDS_DIRECT_NO_ANSWER 28677
#define IDS_DIRECT_NOT_SENT 28678
// The recipient list's label when it shows the computers whose inbox answered
// (a string block of their own, which the German table has too).
#define IDS_ANSWERED_NO_NETWORK_LIST 28688
#define IDS_ANSWERED_NO_NETWORK_LIST_TEXT 28689
#define IDS_ANSWERED_EMPTY_NETWORK_LIST 28690
// Version 2's words: a block of their own, in every language of the module.
#define IDS_DIRECT_NO_KEY 28704
#define IDS_KEY_CHANGED 28705
#define IDS_KEY_VERIFIED 28706
#define IDS_KEY_COLUMN 28707

// Recipient dialog (resource module)
#define IDD_RECIPIENTS 286
#define IDC_ALL_COMPUTERS 1712
#define IDC_NAMES 1735
#define IDC_COMPUTER_LIST 119
#define IDC_REFRESH 1003

// Bitmaps (plug-in)
#define IDB_COMPUTER 103
#define IDB_BUTTON 104
#define IDB_BUTTON_LARGE 105
#define IDB_SMALL_GREY 106
#define IDB_SMALL_A 107
#define IDB_SMALL_B 108
#define IDB_LARGE_GREY 109
#define IDB_LARGE_A 110
#define IDB_LARGE_B 111
