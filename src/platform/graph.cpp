// The raster and the drawing operations of the graphics library. Text drawing
// lives in text.cpp; presenting the raster is the backends' job.
#include "platform/graph.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace {

// One colour number (0–15) per pixel, indexed [y][x]; every writer masks with & 15, so
// RasterPixels hands the backends only valid palette indices.
uint8_t raster[ScreenHeight][ScreenWidth];
// Set only by a successful InitGraph; CloseGraph checks it, so the backend is closed at most once
// per open.
bool active = false;
// The pending error: GraphResult returns it and resets it to grOk; failed Register* calls and
// InitGraph checks set it.
int result = grOk;
// Palette index shown for colour number 0 (see ShownColour); raster pixels stay 0, so only their
// presentation changes.
int bkColour = 0;
int drawColour = 15;
// All bits set by default, so FillPixel writes fillColour at every position.
uint8_t fillPattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
int fillColour = 15;
// Compared by the backends with the value they last presented; each drawing call increments it.
uint32_t generation = 1;
// InitGraph refuses with grFileNotFound until RegisterBGIdriver has accepted EgaVgaDriver.
bool driverRegistered = false;
// Cleared at each InitGraph; GraphFailureReason returns its c_str, valid until the next InitGraph.
std::string failureReason;

const uint32_t Palette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                              0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                              0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Clips silently, so callers pass coordinates without checking them.
inline void Plot(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) return;
    raster[y][x] = static_cast<uint8_t>(colour & 15);
}

// The pattern tiles at fixed screen positions: row y & 7, bit 7 - (x & 7). E.g. (10, 3) reads
// fillPattern[3] shifted right by 5. A clear bit writes colour 0 rather than leaving the pixel
// alone.
inline void FillPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) return;
    bool on = (fillPattern[y & 7] >> (7 - (x & 7))) & 1;
    raster[y][x] = static_cast<uint8_t>(on ? (fillColour & 15) : 0);
}

// Inclusive span in either order, clamped to the row; rows off screen are ignored.
void FillSpan(int y, int xa, int xb) {
    if (y < 0 || y >= ScreenHeight) return;
    if (xa > xb) std::swap(xa, xb);
    xa = std::max(xa, 0);
    xb = std::min(xb, ScreenWidth - 1);
    for (int x = xa; x <= xb; ++x) FillPixel(x, y);
}

}  // namespace

// On success returns VGA and leaves the pending result untouched.
int RegisterBGIdriver(BuiltInDriver driver) {
    if (driver != EgaVgaDriver) return result = grInvalidDriver;
    driverRegistered = true;
    return VGA;
}

// Only maps the built-in data to its font number; nothing is stored. Values outside the enum reach
// grInvalidFont.
int RegisterBGIfont(BuiltInFont font) {
    switch (font) {
        case GothicFontData: return GothicFont;
        case SansSerifFontData: return SansSerifFont;
        case SmallFontData: return SmallFont;
        case TriplexFontData: return TriplexFont;
    }
    return result = grInvalidFont;
}

// The path is ignored. Checks run in order (driver registered, driver, mode, backend); the first
// failure sets result and leaves driver, mode and drawing state as they were.
void InitGraph(int& driver, int& mode, std::string_view) {
    failureReason.clear();
    if (!driverRegistered) {  // no driver carried in and no driver files read from disk
        result = grFileNotFound;
        return;
    }
    if (driver != DetectDriver && driver != VGA) {
        result = grInvalidDriver;
        return;
    }
    if (mode != VGAHi) {
        result = grInvalidMode;
        return;
    }
    std::string reason;
    // The display is opened only after every argument check has passed, so a bad mode never opens
    // it.
    if (!OpenActiveBackend(reason)) {
        // An empty backend reason is replaced, so GraphFailureReason is not empty after a failed
        // open.
        failureReason = reason.empty() ? "no display" : reason;
        result = grNotDetected;
        return;
    }
    active = true;
    driver = VGA;
    mode = VGAHi;
    // Every successful InitGraph, including a repeated one, resets the raster and all drawing
    // state.
    std::memset(raster, 0, sizeof raster);
    bkColour = 0;
    drawColour = 15;
    std::memset(fillPattern, 0xFF, sizeof fillPattern);
    fillColour = 15;
    // Whatever result SetTextStyle leaves is overwritten by the grOk below.
    SetTextStyle(DefaultFont, HorizDir, 1);
    ++generation;
    result = grOk;
}

// Reads and clears at once, so a second call in a row returns grOk.
int GraphResult() {
    int r = result;
    result = grOk;
    return r;
}

void SetGraphResult(int code) { result = code; }

