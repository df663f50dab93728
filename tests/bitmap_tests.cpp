// The toolbar and list bitmaps the plug-in carries: their forms and the
// pixel-for-pixel relation of the masked variants to the plain images.
#include <map>
#include <vector>

#include "plugin_fixture.h"
#include "resource.h"

namespace {

// The background of the computer image, and the colour the masked button variants turn the light
// grey background into.
const COLORREF MAGENTA = RGB(255, 0, 255);
const COLORREF LIGHT_GREY = RGB(192, 192, 192);
const COLORREF WHITE = RGB(255, 255, 255);

// A bitmap resource as ReadDib decodes it; `indices` stays empty for 24-bit images, while `pixels`
// holds a resolved colour for every pixel of either depth.
struct Dib {
    int width;
    int height;
    int bits;
    std::vector<COLORREF> palette;
    std::vector<BYTE> indices;      // for palette images
    std::vector<COLORREF> pixels;   // row by row, bottom row first
};

COLORREF FromQuad(const RGBQUAD& q)
{
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// Walks the packed DIB a bitmap resource holds: the header, the palette biSize bytes after its
// start, then the rows. Returns false for a missing resource, compressed or top-down data (height
// not positive) and any depth other than 24 or 4 bits; `dib` may then be partly filled.
bool ReadDib(HMODULE module, int id, Dib* dib)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    if (!found)
        return false;
    const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
    if (!header || header->biCompression != BI_RGB || header->biHeight <= 0)
        return false;
    dib->width = header->biWidth;
    dib->height = header->biHeight;
    dib->bits = header->biBitCount;

    const RGBQUAD* colors = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(header) + header->biSize);
    // Palette images carry biClrUsed entries, or 2 to the power of the depth when that is 0: 16
    // for a 4-bit image. 24-bit images have none.
    int paletteSize = dib->bits <= 8 ? (header->biClrUsed ? header->biClrUsed : 1 << dib->bits) : 0;
    for (int i = 0; i < paletteSize; ++i)
        dib->palette.push_back(FromQuad(colors[i]));

    const BYTE* rows = reinterpret_cast<const BYTE*>(colors + paletteSize);
    // Each row is padded to whole 32-bit words: 24 pixels at 4 bits are 96 bits, 12 bytes; 16
    // pixels at 24 bits are 384 bits, 48 bytes.
    const int stride = ((dib->width * dib->bits + 31) / 32) * 4;
    for (int y = 0; y < dib->height; ++y) {
        const BYTE* row = rows + y * stride;
        for (int x = 0; x < dib->width; ++x) {
            if (dib->bits == 24) {
                // The bytes are stored blue, green, red, so they are reversed into RGB.
                dib->pixels.push_back(RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]));
            } else if (dib->bits == 4) {
                // Two pixels per byte, the left one in the high nibble: x = 5 reads the low nibble
                // of byte 2.
                BYTE index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0xF;
                dib->indices.push_back(index);
                // An index past the palette gives 0xFFFFFFFF, which no RGB() value equals, since
                // RGB leaves the top byte 0.
                dib->pixels.push_back(index < dib->palette.size() ? dib->palette[index] : 0xFFFFFFFF);
            } else {
                return false;
            }
        }
    }
    return true;
}

bool IsGrey(COLORREF c)
{
    return GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c);
}

class Bitmaps : public PluginTest {
protected:
    Dib Load(int id)
    {
        Dib dib = {};
        // Reads from the loaded plug-in module, so the bitmaps checked are the ones the plug-in
        // carries.
        EXPECT_TRUE(ReadDib(host.plugin, id, &dib)) << "bitmap " << id;
        return dib;
    }

    // The colour mapping that turns `plain` into `masked`, pixel for pixel;
    // fails the test where one colour maps to two.
    std::map<COLORREF, COLORREF> Mapping(const Dib& plain, const Dib& masked, int id)
    {
        std::map<COLORREF, COLORREF> mapping;
        EXPECT_EQ(plain.width, masked.width) << id;
        EXPECT_EQ(plain.height, masked.height) << id;
        // Unequal sizes have already failed above; returning the empty mapping keeps the loop from
        // reading past the shorter vector.
        if (plain.pixels.size() != masked.pixels.size())
            return mapping;
        for (size_t i = 0; i < plain.pixels.size(); ++i) {
            std::map<COLORREF, COLORREF>::iterator it = mapping.find(plain.pixels[i]);
            if (it == mapping.end())
                mapping[plain.pixels[i]] = masked.pixels[i];
            else
                EXPECT_EQ(it->second, masked.pixels[i]) << "bitmap " << id << " pixel " << i;
        }
        return mapping;
    }
};

