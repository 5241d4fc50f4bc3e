// The title picture loader. A picture comes from a file (read as a file of
// one-byte records) or from the copy built into the program. It is checked
// whole first, reading only the header and each strip's image header; then
// every strip gets a heap block of StripSize bytes that is given back as
// soon as the strip is drawn.
#include "ui/picture.h"

#include <cstring>
#include <new>

#include "dos/dos.h"
#include "platform/graph.h"
#include "platform/system.h"

extern const unsigned char BuiltInTitlePicture[];
extern const unsigned long BuiltInTitlePictureSize;

namespace {

constexpr uint32_t FileHeaderBytes = 10;
constexpr uint32_t ImageHeaderBytes = 4;  // width - 1, height - 1
constexpr uint32_t PaletteBytes = 768;

// The bytes of a picture: an open file, or bytes in memory.
struct PictureBytes {
    RecordFile* file = nullptr;
    const uint8_t* data = nullptr;
    uint64_t size = 0;

    // Reads exactly count bytes at offset; false when they are not there.
    bool Read(uint64_t offset, uint8_t* buffer, uint32_t count) {
        if (offset > size || size - offset < count) return false;
        if (file == nullptr) {
            std::memcpy(buffer, data + offset, count);
            return true;
        }
        uint32_t got = 0;
        return offset <= UINT32_MAX && TrySeek(*file, static_cast<uint32_t>(offset)) == DosError::Ok &&
               TryReadRecords(*file, buffer, count, got) == DosError::Ok && got == count;
    }
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether the plane data a strip's image header claims lies inside its
// block; anything else would make PutImage read past the block.
bool ImageFits(const uint8_t* imageHeader, uint32_t blockSize) {
    uint64_t width = static_cast<uint64_t>(Le16(imageHeader)) + 1;
    uint64_t height = static_cast<uint64_t>(Le16(imageHeader + 2)) + 1;
    uint64_t planeBytes = height * 4 * ((width + 7) / 8);
    return ImageHeaderBytes + planeBytes <= blockSize;
}

struct Header {
    int32_t stripCount = 0;
    uint32_t stripHeight = 0;   // signed; used only in wrapping 32-bit products
    uint32_t stripSize = 0;
};

// Checks the picture whole: the header, the strips and the palette block
// are all there, and every strip's image fits its block. The strips' image
// headers are the only further bytes read, at most one per StripSize bytes
// of the file.
bool Whole(PictureBytes& bytes, Header& header) {
    uint8_t raw[FileHeaderBytes];
    if (!bytes.Read(0, raw, sizeof raw)) return false;
    header.stripCount = static_cast<int32_t>(Le32(raw));
    header.stripHeight = Le32(raw + 4);
    header.stripSize = Le16(raw + 8);
    if (header.stripCount < 0) return false;
    const uint64_t strips = static_cast<uint64_t>(header.stripCount) * header.stripSize;
    if (bytes.size < FileHeaderBytes + strips + PaletteBytes) return false;
    if (header.stripCount > 0 && header.stripSize < ImageHeaderBytes) return false;
    for (int32_t n = 0; n < header.stripCount; ++n) {
        uint8_t imageHeader[ImageHeaderBytes];
        if (!bytes.Read(FileHeaderBytes + static_cast<uint64_t>(n) * header.stripSize, imageHeader,
                        sizeof imageHeader) ||
            !ImageFits(imageHeader, header.stripSize))
            return false;
    }
    return true;
}

// Draws a checked picture strip by strip.
void DrawStrips(PictureBytes& bytes, const Header& header, int16_t x, int16_t y) {
    for (int32_t n = 0; n < header.stripCount; ++n) {
        // Strip i is drawn i x StripHeight rows down, i counted in 16 bits:
        // the offset is formed in 32 bits, the sum is a 16-bit screen row.
        const int16_t i = static_cast<int16_t>(static_cast<uint16_t>(n));
        uint8_t* block = new (std::nothrow) uint8_t[header.stripSize];
        if (block == nullptr) RunError(DosError::HeapOverflow);
        if (bytes.Read(FileHeaderBytes + static_cast<uint64_t>(n) * header.stripSize, block, header.stripSize)) {
            uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(i)) * header.stripHeight;
            int16_t top = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(y) + offset));
            PutImage(x, top, block, CopyPut);
        }
        delete[] block;
    }
}

}  // namespace

void LoadStripPicture(int16_t x, int16_t y, std::string_view name, int16_t& result) {
    result = PictureDrawn;
    RecordFile file;
    if (name.empty() || TryOpenExisting(file, name, 1) != DosError::Ok) {
        result = PictureMissing;
        return;
    }
    PictureBytes bytes;
    bytes.file = &file;
    bytes.size = RecordCount(file);
    Header header;
    if (Whole(bytes, header))
        DrawStrips(bytes, header, x, y);
    else
        result = PictureDamaged;
    TryClose(file);
}

void DrawBuiltInTitlePicture(int16_t x, int16_t y) {
    PictureBytes bytes;
    bytes.data = BuiltInTitlePicture;
    bytes.size = BuiltInTitlePictureSize;
    Header header;
    if (Whole(bytes, header)) DrawStrips(bytes, header, x, y);
}
