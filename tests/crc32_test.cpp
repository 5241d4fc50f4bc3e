// The folded CRC-32 gives zlib's value for every length and alignment (the
// lengths cross the 16- and 64-byte steps of the folding and its zlib tail),
// and when a buffer is summed in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "media/crc32.h"

TEST(Crc32, SameAsZlibAtEveryLengthAndAlignment) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(1474560 + 16);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    auto zlib = [&](size_t at, size_t n) {
        return static_cast<uint32_t>(crc32(0, bytes.data() + at, static_cast<uInt>(n)));
    };
    for (size_t at = 0; at < 16; ++at)
        for (size_t n = 0; n <= 300; ++n) ASSERT_EQ(media::Crc32(bytes.data() + at, n), zlib(at, n)) << at << " " << n;
    for (size_t n : {size_t(4096), size_t(65536 + 17), size_t(1474560)})
        EXPECT_EQ(media::Crc32(bytes.data() + 3, n), zlib(3, n)) << n;
    // Summed in two pieces, the second continuing from the first.
    for (size_t split : {1, 15, 16, 63, 64, 100, 4096})
        EXPECT_EQ(media::Crc32(bytes.data() + split, 8000 - split, media::Crc32(bytes.data(), split)), zlib(0, 8000))
            << split;
    // All zeros and all ones: the folding constants meet no data that hides a wrong one.
    for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<uint8_t> same(1000, fill);
        EXPECT_EQ(media::Crc32(same.data(), same.size()),
                  static_cast<uint32_t>(crc32(0, same.data(), static_cast<uInt>(same.size()))));
    }
}
