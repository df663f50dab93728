/*
 * Encodes and decodes version 1 datagrams: a 16-byte header (magic, version, kind, zeroed flags,
 * 8-byte id), then the fields of each kind, with each name stored as a length byte and up to 63
 * bytes. Each parser checks the header through ParseDirectHeader, reads names with TakeName and
 * fills a struct whose names and message point into the caller's data, so they stay valid only as
 * long as that data does. Each builder writes into a caller buffer through PutHeader and
 * PutDeclaredName and returns the size written, or 0.
 */
#include "direct_datagram.h"

namespace {

const DWORD VERSION_OFFSET = 4;
const DWORD KIND_OFFSET = 5;
const DWORD ID_OFFSET = 8;

// Reads a length byte and the name behind it at `*offset`, moving past both.
DirectFault TakeName(const BYTE* data, DWORD size, DWORD* offset, DeclaredName* name)
{
    // Checking the offset first also keeps size - *offset - 1 below from wrapping. Example: size
    // 20, offset 16 and length 3 passes and leaves offset at 20; length 4 is truncated.
    if (*offset >= size)
        return DIRECT_TRUNCATED;
    const DWORD length = data[*offset];
    if (length > MAX_DECLARED_NAME)
        return DIRECT_OVERSIZE;
    if (length > size - *offset - 1)
        return DIRECT_TRUNCATED;
    name->bytes = reinterpret_cast<const char*>(data + *offset + 1);
    name->length = length;
    *offset += 1 + length;
    return DIRECT_WELL_FORMED;
}

void PutHeader(DirectKind kind, const MessageId& id, BYTE* out)
{
    CopyMemory(out, DIRECT_MAGIC, DIRECT_MAGIC_SIZE);
    out[VERSION_OFFSET] = DIRECT_VERSION;
    out[KIND_OFFSET] = static_cast<BYTE>(kind);
    out[KIND_OFFSET + 1] = 0;
    out[KIND_OFFSET + 2] = 0;
    CopyMemory(out + ID_OFFSET, id.bytes, DIRECT_ID_SIZE);
}

// A null pointer counts as an empty name, so PutDeclaredName writes a lone zero length byte.
DWORD TerminatedLength(const char* text)
{
    DWORD length = 0;
    while (text && text[length])
        ++length;
    return length;
}

} // namespace

DWORD PutDeclaredName(const char* name, DWORD room, BYTE* out)
{
    const DWORD length = FittingLength(name, TerminatedLength(name), room);
    out[0] = static_cast<BYTE>(length);
    if (length)
        CopyMemory(out + 1, name, length);
    return 1 + length;
}