TEST_F(Bitmaps, SizesAndDepths)
{
    const struct {
        int id, size, bits;
    } forms[] = {
        {IDB_COMPUTER, 16, 24},   {IDB_BUTTON, 16, 24},  {IDB_BUTTON_LARGE, 24, 4},
        {IDB_SMALL_GREY, 16, 24}, {IDB_SMALL_A, 16, 24}, {IDB_SMALL_B, 16, 24},
        {IDB_LARGE_GREY, 24, 24}, {IDB_LARGE_A, 24, 24}, {IDB_LARGE_B, 24, 24},
    };
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        Dib dib = Load(forms[i].id);
        EXPECT_EQ(forms[i].size, dib.width) << forms[i].id;
        EXPECT_EQ(forms[i].size, dib.height) << forms[i].id;
        EXPECT_EQ(forms[i].bits, dib.bits) << forms[i].id;
    }
}

TEST_F(Bitmaps, ComputerImageIsDrawnOnMagenta)
{
    Dib dib = Load(IDB_COMPUTER);
    // 16 by 16 pixels. With the bottom row first, indices 0, 15, 240 and 255 are the four corners.
    ASSERT_EQ(256u, dib.pixels.size());
    EXPECT_EQ(MAGENTA, dib.pixels[0]);
    EXPECT_EQ(MAGENTA, dib.pixels[15]);
    EXPECT_EQ(MAGENTA, dib.pixels[255 - 15]);
    EXPECT_EQ(MAGENTA, dib.pixels[255]);
    size_t drawn = 0;
    for (size_t i = 0; i < dib.pixels.size(); ++i)
        drawn += dib.pixels[i] != MAGENTA;
    // More than 40 of the 256 pixels differ from the background, so the image is not blank.
    EXPECT_GT(drawn, 40u);
}

TEST_F(Bitmaps, PlainButtonsUseGreyTonesOnLightGrey)
{
    Dib small = Load(IDB_BUTTON);
    for (size_t i = 0; i < small.pixels.size(); ++i) {
        EXPECT_TRUE(IsGrey(small.pixels[i])) << i;
        EXPECT_NE(MAGENTA, small.pixels[i]) << i;
    }
    EXPECT_EQ(LIGHT_GREY, small.pixels[0]);

    Dib large = Load(IDB_BUTTON_LARGE);
    const COLORREF standard[16] = {
        RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
        RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
        RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
        RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255),
    };
    ASSERT_EQ(16u, large.palette.size());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(standard[i], large.palette[i]) << "palette entry " << i;
    std::map<BYTE, size_t> used;
    for (size_t i = 0; i < large.indices.size(); ++i)
        ++used[large.indices[i]];
    EXPECT_EQ(4u, used.size());
    // The 4-bit button uses exactly palette entries 0, 7, 8 and 15: black, light grey, dark grey
    // and white.
    for (BYTE index : {0, 7, 8, 15})
        EXPECT_GT(used[index], 0u) << "index " << int(index);
    EXPECT_EQ(LIGHT_GREY, large.pixels[0]);
}

TEST_F(Bitmaps, MaskedVariantsRecolourThePlainImages)
{
    const COLORREF black = RGB(0, 0, 0);
    const COLORREF grey = RGB(128, 128, 128);
    struct Family {
        int plain;
        int grey, a, b;
    } families[] = {
        {IDB_BUTTON, IDB_SMALL_GREY, IDB_SMALL_A, IDB_SMALL_B},
        {IDB_BUTTON_LARGE, IDB_LARGE_GREY, IDB_LARGE_A, IDB_LARGE_B},
    };
    // Holds the small family's three mappings, indexed like `variants`, for comparison with the
    // large family's.
    std::map<COLORREF, COLORREF> first[3];
    for (size_t f = 0; f < 2; ++f) {
        Dib plain = Load(families[f].plain);
        const int variants[3] = {families[f].grey, families[f].a, families[f].b};
        for (int v = 0; v < 3; ++v) {
            std::map<COLORREF, COLORREF> mapping = Mapping(plain, Load(variants[v]), variants[v]);
            // In every variant the light grey background becomes magenta and white stays white.
            // operator[] adds a missing colour as 0, so an absent colour fails here instead of
            // being skipped.
            EXPECT_EQ(MAGENTA, mapping[LIGHT_GREY]) << variants[v];
            EXPECT_EQ(WHITE, mapping[WHITE]) << variants[v];
            ASSERT_TRUE(mapping.count(black) && mapping.count(grey)) << "the glyph uses black and grey";
            EXPECT_NE(mapping[black], mapping[grey]) << variants[v];
            for (COLORREF recoloured : {mapping[black], mapping[grey]}) {
                EXPECT_NE(MAGENTA, recoloured) << variants[v];
                EXPECT_NE(WHITE, recoloured) << variants[v];
                // Only the grey variant (v == 0) keeps the glyph in grey tones; A and B recolour
                // it in colours.
                EXPECT_EQ(v == 0, IsGrey(recoloured)) << variants[v];
            }
            // The small and large families share one recolouring.
            if (f == 0)
                first[v] = mapping;
            else
                EXPECT_EQ(first[v], mapping) << variants[v];
        }
    }
}

} // namespace
