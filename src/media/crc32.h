// CRC-32 (the zip/zlib polynomial) of a buffer: zlib's crc32(crc, data, size)
// for buffers of any size.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

// crc: the CRC of the bytes before these, when a file is summed in pieces.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace media
