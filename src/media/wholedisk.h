// Reading a physical diskette whole, for keeping it as a raw image: the
// volume's size comes from its boot sector, the sectors are read a track at
// a time, and a track that fails is read again sector by sector. A sector
// that still cannot be read is zero-filled and reported; only an unreadable
// or foreign boot sector stops the read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "media/tree.h"

namespace media {

struct WholeDiskette {
    std::vector<uint8_t> bytes;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t heads = 0;
    std::vector<uint32_t> badSectors;   // logical sector numbers that were zero-filled
};

// Reads len bytes at offset into buffer; false when they cannot all be read.
using SectorReader = std::function<bool(uint64_t offset, void* buffer, size_t len)>;

std::variant<WholeDiskette, TreeError> ReadWholeDiskette(const SectorReader& read);
// The same from a device (or a file standing in for one) at a host path.
std::variant<WholeDiskette, TreeError> ReadWholeDiskette(const std::string& hostPath);

// "sector 37 (cylinder 1, head 0, sector 2)" for each bad sector, joined by ", ".
std::string DescribeBadSectors(const WholeDiskette& disk);

}  // namespace media
