// This user's pins as the window shows them beside the texts: the key known
// for a sender's names (for a changed key's warning), and the pinned sender
// a new one's names look like once folded (case, width and invisible
// characters set aside), so that "PC-12\anna" with a zero-width space or in
// full width is not taken for the colleague already known.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "inbox_record.h"
#include "pins.h"

class SenderPins {
public:
    // Reads the pins in `folder` again (after texts arrived or a key was trusted).
    DWORD Load(const std::wstring& folder);

    // For a new sender whose names, folded, are those of a sender pinned
    // before it: that sender as the From column shows names ("PC-12\anna");
    // else empty.
    std::wstring LooksLike(const InboxRecord& record) const;
    // The bytes of the key pinned for the record's names; empty when none is.
    std::string PinnedKey(const InboxRecord& record) const;

private:
    struct Pinned {
        std::wstring computer;
        std::wstring user;
        std::wstring folded;
        std::string key;
        ULONGLONG firstSeen;
    };
    static void Add(const PinnedName& computer, const PinnedName& user, const PublicKey& key, ULONGLONG firstSeen,
                    void* self);
    const Pinned* PinOf(const InboxRecord& record) const;

    std::vector<Pinned> pins;
};

// A name folded for telling look-alikes apart: without what its visible form
// replaces, in search form.
std::wstring FoldedName(const std::wstring& name);
