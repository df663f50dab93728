#!/usr/bin/env python3
"""Draws the inbox's icon (inbox.ico): an open tray on a blue tile, in 16x16
and 32x32, 32-bit colour with alpha."""
import struct
import sys

BLUE = (0x2F, 0x6F, 0xC8, 0xFF)
DARK = (0x1C, 0x45, 0x80, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(size, x, y):
    """The colour at (x, y), y from the top, drawn on a 32-unit grid."""
    u = x * 32.0 / size + 16.0 / size
    v = y * 32.0 / size + 16.0 / size
    corner = 5
    for cx, cy in ((corner, corner), (32 - corner, corner), (corner, 32 - corner), (32 - corner, 32 - corner)):
        if (u < corner or u > 32 - corner) and (v < corner or v > 32 - corner):
            if (u - cx) ** 2 + (v - cy) ** 2 > corner ** 2:
                return CLEAR
    if u < 1 or u > 31 or v < 1 or v > 31:
        return DARK
    # The tray: a white box open at the top, with a notch in its front.
    if 7 <= u <= 25 and 15 <= v <= 25:
        if 11 <= u <= 21 and 15 <= v <= 19:
            return BLUE
        return WHITE
    # A sheet of text dropping into it.
    if 11 <= u <= 21 and 6 <= v <= 13:
        if 8 <= v <= 9 or 11 <= v <= 12:
            return DARK if 12 <= u <= 20 else WHITE
        return WHITE
    return BLUE


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            rows.append(struct.pack('<BBBB', b, g, r, a))
    colour = b''.join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = b'\0' * (mask_row * size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def main(path):
    sizes = (16, 32)
    images = [image(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'inbox.ico')
