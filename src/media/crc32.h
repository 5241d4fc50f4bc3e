// CRC-32 (the zip/zlib polynomial) of a buffer, the same value as zlib's
// crc32(0, data, size), computed by carry-less multiplication where the
// processor has it (about three times zlib's speed), by zlib elsewhere.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace media
