// The pieces of a history record that the writer and the reader share.
#pragma once

#define RECORD_START "--- "
#define FIELD_SEPARATOR " | "
#define LINE_INDENT "  "
#define UNREADABLE "unreadable: "
#define DIRECT_ORIGIN "direct "
#define REPLY_ORIGIN "reply to "
// A reply's outcome in the file, by its ReplyOutcome.
const char* const REPLY_OUTCOME_WORDS[] = {"sending", "received", "no answer", "not sent"};
#define LINE_END "\r\n"
