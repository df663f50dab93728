/*
 * Encodes, signs, seals and checks version 2 datagrams, which keep the version 1 header with
 * version byte 2 and put a public key right after it. A text to all carries the sender key, the
 * content and a signature over every byte before it. A sealed text carries the sender key and a
 * nonce in the clear, then sealed content whose signature also covers those first bytes and the
 * recipient's name. Receipts and answers are signed by the key they carry; probes are unsigned and
 * zero-padded. Decoders check the header with CheckHeader, read fields through a FieldReader and
 * verify the signature last.
 */
#include "direct_datagram_v2.h"

namespace {

const DWORD VERSION_OFFSET = 4;
const DWORD KIND_OFFSET = 5;
const DWORD FLAGS_OFFSET = 6;
const DWORD ID_OFFSET = 8;
const DWORD KEY_OFFSET = DIRECT_HEADER_SIZE;
const DWORD NONCE_OFFSET = KEY_OFFSET + PUBLIC_KEY_SIZE;
// What a sealed text's signature covers besides its contents: the datagram's
// first bytes and the recipient's name with its length.
const DWORD MAX_SEALED_SIGNED = V2_SEALED_PREFIX + 1 + MAX_DECLARED_NAME + MAX_V2_CONTENTS;

// Reads the fields of a datagram one after the other, never past its end;
// the first fault stays.
class FieldReader {
public:
    // The fault is sticky: after the first failure every Take returns NULL, so callers may read
    // all fields and check Fault once before using any pointer.
    FieldReader(const BYTE* data_, DWORD size_, DWORD offset_) : data(data_), size(size_), offset(offset_), fault(V2_ACCEPTED) {}

    const BYTE* Take(DWORD count)
    {
        if (fault != V2_ACCEPTED)
            return NULL;
        // Offset never passes size, so size - offset cannot wrap.
        if (count > size - offset) {
            fault = V2_TRUNCATED;
            return NULL;
        }
        const BYTE* at = data + offset;
        offset += count;
        return at;
    }

    void TakeName(DeclaredName* name)
    {
        const BYTE* length = Take(1);
        if (!length)
            return;
        if (*length > MAX_DECLARED_NAME) {
            fault = V2_OVERSIZE;
            return;
        }
        name->bytes = reinterpret_cast<const char*>(Take(*length));
        name->length = *length;
    }

    ULONGLONG TakeTime()
    {
        const BYTE* bytes = Take(V2_TIME_SIZE);
        ULONGLONG time = 0;
        // Little-endian, matching PutTime: the loop runs from the last byte down, so bytes 01 02
        // followed by zeros give 0x0201. A failed Take leaves 0.
        for (DWORD i = V2_TIME_SIZE; bytes && i-- > 0;)
            time = (time << 8) | bytes[i];
        return time;
    }

    // The bytes left but the last `keep`.
    const BYTE* TakeAllBut(DWORD keep, DWORD* count)
    {
        *count = 0;
        if (fault != V2_ACCEPTED)
            return NULL;
        // Example: with 10 bytes left and keep 4, the next 6 bytes are returned and the last 4
        // stay unread.
        if (keep > size - offset) {
            fault = V2_TRUNCATED;
            return NULL;
        }
        *count = size - offset - keep;
        return Take(*count);
    }

    // Fails unless every byte was read.
    void ExpectEnd()
    {
        if (fault == V2_ACCEPTED && offset != size)
            fault = V2_OVERSIZE;
    }

