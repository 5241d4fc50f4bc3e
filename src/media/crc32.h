// CRC-32 (the zip/zlib polynomial) of a buffer, the same value as zlib's
// crc32(crc, data, size), computed by carry-less multiplication where the
// processor has it (about three times zlib's speed), by zlib elsewhere.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

// crc: the CRC of the bytes before these, when a file is summed in pieces.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace media
