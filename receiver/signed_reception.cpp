/*
 * Turns a version 2 datagram into a checked arrival, or a probe into its signed answer, building
 * on the direct datagram decoders. TakeSignedText verifies and opens the text and decodes both
 * declared names as strict UTF-8. Only then does it consult the pins, so a dropped text leaves the
 * pins untouched.
 */
#include "signed_reception.h"

#include "utf8.h"

namespace {

PinnedName PinNameOf(const DeclaredName& name)
{
    return PinnedName{name.bytes, name.length};
}

} // namespace

DWORD TakeSignedText(const BYTE* data, DWORD size, const SignedReceiver& receiver, ULONGLONG now,
                     ULONGLONG pinTime, SignedArrival* arrival)
{
    const V2Recipient recipient = {receiver.keys,
                                   {receiver.computer.data(), static_cast<DWORD>(receiver.computer.size())}};
    arrival->fault = DecodeV2Text(data, size, recipient, now, arrival->opened, &arrival->text);
    if (arrival->fault != V2_ACCEPTED)
        return ERROR_INVALID_DATA;
    const V2Text& text = arrival->text;
    if (!DecodeStrictUtf8(reinterpret_cast<const BYTE*>(text.computer.bytes), text.computer.length, &arrival->computer)
        || !DecodeStrictUtf8(reinterpret_cast<const BYTE*>(text.user.bytes), text.user.length, &arrival->user))
        return ERROR_INVALID_DATA;
    return CheckPin(receiver.pinsFolder.c_str(), PinNameOf(text.computer), PinNameOf(text.user), text.sender, pinTime,
                    &arrival->pin);
}

DWORD AnswerSignedProbe(const BYTE* data, DWORD size, const SignedReceiver& receiver, BYTE* out, DWORD capacity)
{
    V2Probe probe;
    std::wstring asking;
    if (DecodeV2Probe(data, size, &probe) != V2_ACCEPTED
        || !DecodeStrictUtf8(reinterpret_cast<const BYTE*>(probe.computer.bytes), probe.computer.length, &asking))
        return 0;
    // The answer's room is limited to the probe's size, for example 120 bytes of a 512-byte
    // buffer, so a reply never outgrows the probe that caused it.
    return BuildV2Answer(probe.id, *receiver.keys, receiver.computer.c_str(), receiver.user.c_str(), out,
                         capacity < size ? capacity : size);
}
