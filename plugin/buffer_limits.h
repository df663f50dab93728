// Sizes of the module's fixed buffers, in UTF-16 units unless said otherwise.
#pragma once

const int MAX_NAMES = 1000;          // recipient names, terminator included
const int MAX_MAILSLOT_PATH = 360;   // mailslot path, terminator included
const int MAX_SHORT_STRING = 80;     // captions, display name, column title, the list's label
const int MAX_MESSAGE_TEXT = 260;    // message texts, list item texts, file paths