    V2Fault Fault() const { return fault; }
    DWORD Offset() const { return offset; }

private:
    const BYTE* data;
    DWORD size;
    DWORD offset;
    V2Fault fault;
};

void PutHeader(BYTE kind, const MessageId& id, BYTE* out)
{
    CopyMemory(out, DIRECT_MAGIC, DIRECT_MAGIC_SIZE);
    out[VERSION_OFFSET] = DIRECT_VERSION_2;
    out[KIND_OFFSET] = kind;
    out[FLAGS_OFFSET] = 0;
    out[FLAGS_OFFSET + 1] = 0;
    CopyMemory(out + ID_OFFSET, id.bytes, DIRECT_ID_SIZE);
}

DWORD PutTime(ULONGLONG time, BYTE* out)
{
    // Lowest byte first, as TakeTime reads it.
    for (DWORD i = 0; i < V2_TIME_SIZE; ++i)
        out[i] = static_cast<BYTE>(time >> (8 * i));
    return V2_TIME_SIZE;
}

DWORD PutBytes(const void* bytes, DWORD count, BYTE* out)
{
    CopyMemory(out, bytes, count);
    return count;
}

// Time, names and text, as a text to all carries them after the sender's key
// and a sealed text inside its seal.
DWORD PutContent(const V2Content& content, BYTE* out)
{
    DWORD offset = PutTime(content.sentAt, out);
    offset += PutDeclaredName(content.computer, MAX_DECLARED_NAME, out + offset);
    offset += PutDeclaredName(content.user, MAX_DECLARED_NAME, out + offset);
    return offset + PutBytes(content.text, content.textLength, out + offset);
}

V2Fault TakeContent(FieldReader* reader, V2Text* text)
{
    text->sentAt = reader->TakeTime();
    reader->TakeName(&text->computer);
    reader->TakeName(&text->user);
    // The text runs up to the signature, so its length comes from the datagram size and is not
    // stored.
    text->text = reader->TakeAllBut(SIGNATURE_SIZE, &text->textLength);
    // This is checked only when every field was read, so a truncation is still reported as one.
    if (reader->Fault() == V2_ACCEPTED && text->textLength > MAX_SENT_TEXT)
        return V2_OVERSIZE;
    return reader->Fault();
}

// The header of a version 2 datagram of `kind`, at most `largest` bytes.
V2Fault CheckHeader(const BYTE* data, DWORD size, BYTE kind, DWORD largest, MessageId* id)
{
    // Unlike ParseDirectHeader, any datagram under four bytes is truncated without comparing the
    // magic.
    if (size < DIRECT_MAGIC_SIZE || !SameBytes(data, DIRECT_MAGIC, DIRECT_MAGIC_SIZE))
        return size < DIRECT_MAGIC_SIZE ? V2_TRUNCATED : V2_NOT_OURS;
    if (size <= VERSION_OFFSET)
        return V2_TRUNCATED;
    if (data[VERSION_OFFSET] != DIRECT_VERSION_2)
        return V2_OTHER_VERSION;
    if (size < DIRECT_HEADER_SIZE)
        return V2_TRUNCATED;
    // A kind other than the expected one is reported as unknown, before the size limit for that
    // kind applies.
    if (data[KIND_OFFSET] != kind)
        return V2_UNKNOWN_KIND;
    if (size > largest)
        return V2_OVERSIZE;
    CopyMemory(id->bytes, data + ID_OFFSET, DIRECT_ID_SIZE);
    return V2_ACCEPTED;
}

bool WithinClock(ULONGLONG sentAt, ULONGLONG now)
{
    // The difference is absolute, so texts dated ahead of now are limited as much as past ones,
    // with no unsigned wrap.
    const ULONGLONG difference = sentAt > now ? sentAt - now : now - sentAt;
    return difference <= V2_MAX_CLOCK_DIFFERENCE;
}

// What a sealed text's sender signs: the datagram's prefix, the recipient's
// name with its length, and the contents before the signature.
DWORD SealedSignedBytes(const BYTE* prefix, const char* recipient, DWORD recipientLength, const BYTE* contents,
                        DWORD contentsLength, BYTE (&out)[MAX_SEALED_SIGNED])
{
    DWORD offset = PutBytes(prefix, V2_SEALED_PREFIX, out);
    // Including the length byte marks where the name ends inside the signed bytes.
    out[offset++] = static_cast<BYTE>(recipientLength);
    offset += PutBytes(recipient, recipientLength, out + offset);
    return offset + PutBytes(contents, contentsLength, out + offset);
}

V2Fault DecodeTextToAll(const BYTE* data, DWORD size, V2Text* text)
{
    if (size < V2_TEXT_FIXED)
        return V2_TRUNCATED;
    // The sender's key comes from the datagram itself, and the signature is checked against it.
    CopyMemory(text->sender.bytes, data + KEY_OFFSET, PUBLIC_KEY_SIZE);
    FieldReader reader(data, size, KEY_OFFSET + PUBLIC_KEY_SIZE);
    const V2Fault fault = TakeContent(&reader, text);
    if (fault != V2_ACCEPTED)
        return fault;
    // Everything before the last SIGNATURE_SIZE bytes is signed, header and key included.
    const DWORD signedSize = size - SIGNATURE_SIZE;
    return VerifyBytes(text->sender, data, signedSize, data + signedSize) ? V2_ACCEPTED : V2_BAD_SIGNATURE;
}

V2Fault DecodeSealedText(const BYTE* data, DWORD size, const V2Recipient& recipient,
                         BYTE (&opened)[MAX_V2_CONTENTS], V2Text* text)
{
    if (size < V2_SEALED_FIXED)
        return V2_TRUNCATED;
    CopyMemory(text->sender.bytes, data + KEY_OFFSET, PUBLIC_KEY_SIZE);
    // The sealed part runs from V2_SEALED_PREFIX to the end. It opens into contentsSize bytes of
    // plain content and signature in opened.
    const DWORD sealedSize = size - V2_SEALED_PREFIX;
    const DWORD contentsSize = sealedSize - SEAL_OVERHEAD;
    // Without the recipient's keys, with a recipient name over 63 bytes, or when opening fails,
    // the text counts as unopened rather than malformed.
    if (!recipient.keys || recipient.computer.length > MAX_DECLARED_NAME
        || !OpenBytes(*recipient.keys, text->sender, data + NONCE_OFFSET, data + V2_SEALED_PREFIX, sealedSize, opened))
        return V2_UNOPENED;
    // From here on, the names and text in text point into opened, so the caller's buffer must
    // outlive them.
    FieldReader reader(opened, contentsSize, 0);
    const V2Fault fault = TakeContent(&reader, text);
    if (fault != V2_ACCEPTED)
        return fault;
    BYTE signedBytes[MAX_SEALED_SIGNED];
    const DWORD signedContents = contentsSize - SIGNATURE_SIZE;
    // The signed bytes are rebuilt with this recipient's own name, so verification succeeds only
    // if the sender signed for that name.
    const DWORD signedSize = SealedSignedBytes(data, recipient.computer.bytes, recipient.computer.length, opened,
                                               signedContents, signedBytes);
    return VerifyBytes(text->sender, signedBytes, signedSize, opened + signedContents) ? V2_ACCEPTED
                                                                                       : V2_BAD_SIGNATURE;
}

} // namespace

