/*
 * Encodes a window's captured pixels as a PNG that uses no compression of its own. CaptureWindow
 * copies the window's device context into a top-down 32-bit buffer. EncodePng turns that buffer
 * into RGB rows, each with a filter byte in front. It wraps the rows in a zlib stream of stored
 * deflate blocks and frames the result in IHDR, IDAT and IEND chunks, each with its CRC.
 * SaveWindowPng sizes the capture from the window rectangle and writes the finished bytes in one
 * call.
 */
#include "screenshot.h"

#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace {

// The largest count that a stored block's 16-bit length field can hold; larger input is split
// across several blocks.
const size_t STORED_BLOCK_LIMIT = 65535;
const uint32_t ADLER_MODULUS = 65521;

uint32_t Crc32(const std::vector<uint8_t>& bytes, size_t start)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = start; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        // This is a bitwise CRC-32. The expression 0u - (crc & 1u) is all ones when the low bit is
        // set and zero otherwise, so the polynomial is XORed in only on those bits.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// a starts at 1 and b adds up each new a. Both are reduced at every byte, so neither can overflow.
// For the single byte 1, a = 2 and b = 2, which gives 0x00020002.
uint32_t Adler32(const std::vector<uint8_t>& bytes)
{
    uint32_t a = 1;
    uint32_t b = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        a = (a + bytes[i]) % ADLER_MODULUS;
        b = (b + a) % ADLER_MODULUS;
    }
    return (b << 16) | a;
}

// Writes the most significant byte first, as PNG lengths, CRCs and the zlib checksum require.
void PutBig32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

// Only the low 16 bits of value are kept.
void PutLittle16(std::vector<uint8_t>* out, size_t value)
{
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void PutChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts only the data, while the CRC covers the type and the data. An empty IEND
    // therefore gets length 0 and a CRC over its four type letters.
    PutBig32(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file->insert(file->end(), body.begin(), body.end());
    PutBig32(file, Crc32(body, 0));
}

// A zlib stream of uncompressed ("stored") deflate blocks.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out;
    out.push_back(0x78);
    out.push_back(0x01);
    size_t offset = 0;
    // A do-while, so that empty input still produces one final block of length 0. For example,
    // 70000 bytes become a block of 65535 followed by a final block of 4465.
    do {
        const size_t count = raw.size() - offset < STORED_BLOCK_LIMIT ? raw.size() - offset : STORED_BLOCK_LIMIT;
        const bool last = offset + count == raw.size();
        // The low bit marks the final block; the remaining header bits, all zero, select a stored
        // block.
        out.push_back(last ? 1 : 0);
        PutLittle16(&out, count);
        // The one's complement of the length, which a reader checks against the length.
        PutLittle16(&out, ~count & 0xFFFF);
        out.insert(out.end(), raw.begin() + offset, raw.begin() + offset + count);
        offset += count;
    } while (offset < raw.size());
    // The checksum covers the uncompressed bytes, not the block headers.
    PutBig32(&out, Adler32(raw));
    return out;
}

// Top-down rows of blue, green, red, unused bytes, copied from the window's
// own pixels (frame, client area and child controls).
bool CaptureWindow(HWND window, int width, int height, std::vector<uint8_t>* pixels)
{
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
    // The bitmap is taken back out of the memory DC before GetDIBits, because GetDIBits must not
    // read a bitmap that is selected into a DC.
    SelectObject(memory, previous);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height asks for top-down rows. At 32 bits per pixel each row is already
    // DWORD-aligned, so the buffer holds exactly width*height*4 bytes with no padding.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    pixels->assign(static_cast<size_t>(width) * height * 4, 0);
    int rows = GetDIBits(memory, bitmap, 0, height, pixels->data(), &info, DIB_RGB_COLORS);

    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    // Fails when BitBlt failed or when fewer rows than the height came back; the GDI objects are
    // freed in either case.
    return copied && rows == height;
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& bgrx)
{
    std::vector<uint8_t> raw;
    // Each row is one filter byte plus three bytes per pixel, so a width of 2 gives 7-byte rows.
    raw.reserve(static_cast<size_t>(height) * (1 + width * 3));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = &bgrx[(static_cast<size_t>(y) * width + x) * 4];
            // Blue, green, red in memory become red, green, blue in the file; the unused fourth
            // byte is dropped.
            raw.push_back(pixel[2]);
            raw.push_back(pixel[1]);
            raw.push_back(pixel[0]);
        }
    }

    std::vector<uint8_t> header;
    // The 13-byte header holds the width, the height, then the five bytes below.
    PutBig32(&header, static_cast<uint32_t>(width));
    PutBig32(&header, static_cast<uint32_t>(height));
    const uint8_t rgb8[] = {8, 2, 0, 0, 0}; // bit depth, truecolour, deflate, no filter set, no interlace
    header.insert(header.end(), rgb8, rgb8 + sizeof rgb8);

    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> file(signature, signature + sizeof signature);
    PutChunk(&file, "IHDR", header);
    PutChunk(&file, "IDAT", StoredZlib(raw));
    PutChunk(&file, "IEND", std::vector<uint8_t>());
    return file;
}

} // namespace

bool SaveWindowPng(HWND window, const wchar_t* path)
{
    RECT rect = {};
    // GetWindowRect gives screen coordinates that include the frame, matching what GetWindowDC
    // captures. An empty or inverted rectangle fails before any GDI work is done.
    if (!GetWindowRect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    std::vector<uint8_t> pixels;
    if (!CaptureWindow(window, width, height, &pixels))
        return false;
    const std::vector<uint8_t> png = EncodePng(width, height, pixels);

    FILE* out = _wfopen(path, L"wb");
    if (!out)
        return false;
    const bool written = fwrite(png.data(), 1, png.size(), out) == png.size();
    // The file is closed even after a short write. Success needs both a complete write and a clean
    // close.
    return fclose(out) == 0 && written;
}
