// Apple II universal disk images (.2mg, .2img): a 64-byte little-endian
// header ("2IMG", creator, header length, version, data format, flags,
// blocks, data offset and length, comment and creator-data places) around
// the disk's sectors. The sectors are taken as they are stored, DOS or
// ProDOS order alike: the file systems find the order from the contents, so
// the header's format field is not relied on. Nibble images (format 2) are
// not read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media::twoimg {

// Whether the first bytes are a 2IMG header.
bool Looks(const uint8_t* head, size_t size);

// The sectors of a .2mg file. False and the reason when the header's data
// lies outside the file, is not whole sectors or holds nibbles.
bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& raw, std::string& why);

}  // namespace media::twoimg
