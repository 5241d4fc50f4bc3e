// Read-only FAT12/FAT16 reader over a diskette image file, a block device or
// an image held in memory (an image of another format, converted to its raw
// sectors). Used by the drives of the DOS services and the tree walker.
//
// It reads only what a listing needs: the boot sector, the sectors of the
// first FAT that a question touches, and the directory sectors up to the
// directory's end mark. Every sector read is counted, and each sector is read
// at most once per mounted volume. Damaged values never lead outside the
// volume: cluster numbers are range-checked, a chain ends with an error at
// a cluster met twice, and a short read is an error (154), not a crash.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "media/fs/filesystem.h"

// One directory entry as a directory search returns it.
struct FatEntry {
    std::string name;   // NAME.EXT (code page 437, blanks dropped)
    uint8_t attr = 0;
    uint32_t size = 0;
    uint32_t firstCluster = 0;
    uint16_t date = 0;   // as stored in the entry (0 = none)
    uint16_t time = 0;
    std::string longName{};   // the long name of the entries before it (UTF-8), "" when none or not intact
};

// Where the sectors come from (see media/fs/filesystem.h).
using FatSource = media::fs::Sectors;

struct FatVolume {
    FatSource source;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t fatStart = 0;       // first sector of the first FAT
    uint32_t sectorsPerFat = 0;
    uint32_t rootStart = 0;      // first sector of the root directory
    uint32_t rootEntries = 0;
    uint32_t dataStart = 0;      // first sector of cluster 2
    uint32_t dataClusters = 0;   // clusters 2 .. dataClusters + 1
    bool fat16 = false;
    std::optional<uint32_t> serial;   // from an extended boot sector
    // Directory clusters read so far, each with the directory it was read
    // for: a cluster reached from a second directory is a cross-link
    // (damage), so no cluster is read for two directories.
    std::unordered_map<uint32_t, std::string> directoryClusters;
    uint32_t listings = 0;   // directories listed by cluster (each its own owner)
    std::unordered_map<uint32_t, std::vector<uint8_t>> cache;   // sectors read so far
};

// Reads the boot sector of the volume on fd and checks its layout.
// 0, 152 (no medium), 154 (unreadable) or 157 (not a FAT12/FAT16 volume).
// A boot sector without the PC signature (as on Atari ST diskettes) is read
// by its parameters all the same.
int FatMount(FatVolume& vol, int fd);
int FatMount(FatVolume& vol, const FatSource& source);
// The volume label as DOS returns it (8 characters, a dot, 3; blanks dropped),
// 0 when found, 18 when the root holds no label, or a read error.
int FatVolumeLabel(FatVolume& vol, std::string& label);
// The entries of the root directory (subdir empty) or of a subdirectory of
// the root, in directory order, with deleted and long-name entries left out;
// all attributes kept, the caller filters. Entries read before a damaged spot
// stay in `out`; the return value is then the error (154), else 0. A subdir
// that does not exist or is not a directory gives 3.
int FatListDirectory(FatVolume& vol, const std::string& subdir, std::vector<FatEntry>& out);
// The entries of the directory that starts at `cluster` (0 = the root), in
// directory order, "." and ".." included when stored; any damage (a chain
// out of the volume, a loop, a cluster that already belongs to another
// directory of this volume) is 154 and `out` is then not to be used.
int FatListCluster(FatVolume& vol, uint32_t cluster, std::vector<FatEntry>& out);
// The `size` bytes of the file that starts at `firstCluster`; 154 when the
// chain ends early, leaves the volume or runs in a loop.
int FatReadFile(FatVolume& vol, uint32_t firstCluster, uint32_t size, std::vector<uint8_t>& out);
// Data clusters and free clusters, in bytes.
int FatTotalBytes(FatVolume& vol, int64_t& total);
int FatFreeBytes(FatVolume& vol, int64_t& freeBytes);

// Sectors read from all volumes since the start (for tests).
uint64_t FatSectorReads();

namespace media::fs {
// FAT12/FAT16 behind the interface of every file system: recognised by a
// boot sector whose layout holds (or an early diskette's media byte).
std::unique_ptr<FileSystem> MountFat(const Sectors& sectors, int& error);
}  // namespace media::fs
