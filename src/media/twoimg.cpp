// Apple II universal disk images (see twoimg.h).
#include "media/twoimg.h"

#include <cstring>

namespace media::twoimg {

namespace {

constexpr size_t HeaderBytes = 64;

// Assembles four bytes into a little-endian value; the top byte is widened to uint32_t before its
// shift by 24.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

bool Looks(const uint8_t* head, size_t size) { return size >= 4 && std::memcmp(head, "2IMG", 4) == 0; }

bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& raw, std::string& why) {
    raw.clear();
    // The 64-byte header must be whole before any field is read, so a file shorter than that fails
    // even when its magic is right.
    if (size < HeaderBytes || !Looks(data, size)) {
        why = "a .2mg header cut short";
        return false;
    }
    uint32_t format = Le32(data + 0x0C), blocks = Le32(data + 0x14);
    // Offset and length are held in 64 bits so that blocks * 512 below and the bounds sums cannot
    // overflow: 280 ProDOS blocks give a length of 143360.
    uint64_t offset = Le32(data + 0x18), length = Le32(data + 0x1C);
    if (format == 2) {
        why = "a .2mg image of nibbles (not read)";
        return false;
    }
    if (format > 2) {
        why = "a .2mg image of unknown data format " + std::to_string(format);
        return false;
    }
    // Some writers leave the data length 0: the blocks tell it, else the rest of the file.
    if (length == 0) length = format == 1 && blocks != 0 ? uint64_t(blocks) * 512 : size - std::min<uint64_t>(offset, size);
    // Testing offset > size first keeps size - offset from wrapping; data may not start before
    // byte 52.
    if (offset < 52 || offset > size || size - offset < length) {
        why = "a .2mg header whose data lies outside the file";
        return false;
    }
    // Sector size is 256, so a 512-byte block length passes and 300 bytes fail.
    if (length == 0 || length % 256 != 0) {
        why = "a .2mg image whose data is not whole sectors";
        return false;
    }
    raw.assign(data + offset, data + offset + length);
    return true;
}

}  // namespace media::twoimg