const char* GraphErrorMsg(int code) {
    switch (code) {
        case grOk: return "No error";
        case grNoInitGraph: return "Graphics not initialized";
        case grNotDetected: return "Graphics hardware not detected";
        case grFileNotFound: return "Device driver file not found";
        case grInvalidDriver: return "Invalid device driver file";
        case grNoLoadMem: return "Not enough memory to load driver";
        case grNoScanMem: return "Out of memory in scan fill";
        case grNoFloodMem: return "Out of memory in flood fill";
        case grFontNotFound: return "Font file not found";
        case grNoFontMem: return "Not enough memory to load font";
        case grInvalidMode: return "Invalid graphics mode for selected driver";
        case grError: return "Graphics error";
        case grIOerror: return "Graphics I/O error";
        case grInvalidFont: return "Invalid font file";
        case grInvalidFontNum: return "Invalid font number";
        case grInvalidVersion: return "Invalid file version number";
    }
    // Codes outside the table, e.g. -15, get the generic text.
    return "Graphics error";
}

const char* GraphFailureReason() { return failureReason.c_str(); }

// Leaves the raster and generation as they are; the backend is closed only if active.
void CloseGraph() {
    if (!active) return;
    active = false;
    ActiveBackend().close();
}


// Pixels become colour 0, which is shown as the current background colour.
void ClearViewport() {
    std::memset(raster, 0, sizeof raster);
    ++generation;
}

// Bumps generation without touching the raster, because the shown colour of every 0 pixel changes.
void SetBkColor(int colour) {
    bkColour = colour & 15;
    ++generation;
}

void SetColor(int colour) { drawColour = colour & 15; }
int GetColor() { return drawColour; }

void SetFillPattern(const uint8_t pattern[8], int colour) {
    std::memcpy(fillPattern, pattern, 8);
    fillColour = colour & 15;
}

// Rows are clamped here and columns by FillSpan; no outline is drawn.
void Bar(int x1, int y1, int x2, int y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    for (int y = std::max(y1, 0); y <= std::min(y2, ScreenHeight - 1); ++y) FillSpan(y, x1, x2);
    ++generation;
}

// After the swap x only grows. E.g. (0,0)-(4,2): dx 4, dy 2, err starts at 2 and plots (0,0),
// (1,0), (2,1), (3,1), (4,2).
void Line(int x1, int y1, int x2, int y2) {
    // Always walk from the same end so that both directions give the same pixels.
    if (x1 > x2 || (x1 == x2 && y1 > y2)) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    int dx = x2 - x1;
    int dy = std::abs(y2 - y1);
    int sy = y1 < y2 ? 1 : -1;
    // Shallow lines step x at every pixel and steep ones step y; err starts at half the major
    // length, so minor steps fall midway.
    if (dx >= dy) {
        int err = dx / 2;
        int y = y1;
        for (int x = x1; x <= x2; ++x) {
            Plot(x, y, drawColour);
            err -= dy;
            if (err < 0) {
                y += sy;
                err += dx;
            }
        }
    } else {
        int err = dy / 2;
        int x = x1;
        for (int i = 0, y = y1; i <= dy; ++i, y += sy) {
            Plot(x, y, drawColour);
            err -= dx;
            if (err < 0) {
                ++x;
                err += dy;
            }
        }
    }
    ++generation;
}

// Midpoint circle: walks one octant from (radius, 0) until x < y and mirrors each point eight
// ways; radius 0 plots only the centre.
void Circle(int cx, int cy, int radius) {
    if (radius < 0) return;
    int x = radius;
    int y = 0;
    int err = 1 - radius;
    while (x >= y) {
        const int pts[8][2] = {{x, y}, {y, x}, {-y, x}, {-x, y}, {-x, -y}, {-y, -x}, {y, -x}, {x, -y}};
        for (auto& p : pts) Plot(cx + p[0], cy + p[1], drawColour);
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
    ++generation;
}

// Fewer than two points draws nothing and leaves generation unchanged.
void FillPoly(int count, const PointType* points) {
    if (count < 2 || points == nullptr) return;
    int minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    minY = std::max(minY, 0);
    maxY = std::min(maxY, ScreenHeight - 1);
    std::vector<int> xs;
    // Scan lines through pixel centres, even-odd rule; the outline drawn
    // afterwards covers the polygon's own edges.
    for (int y = minY; y <= maxY; ++y) {
        xs.clear();
        double yc = y + 0.5;
        for (int i = 0; i < count; ++i) {
            const PointType& a = points[i];
            const PointType& b = points[(i + 1) % count];
            // Horizontal edges never cross a pixel-centre line. yc = y + 0.5 is never a vertex's
            // integer y, so no crossing is counted twice at a vertex.
            if (a.y == b.y) continue;
            double ya = a.y, yb = b.y;
            if ((yc >= ya && yc < yb) || (yc >= yb && yc < ya)) {
                double x = a.x + (yc - ya) * (b.x - a.x) / (yb - ya);
                xs.push_back(static_cast<int>(x + 0.5));
            }
        }
        std::sort(xs.begin(), xs.end());
        // Fills between crossings 1–2, 3–4 and so on; an unpaired last crossing is ignored.
        for (size_t i = 0; i + 1 < xs.size(); i += 2) FillSpan(y, xs[i], xs[i + 1]);
    }
    // The outline is drawn after the fill in the drawing colour, overwriting pattern pixels on the
    // edges.
    for (int i = 0; i < count; ++i) {
        const PointType& a = points[i];
        const PointType& b = points[(i + 1) % count];
        Line(a.x, a.y, b.x, b.y);
    }
    ++generation;
}

void PutPixel(int x, int y, int colour) {
    Plot(x, y, colour);
    ++generation;
}

int GetPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) return 0;
    return raster[y][x];
}

