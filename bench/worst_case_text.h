// The texts that make the inbox's history largest: the longest text a sender
// of ours sends, a counter that tells them apart, then C1 controls, two bytes
// each in UTF-8 and eight in the history ("[U+0085]").
#pragma once

#include <string>

#include "inbox_record.h"

const int COUNTER_DIGITS = 5;
// The counter tells this many apart.
const int MAX_WORST_CASE_TEXTS = 100000;

std::wstring WorstCaseText(int index);
std::string WorstCaseUtf8(int index);
// As the inbox records it on its arrival now.
InboxRecord WorstCaseRecord(int index);
