// PNG encoding with zlib at a fixed compression level and no time stamp or
// other varying chunk, so a screenshot's bytes depend only on its pixels.
#include "platform/headless/png.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Writes v most significant byte first, the order PNG uses for every length, dimension and CRC;
// for example, 320 becomes 00 00 01 40.
void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Appends one chunk: the data length, the four type letters, the data, then a CRC. The CRC covers
// the type and the data but not the length, so the type's start offset is recorded before anything
// is inserted.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // crc32 seeded with 0 is zlib's standard CRC-32, the one PNG requires. out.data() is read
    // after both inserts, so a reallocation during them does no harm.
    uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    PutBigEndian32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> EncodePng(const uint8_t* pixels, int width, int height,
                               const uint32_t palette[16]) {
    // The fixed eight-byte PNG signature.
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<uint8_t> header;
    PutBigEndian32(header, static_cast<uint32_t>(width));
    PutBigEndian32(header, static_cast<uint32_t>(height));
    header.push_back(4);  // bit depth
    header.push_back(3);  // colour type: palette
    header.push_back(0);  // deflate
    header.push_back(0);  // adaptive filtering (every row uses filter 0)
    header.push_back(0);  // no interlace
    PutChunk(out, "IHDR", header);

    std::vector<uint8_t> plte;
    // Each 0xRRGGBB entry becomes the three bytes R, G, B, so the PLTE data is always 48 bytes.
    for (int i = 0; i < 16; ++i) {
        plte.push_back(static_cast<uint8_t>(palette[i] >> 16));
        plte.push_back(static_cast<uint8_t>(palette[i] >> 8));
        plte.push_back(static_cast<uint8_t>(palette[i]));
    }
    PutChunk(out, "PLTE", plte);

    // Rows: a filter byte 0, then two pixels per byte, the left one in the high nibble.
    size_t rowBytes = static_cast<size_t>(width + 1) / 2;
    std::vector<uint8_t> raw;
    // Each row takes its filter byte plus rowBytes packed bytes; for example, width 5 gives
    // rowBytes 3, so each row is 4 bytes.
    raw.reserve(static_cast<size_t>(height) * (rowBytes + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        // With an odd width, the last byte's low nibble is padded with 0, because row[x + 1] would
        // belong to the next row.
        for (int x = 0; x < width; x += 2) {
            // Masking with 0x0F keeps a value above 15 from spilling into the neighbouring pixel's
            // nibble.
            uint8_t hi = row[x] & 0x0F;
            uint8_t lo = x + 1 < width ? (row[x + 1] & 0x0F) : 0;
            raw.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
    }
    // compressBound gives the worst-case compressed size, so the buffer is always large enough.
    // compress2 then lowers packedSize to the bytes it actually wrote, and the resize trims to
    // that.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packedSize);
    PutChunk(out, "IDAT", packed);
    // IEND carries no data; it is just length 0, the type and its CRC.
    PutChunk(out, "IEND", {});
    return out;
}

bool WritePng(const std::string& path, const uint8_t* pixels, int width, int height,
              const uint32_t palette[16], std::string& error) {
    std::vector<uint8_t> bytes = EncodePng(pixels, width, height, palette);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked as well, because buffered bytes may first fail when they are flushed at
    // close.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = "write failed";
    return ok;
}