BYTE DirectVersionOf(const BYTE* data, DWORD size)
{
    // Returns 0 for data too short to carry a version or without our magic; otherwise returns the
    // version byte it carries, so a caller can dispatch on it.
    if (size <= VERSION_OFFSET || !SameBytes(data, DIRECT_MAGIC, DIRECT_MAGIC_SIZE))
        return 0;
    return data[VERSION_OFFSET];
}

DWORD BuildV2Text(const MessageId& id, const KeyPair& sender, const V2Content& content, BYTE* out, DWORD capacity)
{
    // Requiring MAX_V2_DATAGRAM up front lets the writes below go unchecked.
    if (capacity < MAX_V2_DATAGRAM || content.textLength > MAX_SENT_TEXT)
        return 0;
    PutHeader(DIRECT_TEXT, id, out);
    DWORD offset = KEY_OFFSET + PutBytes(sender.publicKey.bytes, PUBLIC_KEY_SIZE, out + KEY_OFFSET);
    offset += PutContent(content, out + offset);
    // The signature covers header, key and content, and it is appended right after them.
    SignBytes(sender, out, offset, out + offset);
    return offset + SIGNATURE_SIZE;
}

DWORD BuildV2SealedText(const MessageId& id, const KeyPair& sender, const char* recipientComputer,
                        const PublicKey& recipientKey, const BYTE (&nonce)[SEAL_NONCE_SIZE],
                        const V2Content& content, BYTE* out, DWORD capacity)
{
    if (capacity < MAX_V2_DATAGRAM || content.textLength > MAX_SENT_TEXT)
        return 0;
    // Header, key and nonce go into out first, because SealedSignedBytes reads the datagram's
    // first V2_SEALED_PREFIX bytes from out.
    PutHeader(V2_SEALED_TEXT, id, out);
    PutBytes(sender.publicKey.bytes, PUBLIC_KEY_SIZE, out + KEY_OFFSET);
    PutBytes(nonce, SEAL_NONCE_SIZE, out + NONCE_OFFSET);

    BYTE contents[MAX_V2_CONTENTS];
    DWORD contentsSize = PutContent(content, contents);
    BYTE recipient[1 + MAX_DECLARED_NAME];
    // Minus the length byte, this is the name cut exactly as PutDeclaredName would cut it in a
    // datagram.
    const DWORD recipientLength = PutDeclaredName(recipientComputer, MAX_DECLARED_NAME, recipient) - 1;
    BYTE signedBytes[MAX_SEALED_SIGNED];
    const DWORD signedSize = SealedSignedBytes(out, reinterpret_cast<const char*>(recipient + 1), recipientLength,
                                               contents, contentsSize, signedBytes);
    // The signature is appended to the plain contents, so it travels inside the seal.
    SignBytes(sender, signedBytes, signedSize, contents + contentsSize);
    contentsSize += SIGNATURE_SIZE;

    const bool sealed = SealBytes(sender, recipientKey, nonce, contents, contentsSize, out + V2_SEALED_PREFIX);
    // The plain contents are wiped whether or not sealing succeeded; on failure 0 is returned.
    WipeBytes(contents, sizeof contents);
    return sealed ? V2_SEALED_PREFIX + contentsSize + SEAL_OVERHEAD : 0;
}

