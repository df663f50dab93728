#include "utf8.h"

namespace {

const DWORD MAX_CODE_POINT = 0x10FFFF;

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
    return 0;
}

// The smallest code point that needs `length` bytes: anything below is overlong.
DWORD SmallestFor(DWORD length)
{
    static const DWORD smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return smallest[length];
}

void AppendUtf16(DWORD codePoint, std::wstring* text)
{
    if (codePoint < 0x10000) {
        *text += static_cast<wchar_t>(codePoint);
        return;
    }
    codePoint -= 0x10000;
    *text += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    *text += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
}

} // namespace

bool DecodeStrictUtf8(const BYTE* bytes, DWORD size, std::wstring* text)
{
    text->clear();
    text->reserve(size);
    for (DWORD at = 0; at < size;) {
        DWORD codePoint = 0;
        const DWORD length = SequenceLength(bytes[at], &codePoint);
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
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (codePoint < SmallestFor(length) || surrogate || codePoint > MAX_CODE_POINT) {
            text->clear();
            return false;
        }
        AppendUtf16(codePoint, text);
        at += length;
    }
    return true;
}
