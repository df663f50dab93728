/*
 * Decodes UTF-8 strictly into UTF-16 and encodes UTF-16 back, going through code points.
 * SequenceLength and SmallestFor classify and bound each sequence, and the utf16 helpers handle
 * surrogate pairs. Decoding stops at the first invalid sequence and leaves the output empty.
 */
#include "utf8.h"

#include "utf16.h"

namespace {

const DWORD REPLACEMENT_CHARACTER = 0xFFFD;

bool IsContinuation(BYTE byte)
{
    return (byte & 0xC0) == 0x80;
}

// The number of bytes the sequence that starts with `lead` has, and the bits
// of the code point the lead byte carries; 0 for a byte that cannot start one.
DWORD SequenceLength(BYTE lead, DWORD* bits)
{
    if (lead < 0x80) {
        *bits = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        *bits = lead & 0x1F;
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        *bits = lead & 0x0F;
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        *bits = lead & 0x07;
        return 4;
    }
    // Continuation bytes 0x80 to 0xBF, and bytes 0xF8 and above, start no sequence.
    return 0;
}

// The smallest code point that needs `length` bytes: anything below is overlong.
DWORD SmallestFor(DWORD length)
{
    // The table is indexed by length 1 to 4, and index 0 is never used.
    static const DWORD smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return smallest[length];
}

void AppendUtf8(DWORD codePoint, std::string* bytes)
{
    static const BYTE leadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    DWORD length = 1;
    // For example, U+20AC is at least 0x800 but below 0x10000, so its length is 3, written as E2
    // 82 AC.
    while (length < 4 && codePoint >= SmallestFor(length + 1))
        ++length;
    if (length == 1) {
        *bytes += static_cast<char>(codePoint);
        return;
    }
    int shift = 6 * static_cast<int>(length - 1);
    *bytes += static_cast<char>(leadMarks[length] | codePoint >> shift);
    for (shift -= 6; shift >= 0; shift -= 6)
        *bytes += static_cast<char>(0x80 | (codePoint >> shift & 0x3F));
}

} // namespace

bool DecodeStrictUtf8(const BYTE* bytes, DWORD size, std::wstring* text)
{
    text->clear();
    // Each sequence gives at most as many UTF-16 units as it has bytes, so size is enough.
    text->reserve(size);
    for (DWORD at = 0; at < size;) {
        DWORD codePoint = 0;
        const DWORD length = SequenceLength(bytes[at], &codePoint);
        // Comparing with size - at, which is positive here, catches a sequence cut short by the
        // end of the input.
        if (length == 0 || length > size - at) {
            text->clear();
            return false;
        }
        for (DWORD next = 1; next < length; ++next) {
            if (!IsContinuation(bytes[at + next])) {
                text->clear();
                return false;
            }
            codePoint = codePoint << 6 | (bytes[at + next] & 0x3F);
        }
        // For example, C0 80 decodes to 0, which is below 0x80 for two bytes, so it is overlong
        // and refused.
        if (codePoint < SmallestFor(length) || IsSurrogate(codePoint) || codePoint > MAX_CODE_POINT) {
            text->clear();
            return false;
        }
        AppendCodePoint(codePoint, text);
        at += length;
    }
    return true;
}

std::string EncodeUtf8(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t units = 0;
        const DWORD codePoint = CodePointAt(text, at, &units);
        AppendUtf8(IsSurrogate(codePoint) ? REPLACEMENT_CHARACTER : codePoint, &bytes);
        at += units;
    }
    return bytes;
}