DWORD FittingLength(const char* name, DWORD length, DWORD room)
{
    if (length <= room)
        return length;
    // Here length > room, so name[room] exists and is the first byte left out. If it continues a
    // character, that character began inside the cut and is dropped whole. Example: room 63 with a
    // two-byte character at 62-63 gives 62.
    DWORD cut = room;
    // Back off over continuation bytes (10xxxxxx) to the start of the cut character.
    while (cut > 0 && (static_cast<BYTE>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

bool SameMessageId(const MessageId& a, const MessageId& b)
{
    for (DWORD i = 0; i < DIRECT_ID_SIZE; ++i)
        if (a.bytes[i] != b.bytes[i])
            return false;
    return true;
}

DirectFault ParseDirectHeader(const BYTE* data, DWORD size, DirectHeader* header)
{
    // Short data is truncated only if it could still begin our magic: "SC" is truncated, "XY" is
    // not ours.
    if (size < DIRECT_MAGIC_SIZE) {
        for (DWORD i = 0; i < size; ++i)
            if (data[i] != DIRECT_MAGIC[i])
                return DIRECT_NOT_OURS;
        return DIRECT_TRUNCATED;
    }
    for (DWORD i = 0; i < DIRECT_MAGIC_SIZE; ++i)
        if (data[i] != DIRECT_MAGIC[i])
            return DIRECT_NOT_OURS;
    if (size <= VERSION_OFFSET)
        return DIRECT_TRUNCATED;
    // The version is judged before the later size checks, so a datagram of another version is
    // reported as such even if its layout differs.
    if (data[VERSION_OFFSET] != DIRECT_VERSION)
        return DIRECT_OTHER_VERSION;
    if (size < DIRECT_HEADER_SIZE)
        return DIRECT_TRUNCATED;
    if (size > MAX_DIRECT_DATAGRAM)
        return DIRECT_OVERSIZE;
    const BYTE kind = data[KIND_OFFSET];
    // Only kinds 1 to 4 pass; the two flag bytes are never read.
    if (kind < DIRECT_TEXT || kind > DIRECT_ANSWER)
        return DIRECT_UNKNOWN_KIND;
    header->kind = static_cast<DirectKind>(kind);
    CopyMemory(header->id.bytes, data + ID_OFFSET, DIRECT_ID_SIZE);
    return DIRECT_WELL_FORMED;
}

namespace {

DirectFault ParseHeaderOfKind(const BYTE* data, DWORD size, DirectKind kind, DirectHeader* header)
{
    const DirectFault fault = ParseDirectHeader(data, size, header);
    // A well-formed header of another kind is reported to the kind-specific parser as an unknown
    // kind.
    if (fault == DIRECT_WELL_FORMED && header->kind != kind)
        return DIRECT_UNKNOWN_KIND;
    return fault;
}

} // namespace

DirectFault ParseDirectText(const BYTE* data, DWORD size, DirectText* text)
{
    DirectHeader header;
    DirectFault fault = ParseHeaderOfKind(data, size, DIRECT_TEXT, &header);
    if (fault != DIRECT_WELL_FORMED)
        return fault;
    DWORD offset = DIRECT_HEADER_SIZE;
    if ((fault = TakeName(data, size, &offset, &text->computer)) != DIRECT_WELL_FORMED)
        return fault;
    if ((fault = TakeName(data, size, &offset, &text->user)) != DIRECT_WELL_FORMED)
        return fault;
    // Everything after the two names is the mailslot datagram, bounded by the same sizes
    // BuildDirectText accepts.
    const DWORD messageSize = size - offset;
    if (messageSize < TEXT_MESSAGE_HEADER)
        return DIRECT_TRUNCATED;
    if (messageSize > MAX_TEXT_MESSAGE_SIZE)
        return DIRECT_OVERSIZE;
    text->id = header.id;
    text->message = data + offset;
    text->messageSize = messageSize;
    return DIRECT_WELL_FORMED;
}

DirectFault ParseDirectReceipt(const BYTE* data, DWORD size, DirectReceipt* receipt)
{
    DirectHeader header;
    DirectFault fault = ParseHeaderOfKind(data, size, DIRECT_RECEIPT, &header);
    if (fault != DIRECT_WELL_FORMED)
        return fault;
    if (size <= DIRECT_HEADER_SIZE)
        return DIRECT_TRUNCATED;
    const BYTE status = data[DIRECT_HEADER_SIZE];
    if (status != RECEIPT_KEPT_TEXT && status != RECEIPT_KEPT_UNREADABLE)
        return DIRECT_UNKNOWN_KIND;
    DWORD offset = DIRECT_HEADER_SIZE + 1;
    if ((fault = TakeName(data, size, &offset, &receipt->computer)) != DIRECT_WELL_FORMED)
        return fault;
    // Any bytes after the name make a receipt oversize.
    if (offset != size)
        return DIRECT_OVERSIZE;
    receipt->id = header.id;
    receipt->status = static_cast<ReceiptStatus>(status);
    return DIRECT_WELL_FORMED;
}

DirectFault ParseDirectProbe(const BYTE* data, DWORD size, DirectProbe* probe)
{
    DirectHeader header;
    DirectFault fault = ParseHeaderOfKind(data, size, DIRECT_PROBE, &header);
    if (fault != DIRECT_WELL_FORMED)
        return fault;
    // Together these two checks demand exactly DIRECT_PROBE_SIZE bytes.
    if (size < DIRECT_PROBE_SIZE)
        return DIRECT_TRUNCATED;
    if (size > DIRECT_PROBE_SIZE)
        return DIRECT_OVERSIZE;
    DWORD offset = DIRECT_HEADER_SIZE;
    if ((fault = TakeName(data, size, &offset, &probe->computer)) != DIRECT_WELL_FORMED)
        return fault;
    // The padding after the name must be zero, as BuildDirectProbe leaves it.
    for (; offset < size; ++offset)
        if (data[offset] != 0)
            return DIRECT_OVERSIZE;
    probe->id = header.id;
    return DIRECT_WELL_FORMED;
}

DirectFault ParseDirectAnswer(const BYTE* data, DWORD size, DirectAnswer* answer)
{
    DirectHeader header;
    DirectFault fault = ParseHeaderOfKind(data, size, DIRECT_ANSWER, &header);
    if (fault != DIRECT_WELL_FORMED)
        return fault;
    DWORD offset = DIRECT_HEADER_SIZE;
    if ((fault = TakeName(data, size, &offset, &answer->computer)) != DIRECT_WELL_FORMED)
        return fault;
    if (offset != size)
        return DIRECT_OVERSIZE;
    answer->id = header.id;
    return DIRECT_WELL_FORMED;
}

DWORD BuildDirectText(const MessageId& id, const char* computer, const char* user,
                      const BYTE* message, DWORD messageSize, BYTE* out, DWORD capacity)
{
    // Requiring the largest size up front lets the writes below go unchecked: each of the two
    // names is cut to 63 bytes, and the message is bounded.
    if (capacity < MAX_DIRECT_TEXT_SIZE || messageSize < TEXT_MESSAGE_HEADER
        || messageSize > MAX_TEXT_MESSAGE_SIZE)
        return 0;
    PutHeader(DIRECT_TEXT, id, out);
    DWORD offset = DIRECT_HEADER_SIZE;
    offset += PutDeclaredName(computer, MAX_DECLARED_NAME, out + offset);
    offset += PutDeclaredName(user, MAX_DECLARED_NAME, out + offset);
    CopyMemory(out + offset, message, messageSize);
    return offset + messageSize;
}

DWORD BuildDirectReceipt(const MessageId& id, ReceiptStatus status, const char* computer,
                         BYTE* out, DWORD limit)
{
    // Example: a limit of 160 leaves room 63 for the name; a limit of 20 leaves room 2, so "PC-A"
    // is cut to "PC" and 20 bytes are returned.
    const DWORD fixed = DIRECT_HEADER_SIZE + 1 + 1;  // header, status, name length
    if (limit < fixed)
        return 0;
    DWORD room = limit - fixed;
    if (room > MAX_DECLARED_NAME)
        room = MAX_DECLARED_NAME;
    PutHeader(DIRECT_RECEIPT, id, out);
    out[DIRECT_HEADER_SIZE] = static_cast<BYTE>(status);
    return DIRECT_HEADER_SIZE + 1 + PutDeclaredName(computer, room, out + DIRECT_HEADER_SIZE + 1);
}

DWORD BuildDirectProbe(const MessageId& id, const char* computer, BYTE* out, DWORD capacity)
{
    if (capacity < DIRECT_PROBE_SIZE)
        return 0;
    // Zeroing first leaves the padding after the name at zero, which ParseDirectProbe requires.
    // The returned size is always DIRECT_PROBE_SIZE.
    ZeroMemory(out, DIRECT_PROBE_SIZE);
    PutHeader(DIRECT_PROBE, id, out);
    PutDeclaredName(computer, MAX_DECLARED_NAME, out + DIRECT_HEADER_SIZE);
    return DIRECT_PROBE_SIZE;
}

DWORD BuildDirectAnswer(const MessageId& id, const char* computer, BYTE* out, DWORD limit)
{
    // As for a receipt but without the status byte: 17 fixed bytes, then the name cut to what
    // remains of limit, at most 63 bytes.
    const DWORD fixed = DIRECT_HEADER_SIZE + 1;  // header, name length
    if (limit < fixed)
        return 0;
    DWORD room = limit - fixed;
    if (room > MAX_DECLARED_NAME)
        room = MAX_DECLARED_NAME;
    PutHeader(DIRECT_ANSWER, id, out);
    return DIRECT_HEADER_SIZE + PutDeclaredName(computer, room, out + DIRECT_HEADER_SIZE);
}
