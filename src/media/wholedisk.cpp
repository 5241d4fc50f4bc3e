/*
 * Builds a raw image of a FAT diskette through a reader the caller supplies. The boot sector's
 * standard fields give the sector size, sector count and geometry. The image is read one
 * track-sized chunk at a time, and only a failed chunk is retried sector by sector. The host-path
 * overload wraps an unbuffered stdio file as that reader. DescribeBadSectors turns the recorded
 * sector numbers back into cylinder, head and sector.
 */
#include "media/wholedisk.h"

#include <cstdio>
#include <memory>

namespace media {

namespace {

uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Upper bound on total sectors times sector size: a boot sector giving more than 64 MiB is refused
// rather than allocated.
constexpr uint64_t MaxDisketteBytes = 64ull << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::variant<WholeDiskette, TreeError> ReadWholeDiskette(const SectorReader& read) {
    uint8_t boot[512];
    if (!read(0, boot, sizeof boot)) return TreeError{154, "boot sector cannot be read"};
    WholeDiskette disk;
    disk.bytesPerSector = Le16(boot + 11);
    uint32_t total = Le16(boot + 19);
    // A 16-bit count of 0 means the volume gives its count in the 32-bit field instead.
    if (total == 0) total = Le32(boot + 32);
    disk.sectorsPerTrack = Le16(boot + 24);
    disk.heads = Le16(boot + 26);
    const uint32_t bps = disk.bytesPerSector;
    // The sector size must be a power of two from 128 to 4096; 512 passes, 500 fails.
    const bool sizeOk = bps >= 128 && bps <= 4096 && (bps & (bps - 1)) == 0;
    if (!sizeOk || total == 0 || static_cast<uint64_t>(total) * bps > MaxDisketteBytes)
        return TreeError{157, "not a FAT diskette (its boot sector gives no usable size)"};
    // The per-track count only sets the chunk size of the reads, so a missing or implausible value
    // falls back to 18.
    if (disk.sectorsPerTrack == 0 || disk.sectorsPerTrack > 63) disk.sectorsPerTrack = 18;

    disk.bytes.assign(static_cast<size_t>(total) * bps, 0);
    // With 2880 sectors and 18 per track this makes 160 chunks; the last chunk shrinks when total
    // is not a multiple of the track size.
    for (uint32_t first = 0; first < total; first += disk.sectorsPerTrack) {
        uint32_t count = std::min(disk.sectorsPerTrack, total - first);
        uint8_t* at = disk.bytes.data() + static_cast<size_t>(first) * bps;
        // A whole chunk that reads cleanly skips the per-sector retry below.
        if (read(static_cast<uint64_t>(first) * bps, at, static_cast<size_t>(count) * bps)) continue;
        for (uint32_t s = first; s < first + count; ++s) {
            uint8_t* sector = disk.bytes.data() + static_cast<size_t>(s) * bps;
            if (!read(static_cast<uint64_t>(s) * bps, sector, bps)) {
                // The failed read may have left part of the buffer written, so the sector is
                // zeroed again before it is recorded.
                std::fill(sector, sector + bps, uint8_t{0});
                disk.badSectors.push_back(s);
            }
        }
    }
    return disk;
}

std::variant<WholeDiskette, TreeError> ReadWholeDiskette(const std::string& hostPath) {
    // The FileCloser deleter closes the file on every return path.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(hostPath.c_str(), "rb"));
    if (!file) return TreeError{152, "cannot be opened (no diskette in the drive?)"};
    // Unbuffered, so each read goes straight to the device for exactly the requested range and a
    // failing chunk leaves no stale buffered data.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return ReadWholeDiskette([&](uint64_t offset, void* buffer, size_t len) {
        // Clears the error and end-of-file flags a previous failed read may have set.
        std::clearerr(file.get());
        if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
        return std::fread(buffer, 1, len, file.get()) == len;
    });
}

std::string DescribeBadSectors(const WholeDiskette& disk) {
    std::string out;
    // A head count of 0 is taken as 2; sectorsPerTrack must be non-zero, as ReadWholeDiskette
    // leaves it. With 18 per track and 2 heads, sector 37 gives cylinder 1, head 0 and 1-based
    // sector 2.
    const uint32_t spt = disk.sectorsPerTrack, heads = disk.heads == 0 ? 2 : disk.heads;
    for (uint32_t s : disk.badSectors) {
        if (!out.empty()) out += ", ";
        out += "sector " + std::to_string(s) + " (cylinder " + std::to_string(s / (spt * heads)) + ", head " +
               std::to_string((s / spt) % heads) + ", sector " + std::to_string(s % spt + 1) + ")";
    }
    return out;
}

}  // namespace media
