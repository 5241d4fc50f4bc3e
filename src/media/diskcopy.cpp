// DiskCopy 4.2 images (see diskcopy.h).
#include "media/diskcopy.h"

#include <cstdio>

namespace media::diskcopy {

namespace {

// Reads four bytes as one big-endian number, the order of every header field used here.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Eight upper-case hex digits after "0x", for the checksum mismatch messages.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Images up to 64 MB; a diskette holds 1.44 MB, the largest DiskCopy disks 2 MB.
constexpr uint32_t MaxData = 64u << 20;

}  // namespace

// A word needs both bytes i and i+1, so a trailing odd byte is never added: of 3 bytes only the
// first word counts.
uint32_t Checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += (uint32_t(data[i]) << 8) | data[i + 1];
        sum = (sum >> 1) | (sum << 31);
    }
    return sum;
}

bool Looks(const uint8_t* head, size_t size) {
    // The size is tested first, so the reads at 0x40 to 0x53 stay inside the header.
    if (size < HeaderSize || head[0] > 63 || head[0x52] != 0x01 || head[0x53] != 0x00) return false;
    const uint32_t data = Be32(head + 0x40), tags = Be32(head + 0x44);
    return data != 0 && data % 512 == 0 && data <= MaxData && tags % 12 == 0 && tags <= MaxData;
}

bool Decode(const uint8_t* image, size_t size, std::vector<uint8_t>& raw, std::string& why) {
    raw.clear();
    auto fail = [&](const std::string& reason) {
        why = "a damaged DiskCopy 4.2 image: " + reason;
        raw.clear();
        return false;
    };
    if (!Looks(image, size)) return fail("no DiskCopy 4.2 header");
    const uint32_t data = Be32(image + 0x40), tags = Be32(image + 0x44);
    // Looks has already ensured size is at least HeaderSize, so the subtraction cannot wrap, and
    // the 64-bit sum keeps data + tags from overflowing.
    if (size - HeaderSize < uint64_t(data) + tags)
        return fail("the file holds " + std::to_string(size) + " bytes, its header promises " +
                    std::to_string(HeaderSize + uint64_t(data) + tags));
    const uint8_t* blocks = image + HeaderSize;
    const uint32_t dataSum = Checksum(blocks, data);
    if (dataSum != Be32(image + 0x48))
        return fail("the data checksum is " + Hex(dataSum) + ", the header says " + Hex(Be32(image + 0x48)));
    // The tag checksum leaves out the first block's tags.
    if (tags > 0) {
        // Here tags is a nonzero multiple of 12, so tags - 12 never wraps; the sum starts 12 bytes
        // into the tag area.
        const uint32_t tagSum = Checksum(blocks + data + 12, tags - 12);
        if (tagSum != Be32(image + 0x4C))
            return fail("the tag checksum is " + Hex(tagSum) + ", the header says " + Hex(Be32(image + 0x4C)));
    }
    // Only the data area is copied; the tags stay out of raw.
    raw.assign(blocks, blocks + data);
    return true;
}

}  // namespace media::diskcopy
