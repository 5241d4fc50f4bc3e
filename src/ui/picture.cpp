// The title picture loader. The file is read as a file of one-byte records,
// in blocks; each strip gets a heap block of StripSize bytes that is
// given back as soon as the strip is drawn.
#include "ui/picture.h"

#include <cstring>
#include <new>

#include "platform/dos.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace {

constexpr uint32_t ImageHeaderBytes = 4;  // width - 1, height - 1
constexpr uint32_t PaletteBytes = 768;

// Reads up to count bytes into buffer. Returns how many came; error holds
// the code of a failed read (0 when the bytes came or the file ended).
uint32_t ReadBytes(RecordFile& file, uint8_t* buffer, uint32_t count, int& error) {
    uint32_t got = 0;
    error = TryReadRecords(file, buffer, count, got);
    return got;
}

// Reads exactly count bytes or stops the program with the read's error.
void ReadAll(RecordFile& file, uint8_t* buffer, uint32_t count) {
    int error = DosError::Ok;
    if (ReadBytes(file, buffer, count, error) < count)
        RunError(error != DosError::Ok ? error : DosError::ReadFault);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A strip is put on the screen only when its own header came from the file
// and the plane data that header claims lies inside the block; anything else
// would make PutImage read past the block. Bytes the file did not supply are
// zero, so a strip cut short shows black below what was read.
bool StripDrawable(const uint8_t* block, uint32_t blockSize, uint32_t bytesRead) {
    if (bytesRead < ImageHeaderBytes) return false;
    uint64_t width = static_cast<uint64_t>(Le16(block)) + 1;
    uint64_t height = static_cast<uint64_t>(Le16(block + 2)) + 1;
    uint64_t planeBytes = height * 4 * ((width + 7) / 8);
    return ImageHeaderBytes + planeBytes <= blockSize;
}

}  // namespace

void LoadStripPicture(int16_t x, int16_t y, std::string_view name, int16_t& result) {
    result = 0;
    RecordFile file;
    if (name.empty() || TryOpenExisting(file, name, 1) != DosError::Ok) {
        result = 2;
        return;
    }

    uint8_t header[10];
    ReadAll(file, header, sizeof header);
    const int32_t stripCount = static_cast<int32_t>(Le32(header));
    const uint32_t stripHeight = Le32(header + 4);  // signed; used only in wrapping 32-bit products
    const uint32_t stripSize = Le16(header + 8);

    // The strips, counted by a 16-bit counter against the 32-bit StripCount:
    // above 32767 the counter wraps and the loop runs on until the file ends
    // (a short read leaves the file at its end; every further strip would
    // read nothing and draw nothing). Strips of size 0 read and draw nothing.
    if (stripCount > 0 && stripSize > 0) {
        for (uint32_t n = 0; n < static_cast<uint32_t>(stripCount); ++n) {
            const int16_t i = static_cast<int16_t>(static_cast<uint16_t>(n));
            uint8_t* block = new (std::nothrow) uint8_t[stripSize];
            if (block == nullptr) RunError(DosError::HeapOverflow);
            int error = DosError::Ok;
            uint32_t got = ReadBytes(file, block, stripSize, error);
            std::memset(block + got, 0, stripSize - got);
            if (StripDrawable(block, stripSize, got)) {
                // The offset is formed in 32 bits; the sum is a 16-bit screen row.
                uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(i)) * stripHeight;
                int16_t top = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(y) + offset));
                PutImage(x, top, block, CopyPut);
            }
            delete[] block;
            if (got < stripSize) break;
        }
    }

    // Read and not applied: the picture shows in the palette in force.
    uint8_t palette[PaletteBytes];
    ReadAll(file, palette, sizeof palette);
    CloseFile(file);
}
