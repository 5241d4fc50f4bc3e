// The title picture: the converter's output drawn by the loader, and files
// that are missing, empty, damaged or hostile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graph.h"
#include "platform/system.h"
#include "testkit.h"
#include "ui/draw.h"
#include "ui/picture.h"

namespace {

using testkit::TempDir;

// The sixteen standard colours as 0xRRGGBB, indexed by the colour number that GetPixel and FillBox
// use; the converter test shifts these and expects each pixel to come back as its index.
const uint32_t StandardRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                  0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                  0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Appends v's low 16 bits little-endian, low byte first: 0x1234 appends 0x34 then 0x12.
void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Little-endian 32 bits as two halves, low half first, matching the loader's header fields.
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
// Big-endian, most significant byte first, as PNG chunk lengths, sizes and CRCs require.
void Put32Big(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// Builds the 10-byte strip-picture header: strip count, strip height, then bytes per strip.
// Negative values are stored in two's complement, so Header(-3, ...) begins FD FF FF FF.
std::string Header(int32_t count, int32_t height, uint16_t size) {
    std::string s;
    Put32(s, static_cast<uint32_t>(count));
    Put32(s, static_cast<uint32_t>(height));
    Put16(s, size);
    return s;
}

// A palette of the length the loader expects after the strips; "palette cut short" shows that 700
// bytes are rejected.
const std::string Palette(768, '\x2A');

// A strip image of w x h pixels of one colour, as GetImage makes it.
std::string SolidStrip(int w, int h, int colour) {
    // Clears before drawing so the captured strip holds only the box, and again afterwards so the
    // capture leaves nothing on the screen the tests inspect.
    ClearViewport();
    FillBox(0, 0, w - 1, h - 1, colour);
    std::string s(ImageSize(0, 0, w - 1, h - 1), '\0');
    GetImage(0, 0, w - 1, h - 1, s.data());
    ClearViewport();
    return s;
}

// PNG's Paeth predictor: picks whichever of left, up and up-left lies nearest to left + up -
// upLeft, with ties going to left, then up. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so it
// returns c.
int Paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// An 8-bit RGB PNG whose rows use the five filter types in turn.
std::string RgbPng(int w, int h, const std::vector<uint32_t>& rgb) {
    // raw collects the filtered scanlines, each led by its filter byte; prior is the previous
    // unfiltered row, all zeros for the first row as PNG defines.
    std::string raw;
    std::vector<uint8_t> prior(static_cast<size_t>(w) * 3, 0), line(prior.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) line[x * 3 + k] = static_cast<uint8_t>(rgb[y * w + x] >> (16 - 8 * k));
        // Rows cycle through filters 0 to 4 (None, Sub, Up, Average, Paeth), so the converter's
        // decoder must undo every type.
        int filter = y % 5;
        raw += static_cast<char>(filter);
        for (size_t i = 0; i < line.size(); ++i) {
            // Three bytes per pixel, so the left neighbour is i - 3; the first pixel of a row has
            // left and upLeft of 0.
            int left = i >= 3 ? line[i - 3] : 0, up = prior[i], upLeft = i >= 3 ? prior[i - 3] : 0;
            int predicted[5] = {0, left, up, (left + up) / 2, Paeth(left, up, upLeft)};
            raw += static_cast<char>((line[i] - predicted[filter]) & 0xFF);
        }
        // Predictions use the raw previous row, not its filtered bytes.
        prior = line;
    }
    // compress writes a zlib stream, which is the form IDAT carries; packedSize is narrowed to the
    // bytes actually written.
    std::vector<Bytef> packed(compressBound(raw.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    // A chunk is its body length, then type and body, then a CRC taken over type and body but not
    // over the length.
    auto chunk = [](const std::string& type, const std::string& body) {
        std::string c;
        Put32Big(c, static_cast<uint32_t>(body.size()));
        std::string typed = type + body;
        c += typed;
        Put32Big(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
        return c;
    };
    std::string ihdr;
    Put32Big(ihdr, static_cast<uint32_t>(w));
    Put32Big(ihdr, static_cast<uint32_t>(h));
    // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods of 0.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n") + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string(reinterpret_cast<char*>(packed.data()), packedSize)) + chunk("IEND", "");
}

// Each test gets its own temporary directory and starts with headless set and the viewport
// cleared.
class Picture : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        Options.headless = true;
        ClearViewport();
    }
    // Every call writes the same name, flotk.b16, so each case in a loop overwrites the previous
    // file.
    std::string File(const std::string& bytes) {
        std::string path = (dir / "flotk.b16").string();
        testkit::WriteFile(path, bytes);
        return path;
    }
};

// True only if every pixel on the screen has this colour; it stops at the first mismatch.
bool ScreenIs(int colour) {
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            if (GetPixel(x, y) != colour) return false;
    return true;
}

TEST_F(Picture, ConvertedPngDrawsItsNearestStandardColours) {
    struct Case {
        int w, h, x, y;
        int strips, stripRows, stripSize;
    } cases[] = {
        {640, 480, 0, 0, 3, 160, 51206},  // the title's size: three strips fill the screen
        {37, 250, 13, 7, 2, 125, 2506},   // odd width, two strips placed one below the other
    };
    // Sizes follow header + strips + palette: 10 + 3 × 51206 + 768 = 154396 bytes for the full
    // screen, and 10 + 2 × 2506 + 768 = 5790 for 37x250.
    for (const Case& c : cases) {
        // Each pixel a standard colour moved by up to 20 per channel.
        std::vector<int> expected(static_cast<size_t>(c.w) * c.h);
        std::vector<uint32_t> rgb(expected.size());
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                // Mixing x, y and x*y varies neighbouring colours and reaches all sixteen: x=1,
                // y=0 gives 7.
                int colour = (x * 7 + y * 3 + (x * y) % 5) % 16;
                uint32_t shifted = 0;
                for (int k = 0; k < 3; ++k) {
                    int channel = static_cast<int>((StandardRgb[colour] >> (16 - 8 * k)) & 0xFF);
                    // The offset (x + 2y + k) % 41 - 20 lies in -20..20, and the clamp keeps the
                    // channel in 0..255: 170 at x=0, y=0, k=0 becomes 150.
                    channel = std::clamp(channel + ((x + 2 * y + k) % 41) - 20, 0, 255);
                    shifted |= static_cast<uint32_t>(channel) << (16 - 8 * k);
                }
                expected[y * c.w + x] = colour;
                rgb[y * c.w + x] = shifted;
            }
        }
        testkit::WriteFile(dir / "in.png", RgbPng(c.w, c.h, rgb));
        std::string out = (dir / "out.b16").string();
        ASSERT_EQ(testkit::Shell("python3 " + testkit::Quote(FLOPPO_SOURCE_DIR "/tools/png2b16.py") + " " +
                                 testkit::Quote((dir / "in.png").string()) + " " + testkit::Quote(out)),
                  0);
        std::string b16 = testkit::ReadFile(out);
        EXPECT_EQ(b16.substr(0, 10), Header(c.strips, c.stripRows, static_cast<uint16_t>(c.stripSize)));
        EXPECT_EQ(b16.size(), 10u + static_cast<size_t>(c.strips) * c.stripSize + 768u);

        // The screen is painted 5 first, so any pixel the loader touches outside the picture's
        // rectangle counts as wrong.
        FillBox(0, 0, 639, 479, 5);
        // Primed with -1 so a loader that never sets result fails the check.
        int16_t result = -1;
        LoadStripPicture(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), out, result);
        EXPECT_EQ(result, 0);
        int wrong = 0;
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                // Half-open bounds: the second case covers x 13..49 and y 7..256.
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                int want = inside ? expected[(y - c.y) * c.w + (x - c.x)] : 5;
                wrong += GetPixel(x, y) != want;
            }
        }
        // Counting mismatches yields one failure per case instead of one per pixel.
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    }
}