// 4-byte header, four plane rows of ceil(w/8) bytes per row, and 2 spare bytes. E.g. 10x3: 6 +
// 3*4*2 = 30.
uint32_t ImageSize(int x1, int y1, int x2, int y2) {
    uint32_t w = static_cast<uint32_t>(std::abs(x2 - x1) + 1);
    uint32_t h = static_cast<uint32_t>(std::abs(y2 - y1) + 1);
    return 6 + h * 4 * ((w + 7) / 8);
}

// buf must hold ImageSize bytes for the same rectangle.
void GetImage(int x1, int y1, int x2, int y2, void* buf) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    int w = x2 - x1 + 1, h = y2 - y1 + 1;
    int bpl = (w + 7) / 8;
    uint8_t* out = static_cast<uint8_t*>(buf);
    out[0] = static_cast<uint8_t>((w - 1) & 0xFF);
    out[1] = static_cast<uint8_t>((w - 1) >> 8);
    out[2] = static_cast<uint8_t>((h - 1) & 0xFF);
    out[3] = static_cast<uint8_t>((h - 1) >> 8);
    uint8_t* p = out + 4;
    // The data and spare bytes are zeroed first, because bits are only ORed in below.
    std::memset(p, 0, static_cast<size_t>(h) * 4 * bpl + 2);
    for (int row = 0; row < h; ++row) {
        for (int plane = 3; plane >= 0; --plane) {
            for (int col = 0; col < w; ++col) {
                // Pixels off the screen are stored as colour 0.
                int c = GetPixel(x1 + col, y1 + row);
                if ((c >> plane) & 1) p[col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
            }
            p += bpl;
        }
    }
}

void PutImage(int x, int y, const void* buf, int mode) {
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    int w = (in[0] | (in[1] << 8)) + 1;
    int h = (in[2] | (in[3] << 8)) + 1;
    // An image whose right edge would leave the screen is not drawn at all.
    if (x < 0 || x + w - 1 > ScreenWidth - 1) return;
    int bpl = (w + 7) / 8;
    const uint8_t* p = in + 4;
    // p advances by a full row of four planes even for skipped rows, so later rows stay aligned.
    for (int row = 0; row < h; ++row, p += 4 * bpl) {
        int yy = y + row;
        if (yy >= ScreenHeight) break;  // cut below the last row
        if (yy < 0) continue;
        for (int col = 0; col < w; ++col) {
            int c = 0;
            for (int k = 0; k < 4; ++k) {  // plane rows stored 3, 2, 1, 0
                // k = 0 is plane 3. E.g. bits set for k = 0 and k = 3 give c = 8 | 1 = 9.
                if (p[k * bpl + col / 8] & (0x80 >> (col % 8))) c |= 8 >> k;
            }
            uint8_t& dst = raster[yy][x + col];
            // Any mode other than 1–4, CopyPut included, copies c.
            switch (mode) {
                case XorPut: dst = static_cast<uint8_t>(dst ^ c); break;
                case 2: dst = static_cast<uint8_t>(dst | c); break;   // OrPut
                case 3: dst = static_cast<uint8_t>(dst & c); break;   // AndPut
                case 4: dst = static_cast<uint8_t>(~c & 15); break;   // NotPut
                default: dst = static_cast<uint8_t>(c); break;
            }
        }
    }
    ++generation;
}

const uint8_t* RasterPixels() { return &raster[0][0]; }

// Colour 0 maps through bkColour, so after SetBkColor(1) those pixels show as 0x0000AA.
uint32_t ShownColour(int colour) {
    colour &= 15;
    if (colour == 0) return Palette[bkColour];
    return Palette[colour];
}

uint32_t RasterGeneration() { return generation; }

// Compares aspect ratios by cross-multiplying in 64 bits. E.g. 1000x1000: 480000 <= 640000, so w
// 1000, h 750, x 0, y 125.
RasterPlace FitRaster(int w, int h) {
    RasterPlace r;
    if (static_cast<int64_t>(w) * ScreenHeight <= static_cast<int64_t>(h) * ScreenWidth) {
        r.w = std::max(w, 1);
        r.h = std::max(static_cast<int>(static_cast<int64_t>(w) * ScreenHeight / ScreenWidth), 1);
    } else {
        r.h = std::max(h, 1);
        r.w = std::max(static_cast<int>(static_cast<int64_t>(h) * ScreenWidth / ScreenHeight), 1);
    }
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}
