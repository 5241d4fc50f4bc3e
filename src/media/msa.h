// Atari ST diskette images in the Magic Shadow Archiver form (.msa): a 10-byte
// big-endian header (0x0E0F, sectors per track, sides - 1, first track, last
// track), then per track and side a big-endian length word and the track's
// bytes, stored as they are (length = sectors * 512) or run-length coded
// (0xE5, the byte, a big-endian count; any other byte stands for itself).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media::msa {

constexpr unsigned MaxSectors = 21;   // sectors per track: 9 to 11 in practice, 21 for DMF-like formats
constexpr unsigned MaxTrack = 85;     // the last track a drive can step to

// Whether the first bytes look like an MSA header: the magic, one or two sides
// and a small number of sectors (the exact limits are checked by Decode, with a message).
bool Looks(const uint8_t* head, size_t size);

// Turns an MSA file into the raw sectors of its tracks (track 0 side 0, track 0
// side 1, track 1 side 0, ...). The tracks before the first stored one, if
// any, are zero-filled and their bytes counted in `missing`. False and the
// reason when the file is damaged.
bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& raw, size_t& missing, std::string& why);

}  // namespace media::msa