TEST_F(Picture, NoFileGivesTwoAndDrawsNothing) {
    FillBox(0, 0, 639, 479, 3);
    // Both a missing file and an empty name give 2, and the screen painted 3 must stay untouched.
    for (const std::string& name : {(dir / "flotk.b16").string(), std::string()}) {
        int16_t result = -1;
        LoadStripPicture(0, 0, name, result);
        EXPECT_EQ(result, 2) << name;
    }
    EXPECT_TRUE(ScreenIs(3));
}

TEST_F(Picture, DamagedFilesAreCheckedWholeAndDrawNothing) {
    const std::string strip = SolidStrip(8, 4, 12);  // 22 bytes: 4 + 4 rows x 4 planes + 2
    // Keeps the strip's image header, which still says 8x4, but stops after 12 bytes.
    std::string overclaiming = strip.substr(0, 12);     // claims 8 x 4 in a 12-byte strip
    struct Case {
        const char* what;
        std::string bytes;
        int16_t result;
        bool drawn;
    } cases[] = {
        {"no strips", Header(0, 4, 22) + Palette, PictureDrawn, false},
        {"any palette content", Header(1, 4, 22) + strip + std::string(768, '\xFF'), PictureDrawn, true},
        {"negative count", Header(-3, 4, 22) + Palette, PictureDamaged, false},
        {"strip size 0", Header(3, 4, 0) + Palette, PictureDamaged, false},
        {"strips smaller than an image header", Header(2, 4, 3) + "abcdef" + Palette, PictureDamaged, false},
        {"header claims more than the strip holds", Header(1, 4, 12) + overclaiming + Palette, PictureDamaged, false},
        {"header cut short", Header(1, 4, 22).substr(0, 5), PictureDamaged, false},
        {"no strips and no palette", Header(0, 4, 22), PictureDamaged, false},
        {"palette cut short", Header(1, 4, 22) + strip + Palette.substr(0, 700), PictureDamaged, false},
        {"strip read short", Header(3, 4, 22) + strip + strip.substr(0, 12), PictureDamaged, false},
        {"huge count", Header(0x7FFFFFFF, 4, 22) + strip + strip + Palette, PictureDamaged, false},
        // Told by the size alone: no loop per byte of the file.
        {"huge count of one-byte strips", Header(0x7FFFFFFF, 1, 1) + std::string(1 << 20, '\x01') + Palette,
         PictureDamaged, false},
        {"the second of two strips overclaims", Header(2, 4, 22) + strip + SolidStrip(16, 4, 12).substr(0, 22) + Palette,
         PictureDamaged, false},
    };
    // Drawn cases check the 8x4 box at the origin and the untouched pixels just right of it and
    // just below it. The others require the whole screen unchanged, so a fault in a later strip
    // must be found before the first strip is drawn.
    for (const Case& c : cases) {
        FillBox(0, 0, 639, 479, 3);
        int16_t result = -1;
        LoadStripPicture(0, 0, File(c.bytes), result);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.drawn) {
            EXPECT_EQ(GetPixel(0, 0), 12) << c.what;
            EXPECT_EQ(GetPixel(7, 3), 12) << c.what;
            EXPECT_EQ(GetPixel(8, 0), 3) << c.what;
            EXPECT_EQ(GetPixel(0, 4), 3) << c.what;
        } else {
            EXPECT_TRUE(ScreenIs(3)) << c.what;
        }
    }
}

