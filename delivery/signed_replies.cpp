/*
 * Checks version 2 replies once DecodeV2Answer or DecodeV2Receipt has accepted them. An answer
 * must carry the probe's id and names that are valid UTF-8. A receipt must match the text's id,
 * the receiver key it went to and the hash of the bytes sent.
 */
#include "signed_replies.h"

namespace {

// A declared name as a terminated string; false when it is not valid UTF-8.
bool CopyCheckedName(const DeclaredName& name, char (&out)[MAX_DECLARED_NAME + 1])
{
    // An overlong name fails before any copy, so the terminator always fits in `out`. An empty
    // name skips the UTF-8 check and gives an empty string.
    if (name.length > MAX_DECLARED_NAME)
        return false;
    if (name.length > 0
        && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.bytes, static_cast<int>(name.length), NULL, 0)
               <= 0)
        return false;
    CopyMemory(out, name.bytes, name.length);
    out[name.length] = '\0';
    return true;
}

} // namespace

bool TakeSignedAnswer(const BYTE* data, DWORD size, const MessageId& probeId, InboxKey* inbox)
{
    V2Answer answer;
    if (DecodeV2Answer(data, size, &answer) != V2_ACCEPTED || !SameMessageId(answer.id, probeId))
        return false;
    // The key is written before the names are checked, so on false `inbox` may already hold the
    // key and part of the names.
    inbox->key = answer.answerer;
    return CopyCheckedName(answer.computer, inbox->computer) && CopyCheckedName(answer.user, inbox->user);
}

bool IsSignedReceiptOf(const BYTE* data, DWORD size, const SignedTextSent& sent, ReceiptStatus* status)
{
    V2Receipt receipt;
    if (DecodeV2Receipt(data, size, &receipt) != V2_ACCEPTED || !SameMessageId(receipt.id, sent.id)
        || !SameBytes(receipt.receiver.bytes, sent.receiver.bytes, PUBLIC_KEY_SIZE)
        || !SameBytes(receipt.receivedHash, sent.hash, HASH_SIZE))
        return false;
    *status = receipt.status;
    return true;
}
