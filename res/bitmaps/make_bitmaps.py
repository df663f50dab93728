#!/usr/bin/env python3
"""Draws the plug-in's bitmaps and writes them as uncompressed .bmp files.

The artwork lives below as character grids, one character per pixel, so it
can be edited in any text editor.  Run without arguments to (re)write the
nine files next to this script; run with --check to re-read them and verify
them.  Output is byte-for-byte deterministic.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

BLACK = (0, 0, 0)
GREY = (128, 128, 128)
LIGHT_GREY = (192, 192, 192)
WHITE = (255, 255, 255)
MAGENTA = (255, 0, 255)  # the transparent colour for image lists

# Standard Windows 16-colour palette, in index order.
VGA_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# ---------------------------------------------------------------------------
# Artwork
# ---------------------------------------------------------------------------

# Item image in the list of network computers.
COMPUTER_COLOURS = {
    '.': MAGENTA,
    'K': BLACK,
    'W': WHITE,
    'L': LIGHT_GREY,
    'D': GREY,
    'B': (0, 96, 176),     # screen
    'C': (140, 210, 255),  # screen glare
    'E': (0, 200, 0),      # power light
}

COMPUTER = """
................
.KKKKKKKKKKKKKK.
.KWWWWWWWWWWWWK.
.KWKKKKKKKKKKDK.
.KWKCCBBBBBBKDK.
.KWKCBBBBBBBKDK.
.KWKBBBBBBBBKDK.
.KWKBBBBBBBBKDK.
.KWKBBBBBBBBKDK.
.KWKKKKKKKKKKDK.
.KWLLLLLLLLELDK.
.KDDDDDDDDDDDDK.
.KKKKKKKKKKKKKK.
......KLDK......
....KLLLLLLK....
....KKKKKKKK....
"""

# Toolbar glyph "send text to another computer": a sheet of text, an arrow
# leaving it and bending down into a screen.  Light grey is the background
# only, so every other colour is free to be remapped.
GLYPH_COLOURS = {'.': LIGHT_GREY, 'K': BLACK, 'G': GREY, 'W': WHITE}

GLYPH_16 = """
KKKKK...........
KWWWKK..KKKKK...
KWGGKWK.KKKKK...
KWWWKKK....KK...
KWGGGWK..KKKKKK.
KWWWWWK...KKKK..
KWGGGWK....KK...
KWWWWWK.........
KWGGGWK.KKKKKKKK
KWWWWWK.KGGGGGGK
KWGGGWK.KWWGGGGK
KWWWWWK.KWGGGGGK
KKKKKKK.KGGGGGGK
........KKKKKKKK
...........KK...
.........KKKKKK.
"""

# Drawn on its own at 24 px rather than scaled up from the 16 px one.
GLYPH_24 = """
KKKKKKKK................
KWWWWWWKK...............
KWWWWWWKWK..KKKKKK......
KWGGGGWKWWK.KKKKKKK.....
KWWWWWWKKKK.KKKKKKK.....
KWGGGGGGGWK.....KKK.....
KWWWWWWWWWK.....KKK.....
KWGGGGGGGWK.KKKKKKKKKKK.
KWWWWWWWWWK..KKKKKKKKK..
KWGGGGGGGWK...KKKKKKK...
KWWWWWWWWWK....KKKKK....
KWGGGGGGGWK.....KKK.....
KWWWWWWWWWK......K......
KWGGGGGGGWK.............
KWWWWWWWWWK.KKKKKKKKKKK.
KWGGGGGWWWK.KGGGGGGGGGK.
KWWWWWWWWWK.KGWWGGGGGGK.
KWWWWWWWWWK.KGWGGGGGGGK.
KKKKKKKKKKK.KGGGGGGGGGK.
............KGGGGGGGGGK.
............KKKKKKKKKKK.
................KKK.....
.................K......
..............KKKKKKK...
"""

# Recolourings of the glyph.  The background turns magenta so the image list
# can mask it; white is kept; black and grey take the set's two colours.
def _recolour(for_black, for_grey):
    return {LIGHT_GREY: MAGENTA, WHITE: WHITE, BLACK: for_black, GREY: for_grey}

RECOLOUR = {
    'grey': _recolour((160, 160, 160), (208, 208, 208)),
    'a': _recolour((80, 160, 255), (255, 150, 30)),    # light blue, orange
    'b': _recolour((170, 205, 255), (255, 205, 150)),  # paler blue, paler orange
}

# (file name, resource id, width, height, bits per pixel)
FILES = [
    ('computer.bmp', 103, 16, 16, 24),
    ('button.bmp', 104, 16, 16, 24),
    ('button_large.bmp', 105, 24, 24, 4),
    ('small_grey.bmp', 106, 16, 16, 24),
    ('small_a.bmp', 107, 16, 16, 24),
    ('small_b.bmp', 108, 16, 16, 24),
    ('large_grey.bmp', 109, 24, 24, 24),
    ('large_a.bmp', 110, 24, 24, 24),
    ('large_b.bmp', 111, 24, 24, 24),
]

# Derived file -> (file it repeats, recolouring).
DERIVED = {
    'small_grey.bmp': ('button.bmp', 'grey'),
    'small_a.bmp': ('button.bmp', 'a'),
    'small_b.bmp': ('button.bmp', 'b'),
    'large_grey.bmp': ('button_large.bmp', 'grey'),
    'large_a.bmp': ('button_large.bmp', 'a'),
    'large_b.bmp': ('button_large.bmp', 'b'),
}

# ---------------------------------------------------------------------------
# Drawing
# ---------------------------------------------------------------------------

def parse_grid(text, colours):
    """Grid text -> list of rows (top first) of RGB tuples."""
    rows = text.strip('\n').split('\n')
    width = len(rows[0])
    for n, row in enumerate(rows):
        if len(row) != width:
            raise ValueError('grid row %d is %d wide, not %d' % (n, len(row), width))
    return [[colours[ch] for ch in row] for row in rows]


def recolour(pixels, mapping):
    return [[mapping[p] for p in row] for row in pixels]


def build_images():
    """File name -> RGB pixel rows, top first."""
    glyph16 = parse_grid(GLYPH_16, GLYPH_COLOURS)
    glyph24 = parse_grid(GLYPH_24, GLYPH_COLOURS)
    images = {
        'computer.bmp': parse_grid(COMPUTER, COMPUTER_COLOURS),
        'button.bmp': glyph16,
        'button_large.bmp': glyph24,
    }
    for name, (source, scheme) in DERIVED.items():
        images[name] = recolour(images[source], RECOLOUR[scheme])
    return images

# ---------------------------------------------------------------------------
# BMP encoding and decoding
# ---------------------------------------------------------------------------

FILE_HEADER = struct.Struct('<2sIHHI')        # BITMAPFILEHEADER, 14 bytes
INFO_HEADER = struct.Struct('<IiiHHIIiiII')   # BITMAPINFOHEADER, 40 bytes
BI_RGB = 0


def row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def encode_bmp(pixels, bits):
    height, width = len(pixels), len(pixels[0])
    stride = row_stride(width, bits)
    palette = b''
    if bits == 4:
        palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in VGA_PALETTE)
    data = bytearray()
    for row in reversed(pixels):  # bottom-up
        if bits == 24:
            line = b''.join(struct.pack('<BBB', b, g, r) for r, g, b in row)
        elif bits == 4:
            idx = [VGA_PALETTE.index(p) for p in row]
            if len(idx) % 2:
                idx.append(0)
            line = bytes(hi << 4 | lo for hi, lo in zip(idx[0::2], idx[1::2]))
        else:
            raise ValueError('unsupported depth %d' % bits)
        data += line + b'\0' * (stride - len(line))
    offset = FILE_HEADER.size + INFO_HEADER.size + len(palette)
    colours_used = 16 if bits == 4 else 0
    return (FILE_HEADER.pack(b'BM', offset + len(data), 0, 0, offset)
            + INFO_HEADER.pack(INFO_HEADER.size, width, height, 1, bits, BI_RGB,
                               len(data), 0, 0, colours_used, 0)
            + palette + bytes(data))


class Bmp:
    """What --check needs to know about a file read back from disk."""

    def __init__(self, raw):
        (magic, file_size, _, _, offset) = FILE_HEADER.unpack_from(raw, 0)
        (self.header_size, self.width, self.height, planes, self.bits,
         self.compression, _, _, _, colours_used, _) = INFO_HEADER.unpack_from(raw, FILE_HEADER.size)
        self.problems = []
        if magic != b'BM':
            self.problems.append('not a BM file')
        if file_size != len(raw):
            self.problems.append('bfSize %d but file has %d bytes' % (file_size, len(raw)))
        if self.header_size != INFO_HEADER.size:
            self.problems.append('header is %d bytes, not a BITMAPINFOHEADER' % self.header_size)
        if planes != 1:
            self.problems.append('%d planes' % planes)
        if self.compression != BI_RGB:
            self.problems.append('compressed (%d)' % self.compression)
        if self.height <= 0:
            self.problems.append('rows are not bottom-up')
        self.palette = []
        if self.bits <= 8:
            count = colours_used or 1 << self.bits
            at = FILE_HEADER.size + self.header_size
            for i in range(count):
                b, g, r, _ = struct.unpack_from('<BBBB', raw, at + 4 * i)
                self.palette.append((r, g, b))
        stride = row_stride(self.width, self.bits)
        if offset + stride * abs(self.height) != len(raw):
            self.problems.append('pixel data is not %d padded rows' % abs(self.height))
        # Pixels top first: RGB tuples, or palette indices for <= 8 bits.
        self.pixels = []
        if self.bits not in (4, 24):
            self.problems.append('unexpected depth %d' % self.bits)
            return
        for y in range(abs(self.height)):
            line = raw[offset + stride * y: offset + stride * (y + 1)]
            if self.bits == 24:
                row = [(line[3 * x + 2], line[3 * x + 1], line[3 * x]) for x in range(self.width)]
            else:
                row = [(line[x // 2] >> (0 if x % 2 else 4)) & 15 for x in range(self.width)]
            self.pixels.insert(0, row)

    def rgb(self):
        if self.bits <= 8:
            return [[self.palette[i] for i in row] for row in self.pixels]
        return self.pixels

# ---------------------------------------------------------------------------
# Writing and checking
# ---------------------------------------------------------------------------

def write_all():
    images = build_images()
    for name, res_id, width, height, bits in FILES:
        data = encode_bmp(images[name], bits)
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)
        print('wrote %s (resource %d, %dx%d, %d-bit)' % (name, res_id, width, height, bits))


def background_is_outside(pixels, colour):
    """True if every pixel of `colour` can be reached from the image edge
    through pixels of that colour, i.e. it is background, not part of the
    picture."""
    h, w = len(pixels), len(pixels[0])
    todo = [(x, y) for y in range(h) for x in range(w)
            if (x in (0, w - 1) or y in (0, h - 1)) and pixels[y][x] == colour]
    seen = set(todo)
    while todo:
        x, y = todo.pop()
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if 0 <= nx < w and 0 <= ny < h and (nx, ny) not in seen and pixels[ny][nx] == colour:
                seen.add((nx, ny))
                todo.append((nx, ny))
    return all(pixels[y][x] != colour or (x, y) in seen for y in range(h) for x in range(w))


def colours_in(pixels):
    return {p for row in pixels for p in row}


def check_all():
    errors = []

    def fail(name, message):
        errors.append('%s: %s' % (name, message))

    for scheme, mapping in RECOLOUR.items():
        if mapping[BLACK] == mapping[GREY]:
            fail(scheme, 'black and grey map to the same colour')
        if {mapping[BLACK], mapping[GREY]} & {WHITE, MAGENTA, LIGHT_GREY}:
            fail(scheme, 'black or grey maps onto white, magenta or light grey')

    expected = build_images()
    stale = []
    read = {}
    for name, _, width, height, bits in FILES:
        path = os.path.join(HERE, name)
        if not os.path.exists(path):
            fail(name, 'missing')
            continue
        with open(path, 'rb') as f:
            raw = f.read()
        bmp = Bmp(raw)
        read[name] = bmp
        for problem in bmp.problems:
            fail(name, problem)
        if (bmp.width, bmp.height, bmp.bits) != (width, height, bits):
            fail(name, 'is %dx%d %d-bit, want %dx%d %d-bit'
                 % (bmp.width, bmp.height, bmp.bits, width, height, bits))
        if raw != encode_bmp(expected[name], bits):
            stale.append('%s: out of date with the grids in this script; rerun it' % name)

    if errors:  # the rules below assume well-formed files
        return errors + stale

    computer = read['computer.bmp'].rgb()
    if any(computer[y][x] != MAGENTA for y in (0, -1) for x in (0, -1)):
        fail('computer.bmp', 'corners are not magenta')
    if not background_is_outside(computer, MAGENTA):
        fail('computer.bmp', 'magenta inside the picture')
    if len(colours_in(computer) - {MAGENTA}) < 3:
        fail('computer.bmp', 'hardly any colours besides the background')

    button = read['button.bmp'].rgb()
    stray = colours_in(button) - {BLACK, GREY, WHITE, LIGHT_GREY}
    if stray:
        fail('button.bmp', 'colours other than black, grey, white, light grey: %s' % sorted(stray))
    if MAGENTA in colours_in(button):
        fail('button.bmp', 'contains magenta')

    large = read['button_large.bmp']
    if large.palette != VGA_PALETTE:
        fail('button_large.bmp', 'colour table is not the standard 16-colour one')
    stray = colours_in(large.pixels) - {0, 7, 8, 15}
    if stray:
        fail('button_large.bmp', 'uses indices other than 0, 7, 8, 15: %s' % sorted(stray))

    for name in ('button.bmp', 'button_large.bmp'):
        pixels = read[name].rgb()
        if not background_is_outside(pixels, LIGHT_GREY):
            fail(name, 'light grey used inside the glyph')
        if pixels[0][-1] != LIGHT_GREY or BLACK not in colours_in(pixels):
            fail(name, 'does not look like a black glyph on light grey')

    for name, (source, scheme) in DERIVED.items():
        src, dst = read[source].rgb(), read[name].rgb()
        if (len(src), len(src[0])) != (len(dst), len(dst[0])):
            fail(name, 'size differs from %s' % source)
            continue
        mapping = RECOLOUR[scheme]
        wrong = [(x, y) for y in range(len(src)) for x in range(len(src[0]))
                 if mapping.get(src[y][x]) != dst[y][x]]
        if wrong:
            x, y = wrong[0]
            fail(name, '%d pixels not recoloured from %s, first at (%d,%d): %s should become %s, is %s'
                 % (len(wrong), source, x, y, src[y][x], mapping.get(src[y][x]), dst[y][x]))
    return errors + stale


def main(argv):
    if argv[1:] == ['--check']:
        errors = check_all()
        for e in errors:
            print(e, file=sys.stderr)
        if errors:
            return 1
        print('all %d bitmaps ok' % len(FILES))
        return 0
    if argv[1:]:
        print('usage: %s [--check]' % os.path.basename(argv[0]), file=sys.stderr)
        return 2
    write_all()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
