// A record as it arrives at the window: with what a search looks through in
// search form, so that the window can tell at once whether it matches the
// search being typed (the history's own search form comes later).
#pragma once

#include "inbox_record.h"
#include "text_search.h"

struct ListedRecord {
    KeptRecord kept;
    SearchableText searchable;
};

// The search form is made here, which takes a while for a long text: the
// receiving thread makes it for each arrival, so that the window only files
// them. Throws std::bad_alloc when memory runs short.
ListedRecord MakeListed(const KeptRecord& kept);
