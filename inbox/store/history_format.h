// The history file's records, as a person reads them in any editor:
//
//   --- 2026-12-12 14:35:07.123 | 13 bytes | 2 lines
//     Hello
//     world
//   (an empty line)
//
// or, for a datagram that could not be read:
//
//   --- 2026-12-12 14:35:08.456 | 3 bytes | unreadable: too short ...
//   (an empty line)
//
// A text that came direct (UDP) says so after its size, with its source
// address and the computer and user names its sender declared:
//
//   --- 2026-12-12 14:35:07.123 | 13 bytes | direct 192.168.1.20 | PC-12 | anna | 2 lines
//
// A reply sent from here says so in the same place, with its recipient and
// what became of it ("received", "no answer", "not sent", "sending"):
//
//   --- 2026-12-12 14:36:01.004 | 13 bytes | reply to 192.168.1.20 | PC-12 | anna | received | 1 line
//
// The names are escaped as texts are, and so are a line break, a tab and a
// "|" in them (EscapeField): a name can neither end the line nor add a field.
// A record without this field came through the mailslot, as every record of
// an older history did.
//
// Each line of a text is indented by two spaces, so no text can make a line
// that reads as the start of a record. The text is kept as it arrived: the
// characters the window shows as symbols or codes are written as "[U+XXXX]"
// (EscapeText), and each line break as it was, CR LF or LF; the record's own
// lines end in CR LF.
#pragma once

#include <string>

#include "inbox_record.h"

// The record as it is written to the file, in UTF-8.
std::string FormatHistoryRecord(const InboxRecord& record);
