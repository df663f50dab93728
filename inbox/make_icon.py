#!/usr/bin/env python3
"""Draws the inbox's icons, in 16x16 and 32x32, 32-bit colour with alpha: its
own (inbox.ico), an open tray on a blue tile, the one beside a reply sent
from it in the list (reply.ico), an arrow turning back on a green tile, and
the ones beside a sender's state in the From column, each a shape of its own
so that no state is told by colour alone: a check mark (verified.ico), a
plus (new-sender.ico), an exclamation mark (key-changed.ico) and a bar
(unsigned.ico)."""
import os
import struct
import sys

BLUE = (0x2F, 0x6F, 0xC8, 0xFF)
DARK = (0x1C, 0x45, 0x80, 0xFF)
GREEN = (0x2E, 0x8B, 0x57, 0xFF)
DARK_GREEN = (0x1B, 0x5E, 0x3A, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
RED = (0xC8, 0x2F, 0x2F, 0xFF)
DARK_RED = (0x80, 0x1C, 0x1C, 0xFF)
GREY = (0x70, 0x70, 0x70, 0xFF)
DARK_GREY = (0x45, 0x45, 0x45, 0xFF)
CLEAR = (0, 0, 0, 0)


def grid(size, x, y):
    """(x, y), y from the top, on a 32-unit grid."""
    return x * 32.0 / size + 16.0 / size, y * 32.0 / size + 16.0 / size


def tile(u, v, edge):
    """The rounded tile's edge or outside (CLEAR), or None within it."""
    corner = 5
    for cx, cy in ((corner, corner), (32 - corner, corner), (corner, 32 - corner), (32 - corner, 32 - corner)):
        if (u < corner or u > 32 - corner) and (v < corner or v > 32 - corner):
            if (u - cx) ** 2 + (v - cy) ** 2 > corner ** 2:
                return CLEAR
    if u < 1 or u > 31 or v < 1 or v > 31:
        return edge
    return None


def reply_pixel(size, x, y):
    """A white arrow pointing back to the left, its shaft turning down."""
    u, v = grid(size, x, y)
    outside = tile(u, v, DARK_GREEN)
    if outside is not None:
        return outside
    # The head: a triangle with its point at the left.
    if 6 <= u <= 14 and abs(v - 13) <= (u - 6) * 0.9:
        return WHITE
    # The shaft, then down on the right.
    if 13 <= u <= 24 and 10 <= v <= 16:
        return WHITE
    if 18 <= u <= 24 and 10 <= v <= 25:
        return WHITE
    return GREEN


def pixel(size, x, y):
    """The colour of the inbox's own icon at (x, y)."""
    u, v = grid(size, x, y)
    outside = tile(u, v, DARK)
    if outside is not None:
        return outside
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


def verified_pixel(size, x, y):
    """A white check mark on a green tile."""
    u, v = grid(size, x, y)
    outside = tile(u, v, DARK_GREEN)
    if outside is not None:
        return outside
    if 8 <= u <= 14 and abs(v - (u + 10)) <= 2.5:
        return WHITE
    if 12 <= u <= 26 and abs(v - (38 - u)) <= 2.5:
        return WHITE
    return GREEN


def new_sender_pixel(size, x, y):
    """A white plus on a blue tile."""
    u, v = grid(size, x, y)
    outside = tile(u, v, DARK)
    if outside is not None:
        return outside
    if (7 <= u <= 25 and 13 <= v <= 19) or (13 <= u <= 19 and 7 <= v <= 25):
        return WHITE
    return BLUE


def key_changed_pixel(size, x, y):
    """A white exclamation mark on a red tile."""
    u, v = grid(size, x, y)
    outside = tile(u, v, DARK_RED)
    if outside is not None:
        return outside
    if 13 <= u <= 19 and (5 <= v <= 19 or 22 <= v <= 27):
        return WHITE
    return RED


def unsigned_pixel(size, x, y):
    """A white bar on a grey tile."""
    u, v = grid(size, x, y)
    outside = tile(u, v, DARK_GREY)
    if outside is not None:
        return outside
    if 7 <= u <= 25 and 13 <= v <= 19:
        return WHITE
    return GREY


def image(size, draw):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        for x in range(size):
            r, g, b, a = draw(size, x, y)
            rows.append(struct.pack('<BBBB', b, g, r, a))
    colour = b''.join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = b'\0' * (mask_row * size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def write_icon(path, draw):
    sizes = (16, 32)
    images = [image(s, draw) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    write_icon(os.path.join(folder, 'inbox.ico'), pixel)
    write_icon(os.path.join(folder, 'reply.ico'), reply_pixel)
    write_icon(os.path.join(folder, 'verified.ico'), verified_pixel)
    write_icon(os.path.join(folder, 'new-sender.ico'), new_sender_pixel)
    write_icon(os.path.join(folder, 'key-changed.ico'), key_changed_pixel)
    write_icon(os.path.join(folder, 'unsigned.ico'), unsigned_pixel)