DWORD BuildV2Receipt(const BYTE* received, DWORD receivedSize, const KeyPair& receiver, ReceiptStatus status,
                     const char* computer, BYTE* out, DWORD limit)
{
    if (receivedSize < DIRECT_HEADER_SIZE)
        return 0;
    MessageId id;
    // The id is taken from the received datagram's header, and the hash covers every byte of that
    // datagram, whatever its version or kind.
    CopyMemory(id.bytes, received + ID_OFFSET, DIRECT_ID_SIZE);
    BYTE hash[HASH_SIZE];
    HashBytes(received, receivedSize, hash);
    return BuildV2ReceiptOfHash(id, hash, receiver, status, computer, out, limit);
}

DWORD BuildV2ReceiptOfHash(const MessageId& id, const BYTE (&receivedHash)[HASH_SIZE], const KeyPair& receiver,
                           ReceiptStatus status, const char* computer, BYTE* out, DWORD limit)
{
    if (limit < V2_RECEIPT_FIXED)
        return 0;
    // As in a version 1 receipt, the name gets what the limit leaves after the fixed fields, at
    // most 63 bytes.
    DWORD room = limit - V2_RECEIPT_FIXED;
    if (room > MAX_DECLARED_NAME)
        room = MAX_DECLARED_NAME;
    PutHeader(DIRECT_RECEIPT, id, out);
    DWORD offset = KEY_OFFSET + PutBytes(receiver.publicKey.bytes, PUBLIC_KEY_SIZE, out + KEY_OFFSET);
    out[offset++] = static_cast<BYTE>(status);
    offset += PutBytes(receivedHash, HASH_SIZE, out + offset);
    offset += PutDeclaredName(computer, room, out + offset);
    // The signature covers everything written so far and follows the name.
    SignBytes(receiver, out, offset, out + offset);
    return offset + SIGNATURE_SIZE;
}

DWORD BuildV2Probe(const MessageId& id, const char* computer, BYTE* out, DWORD capacity)
{
    if (capacity < V2_PROBE_SIZE)
        return 0;
    // Zeroing first keeps the padding after the name at zero, as DecodeV2Probe requires; a probe
    // is not signed.
    ZeroMemory(out, V2_PROBE_SIZE);
    PutHeader(DIRECT_PROBE, id, out);
    PutDeclaredName(computer, MAX_DECLARED_NAME, out + DIRECT_HEADER_SIZE);
    return V2_PROBE_SIZE;
}

DWORD BuildV2Answer(const MessageId& probeId, const KeyPair& answerer, const char* computer, const char* user,
                    BYTE* out, DWORD limit)
{
    // Unlike BuildV2ReceiptOfHash, names are not cut to fit a smaller limit: any limit below the
    // largest answer gives 0.
    if (limit < MAX_V2_ANSWER_SIZE)
        return 0;
    PutHeader(DIRECT_ANSWER, probeId, out);
    DWORD offset = KEY_OFFSET + PutBytes(answerer.publicKey.bytes, PUBLIC_KEY_SIZE, out + KEY_OFFSET);
    offset += PutDeclaredName(computer, MAX_DECLARED_NAME, out + offset);
    offset += PutDeclaredName(user, MAX_DECLARED_NAME, out + offset);
    SignBytes(answerer, out, offset, out + offset);
    return offset + SIGNATURE_SIZE;
}