TEST_F(Picture, StripRowsWrapAsSixteenBitCoordinates) {
    const std::string strip = SolidStrip(8, 2, 14);
    struct Case {
        int32_t stripHeight;
        int16_t y;
        int secondRow;  // where the second strip's top row lands
    } cases[] = {
        {100, 0, 100},
        {65536 + 50, 10, 60},  // i x StripHeight in 32 bits, the sum cut to 16 bits
        {-20, 100, 80},
        {65536 * 2 + 300, 0, 300},
    };
    // The second strip's top is y + StripHeight cut to 16 bits: 10 + 65586 = 65596 wraps to 60,
    // 100 - 20 = 80, and 131372 wraps to 300.
    for (const Case& c : cases) {
        FillBox(0, 0, 639, 479, 3);
        int16_t result = -1;
        // Two identical 8x2 strips of colour 14; the checks cover the first strip's top row, both
        // rows of the second strip, and the row below it, which must still be 3.
        LoadStripPicture(0, c.y, File(Header(2, c.stripHeight, static_cast<uint16_t>(strip.size())) + strip + strip + Palette), result);
        EXPECT_EQ(GetPixel(0, c.y), 14) << c.stripHeight;
        EXPECT_EQ(GetPixel(0, c.secondRow), 14) << c.stripHeight;
        EXPECT_EQ(GetPixel(0, c.secondRow + 1), 14) << c.stripHeight;
        EXPECT_EQ(GetPixel(0, c.secondRow + 2), 3) << c.stripHeight;
    }
}

// The title screen: the picture in the data directory, else (none there, or
// a damaged one) the picture built into the program.
TEST_F(Picture, TitleScreenFallsBackToTheBuiltInPicture) {
    const std::string artwork = testkit::ReadFile(std::filesystem::path(FLOPPO_BUILD_DIR) / "flotk.b16");
    ASSERT_FALSE(artwork.empty());
    const std::string other = Header(1, 4, 22) + SolidStrip(8, 4, 12) + Palette;
    // The built artwork cut to 5000 bytes, which the title screen must reject and replace with the
    // built-in picture.
    const std::string damaged = artwork.substr(0, 5000);
    const struct {
        const char* what;
        const std::string* file;   // flotk.b16 in the data directory, or none
        bool artworkShown;
    } cases[] = {
        {"the artwork as a file", &artwork, true},
        {"no file", nullptr, true},
        {"a damaged file", &damaged, true},
        {"another picture takes precedence", &other, false},
    };
    // shots[0], the artwork given as a file, is the reference: the no-file and damaged cases must
    // match it byte for byte, and another picture must differ.
    std::string shots[4];
    for (size_t i = 0; i < 4; ++i) {
        TempDir run;
        if (cases[i].file) testkit::WriteFile(run / "flotk.b16", *cases[i].file);
        auto r = testkit::RunScript(run.path, "shot title.png\n");
        // 98 is also what the list tests expect when a script ends without Quit.
        EXPECT_EQ(r.exitCode, 98) << cases[i].what << r.errors;
        shots[i] = testkit::ReadFile(run / "title.png");
        ASSERT_FALSE(shots[i].empty()) << cases[i].what;
        EXPECT_EQ(shots[i] == shots[0], cases[i].artworkShown) << cases[i].what;
    }
}

}  // namespace
