/*
 * Pairs a kept record with its searchable text and signature.
 */
#include "record_list.h"

ListedRecord MakeListed(const KeptRecord& kept)
{
    return ListedRecord{kept, Searchable(SearchedText(kept.record))};
}