V2Fault DecodeV2Text(const BYTE* data, DWORD size, const V2Recipient& recipient, ULONGLONG now,
                     BYTE (&opened)[MAX_V2_CONTENTS], V2Text* text)
{
    // Any kind byte other than V2_SEALED_TEXT is checked as DIRECT_TEXT, so every other kind fails
    // in CheckHeader as unknown.
    const BYTE kind = size > KIND_OFFSET && data[KIND_OFFSET] == V2_SEALED_TEXT ? V2_SEALED_TEXT
                                                                                : static_cast<BYTE>(DIRECT_TEXT);
    V2Fault fault = CheckHeader(data, size, kind, kind == DIRECT_TEXT ? MAX_V2_TEXT_SIZE : MAX_V2_SEALED_SIZE,
                                &text->id);
    if (fault != V2_ACCEPTED)
        return fault;
    text->kind = kind;
    fault = kind == DIRECT_TEXT ? DecodeTextToAll(data, size, text) : DecodeSealedText(data, size, recipient, opened, text);
    // The clock is judged only after the text decoded and verified, so V2_STALE means a properly
    // signed text whose time lies outside the allowed difference.
    if (fault == V2_ACCEPTED && !WithinClock(text->sentAt, now))
        return V2_STALE;
    return fault;
}

V2Fault DecodeV2Receipt(const BYTE* data, DWORD size, V2Receipt* receipt)
{
    V2Fault fault = CheckHeader(data, size, DIRECT_RECEIPT, MAX_V2_RECEIPT_SIZE, &receipt->id);
    if (fault != V2_ACCEPTED)
        return fault;
    // All fields are read before any is used. A failed Take leaves later pointers NULL, but the
    // fault return below comes before any of them is dereferenced.
    FieldReader reader(data, size, KEY_OFFSET);
    const BYTE* key = reader.Take(PUBLIC_KEY_SIZE);
    const BYTE* status = reader.Take(1);
    const BYTE* hash = reader.Take(HASH_SIZE);
    reader.TakeName(&receipt->computer);
    reader.Take(SIGNATURE_SIZE);
    reader.ExpectEnd();
    if ((fault = reader.Fault()) != V2_ACCEPTED)
        return fault;
    // The status is judged after the layout, so a short receipt is reported as truncated whatever
    // its status byte.
    if (*status != RECEIPT_KEPT_TEXT && *status != RECEIPT_KEPT_UNREADABLE)
        return V2_UNKNOWN_KIND;
    CopyMemory(receipt->receiver.bytes, key, PUBLIC_KEY_SIZE);
    receipt->status = static_cast<ReceiptStatus>(*status);
    CopyMemory(receipt->receivedHash, hash, HASH_SIZE);
    const DWORD signedSize = size - SIGNATURE_SIZE;
    return VerifyBytes(receipt->receiver, data, signedSize, data + signedSize) ? V2_ACCEPTED : V2_BAD_SIGNATURE;
}

V2Fault DecodeV2Probe(const BYTE* data, DWORD size, V2Probe* probe)
{
    // With largest set to V2_PROBE_SIZE, and the check below, only a probe of exactly that size
    // passes.
    V2Fault fault = CheckHeader(data, size, DIRECT_PROBE, V2_PROBE_SIZE, &probe->id);
    if (fault != V2_ACCEPTED)
        return fault;
    if (size < V2_PROBE_SIZE)
        return V2_TRUNCATED;
    FieldReader reader(data, size, DIRECT_HEADER_SIZE);
    reader.TakeName(&probe->computer);
    if ((fault = reader.Fault()) != V2_ACCEPTED)
        return fault;
    for (DWORD offset = reader.Offset(); offset < size; ++offset)
        if (data[offset] != 0)
            return V2_OVERSIZE;
    return V2_ACCEPTED;
}

V2Fault DecodeV2Answer(const BYTE* data, DWORD size, V2Answer* answer)
{
    // The layout is that of a receipt without status or hash: key, two names and signature, with
    // nothing after.
    V2Fault fault = CheckHeader(data, size, DIRECT_ANSWER, MAX_V2_ANSWER_SIZE, &answer->id);
    if (fault != V2_ACCEPTED)
        return fault;
    FieldReader reader(data, size, KEY_OFFSET);
    const BYTE* key = reader.Take(PUBLIC_KEY_SIZE);
    reader.TakeName(&answer->computer);
    reader.TakeName(&answer->user);
    reader.Take(SIGNATURE_SIZE);
    reader.ExpectEnd();
    if ((fault = reader.Fault()) != V2_ACCEPTED)
        return fault;
    CopyMemory(answer->answerer.bytes, key, PUBLIC_KEY_SIZE);
    const DWORD signedSize = size - SIGNATURE_SIZE;
    // The answer's signature is verified against the key the answer itself carries.
    return VerifyBytes(answer->answerer, data, signedSize, data + signedSize) ? V2_ACCEPTED : V2_BAD_SIGNATURE;
}
