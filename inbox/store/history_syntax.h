// The pieces of a history record that the writer and the reader share.
#pragma once

#define RECORD_START "--- "
#define FIELD_SEPARATOR " | "
#define LINE_INDENT "  "
#define UNREADABLE "unreadable: "
#define DIRECT_ORIGIN "direct "
#define LINE_END "\r\n"
