// Macintosh diskette images in the DiskCopy 4.2 form: an 84-byte big-endian
// header (the disk's name as a Pascal string of at most 63 characters, the
// sizes of the data and of the tags, a checksum of each, the disk format and
// format bytes, the magic 0x0100 at 0x52), then the 512-byte blocks in order
// and after them the 12 tag bytes of each block (kept by MFS, unused by HFS).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media::diskcopy {

constexpr size_t HeaderSize = 84;

// The checksum of both areas: each big-endian 16-bit word added, then the
// 32-bit sum rotated right by one.
uint32_t Checksum(const uint8_t* data, size_t size);

// Whether the first bytes look like a DiskCopy 4.2 header: the magic, a name
// that fits, a data size of whole blocks, a tag size of whole tag records.
bool Looks(const uint8_t* head, size_t size);

// The image's blocks, its tags left out. False and the reason when the file
// is cut short or a checksum does not match (a damaged image).
bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& raw, std::string& why);

}  // namespace media::diskcopy
