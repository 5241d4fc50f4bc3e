// Read-only FAT12/FAT16 reader (see fat.h).
#include "media/fs/fat.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/doscodes.h"
#include "platform/hostsource.h"

namespace {

// Atomic: the tree walker may run in several threads at once.
std::atomic<uint64_t> sectorReads{0};

// A directory holds at most this many entries (DOS's own limit); a longer
// chain of directory clusters is treated as damage.
constexpr uint32_t MaxDirectoryEntries = 65536;

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads `len` bytes at `offset`; 0, or the DOS code for a failed or short read.
int ReadAt(const FatSource& src, uint64_t offset, uint8_t* buf, size_t len, size_t& got) {
    got = 0;
    if (src.bytes) {
        const std::vector<uint8_t>& b = *src.bytes;
        if (offset < b.size()) got = std::min<uint64_t>(len, b.size() - offset);
        if (got) std::memcpy(buf, b.data() + offset, got);
        return got == len ? 0 : DosError::DataError;
    }
    return ReadDescriptorAt(src.fd, offset, buf, len, got);
}

// One sector of the volume, read once and kept while the volume is mounted.
int Sector(FatVolume& vol, uint32_t sector, const uint8_t*& data) {
    auto it = vol.cache.find(sector);
    if (it == vol.cache.end()) {
        std::vector<uint8_t> buf(vol.bytesPerSector);
        size_t got;
        ++sectorReads;
        int err = ReadAt(vol.source, uint64_t(sector) * vol.bytesPerSector, buf.data(), buf.size(), got);
        if (err) return err;
        it = vol.cache.emplace(sector, std::move(buf)).first;
    }
    data = it->second.data();
    return 0;
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Layouts of diskettes formatted before the boot sector carried its
// parameters; they are told apart by the media byte at the start of the FAT.
struct OldLayout {
    uint8_t media;
    uint32_t totalSectors, sectorsPerCluster, sectorsPerFat, rootEntries;
};
constexpr OldLayout OldLayouts[] = {
    {0xFE, 320, 1, 1, 64},    // 160 KB, one side, 8 sectors per track
    {0xFC, 360, 1, 2, 64},    // 180 KB, one side, 9 sectors per track
    {0xFF, 640, 2, 1, 112},   // 320 KB, two sides, 8 sectors per track
    {0xFD, 720, 2, 2, 112},   // 360 KB, two sides, 9 sectors per track
};

struct Layout {
    uint32_t bytesPerSector, sectorsPerCluster, reservedSectors, fatCount, rootEntries,
        totalSectors, sectorsPerFat;
};

// Derives the volume geometry from a layout; false when the values cannot describe a FAT12/16 volume.
bool ApplyLayout(FatVolume& vol, const Layout& l) {
    if (!PowerOfTwo(l.bytesPerSector) || l.bytesPerSector < 128 || l.bytesPerSector > 4096) return false;
    if (!PowerOfTwo(l.sectorsPerCluster) || l.sectorsPerCluster > 128) return false;
    if (l.reservedSectors == 0 || l.fatCount == 0 || l.rootEntries == 0 || l.sectorsPerFat == 0)
        return false;
    uint64_t rootSectors = (uint64_t(l.rootEntries) * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    uint64_t rootStart = l.reservedSectors + uint64_t(l.fatCount) * l.sectorsPerFat;
    uint64_t dataStart = rootStart + rootSectors;
    if (dataStart >= l.totalSectors) return false;
    uint64_t clusters = (l.totalSectors - dataStart) / l.sectorsPerCluster;
    if (clusters == 0 || clusters >= 65525) return false;   // none, or FAT32
    bool fat16 = clusters >= 4085;
    // The first FAT must describe every cluster.
    uint64_t fatEntries = uint64_t(l.sectorsPerFat) * l.bytesPerSector * 8 / (fat16 ? 16 : 12);
    if (fatEntries < clusters + 2) return false;
    vol.bytesPerSector = l.bytesPerSector;
    vol.sectorsPerCluster = l.sectorsPerCluster;
    vol.fatStart = l.reservedSectors;
    vol.sectorsPerFat = l.sectorsPerFat;
    vol.rootStart = static_cast<uint32_t>(rootStart);
    vol.rootEntries = l.rootEntries;
    vol.dataStart = static_cast<uint32_t>(dataStart);
    vol.dataClusters = static_cast<uint32_t>(clusters);
    vol.fat16 = fat16;
    return true;
}

// The FAT entry of `cluster` (2 .. dataClusters + 1).
int FatEntryOf(FatVolume& vol, uint32_t cluster, uint32_t& value) {
    uint32_t offset = vol.fat16 ? cluster * 2 : cluster + cluster / 2;
    uint8_t bytes[2];
    for (int i = 0; i < 2; ++i) {
        const uint8_t* s;
        uint32_t at = offset + i;
        if (int err = Sector(vol, vol.fatStart + at / vol.bytesPerSector, s)) return err;
        bytes[i] = s[at % vol.bytesPerSector];
    }
    uint32_t raw = bytes[0] | (bytes[1] << 8);
    value = vol.fat16 ? raw : (cluster & 1 ? raw >> 4 : raw & 0xFFF);
    return 0;
}

bool ValidCluster(const FatVolume& vol, uint32_t c) { return c >= 2 && c <= vol.dataClusters + 1; }
bool EndOfChain(const FatVolume& vol, uint32_t v) { return v >= (vol.fat16 ? 0xFFF8u : 0xFF8u); }

std::string Trimmed(const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Parses the entries of one directory sector into `out`; true when the end mark was met.
bool ParseEntries(const uint8_t* s, uint32_t count, std::vector<FatEntry>& out) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = s + i * 32;
        if (e[0] == 0x00) return true;
        if (e[0] == 0xE5) continue;                   // deleted
        if ((e[11] & 0x3F) == 0x0F) continue;         // a piece of a long name
        if (std::memcmp(e, "           ", 11) == 0) continue;   // no name at all: damage, nothing to list
        uint8_t name[8];
        std::memcpy(name, e, 8);
        if (name[0] == 0x05) name[0] = 0xE5;          // a name that really starts with E5h
        FatEntry entry;
        entry.name = Trimmed(name, 8);
        std::string ext = Trimmed(e + 8, 3);
        if (!ext.empty()) entry.name += "." + ext;
        entry.attr = e[11];
        entry.firstCluster = Le16(e + 26);
        entry.size = Le32(e + 28);
        entry.time = static_cast<uint16_t>(Le16(e + 22));
        entry.date = static_cast<uint16_t>(Le16(e + 24));
        out.push_back(std::move(entry));
    }
    return false;
}

int ListRoot(FatVolume& vol, std::vector<FatEntry>& out) {
    uint32_t perSector = vol.bytesPerSector / 32;
    for (uint32_t done = 0; done < vol.rootEntries; done += perSector) {
        const uint8_t* s;
        if (int err = Sector(vol, vol.rootStart + done / perSector, s)) return err;
        uint32_t n = vol.rootEntries - done < perSector ? vol.rootEntries - done : perSector;
        if (ParseEntries(s, n, out)) break;
    }
    return 0;
}

// Lists the directory whose chain starts at `cluster`. `owner` names the
// directory as its caller knows it: a cluster already read for another owner
// on this volume is a cross-link, treated as damage like a loop.
int ListChain(FatVolume& vol, uint32_t cluster, const std::string& owner, std::vector<FatEntry>& out) {
    uint32_t perSector = vol.bytesPerSector / 32;
    uint32_t entries = 0;
    std::vector<bool> visited(vol.dataClusters + 2);
    std::vector<uint32_t> chain;
    auto claim = [&]() {
        for (uint32_t c : chain) vol.directoryClusters.emplace(c, owner);
    };
    for (;;) {
        // A cluster met twice means the chain runs in a loop.
        if (!ValidCluster(vol, cluster) || visited[cluster]) return DosError::DataError;
        visited[cluster] = true;
        auto seen = vol.directoryClusters.find(cluster);
        if (seen != vol.directoryClusters.end() && seen->second != owner)
            return DosError::DataError;
        chain.push_back(cluster);
        uint32_t first = vol.dataStart + (cluster - 2) * vol.sectorsPerCluster;
        for (uint32_t i = 0; i < vol.sectorsPerCluster; ++i) {
            const uint8_t* s;
            if (int err = Sector(vol, first + i, s)) return err;
            if (ParseEntries(s, perSector, out)) return claim(), 0;
            entries += perSector;
            if (entries >= MaxDirectoryEntries) return claim(), 0;
        }
        uint32_t next;
        if (int err = FatEntryOf(vol, cluster, next)) return err;
        if (EndOfChain(vol, next)) return claim(), 0;
        cluster = next;
    }
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

uint64_t FatSectorReads() { return sectorReads; }

int FatMount(FatVolume& vol, int fd) {
    FatSource src;
    src.fd = fd;
    return FatMount(vol, src);
}

int FatMount(FatVolume& vol, const FatSource& source) {
    vol = FatVolume{};
    vol.source = source;
    uint8_t boot[512];
    size_t got;
    ++sectorReads;
    if (int err = ReadAt(source, 0, boot, sizeof boot, got)) {
        // A block device that delivers nothing at all holds no medium.
        if (got == 0 && err == DosError::DataError && source.fd >= 0 && IsBlockDeviceDescriptor(source.fd))
            return DosError::DriveNotReady;
        return err;
    }
    Layout l{Le16(boot + 11), boot[13], Le16(boot + 14), boot[16], Le16(boot + 17),
             Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32), Le16(boot + 22)};
    if (ApplyLayout(vol, l)) {
        // An extended boot sector (signature 29h) carries the volume serial number.
        if (boot[38] == 0x29) vol.serial = Le32(boot + 39);
        return 0;
    }

    // No usable parameters: an early diskette is known by the media byte in its FAT.
    uint8_t fat[512];
    ++sectorReads;
    if (ReadAt(source, 512, fat, sizeof fat, got) != 0 || fat[1] != 0xFF || fat[2] != 0xFF)
        return DosError::UnknownMedium;
    for (const OldLayout& o : OldLayouts) {
        if (o.media != fat[0]) continue;
        Layout old{512, o.sectorsPerCluster, 1, 2, o.rootEntries, o.totalSectors, o.sectorsPerFat};
        if (ApplyLayout(vol, old)) return 0;
    }
    return DosError::UnknownMedium;
}

int FatListDirectory(FatVolume& vol, const std::string& subdir, std::vector<FatEntry>& out) {
    if (subdir.empty()) return ListRoot(vol, out);
    std::vector<FatEntry> root;
    int err = ListRoot(vol, root);
    std::string want = UpperAscii(subdir);
    for (const FatEntry& e : root) {
        if (e.attr & faVolumeId || e.name != want) continue;
        if (!(e.attr & faDirectory)) return DosError::PathNotFound;
        return ListChain(vol, e.firstCluster, want, out);
    }
    return err ? err : DosError::PathNotFound;
}

int FatVolumeLabel(FatVolume& vol, std::string& label) {
    std::vector<FatEntry> root;
    int err = ListRoot(vol, root);
    for (const FatEntry& e : root) {
        if (e.attr & faVolumeId) {
            label = e.name;
            return 0;
        }
    }
    return err ? err : DosError::NoMoreFiles;
}

int FatListCluster(FatVolume& vol, uint32_t cluster, std::vector<FatEntry>& out) {
    if (cluster == 0) return ListRoot(vol, out);
    return ListChain(vol, cluster, "\x01" + std::to_string(++vol.listings), out);
}

int FatReadFile(FatVolume& vol, uint32_t firstCluster, uint32_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (size == 0) return 0;
    uint32_t clusterBytes = vol.bytesPerSector * vol.sectorsPerCluster;
    // A size beyond what the volume holds cannot be the file's.
    if (uint64_t(size) > uint64_t(vol.dataClusters) * clusterBytes) return DosError::DataError;
    out.resize(size);
    std::vector<bool> visited(vol.dataClusters + 2);
    uint32_t cluster = firstCluster;
    for (uint32_t done = 0;;) {
        if (!ValidCluster(vol, cluster) || visited[cluster]) return DosError::DataError;
        visited[cluster] = true;
        uint32_t n = std::min(clusterBytes, size - done);
        uint64_t at = (uint64_t(vol.dataStart) + uint64_t(cluster - 2) * vol.sectorsPerCluster) * vol.bytesPerSector;
        size_t got;
        ++sectorReads;
        if (int err = ReadAt(vol.source, at, out.data() + done, n, got)) return err;
        done += n;
        if (done == size) return 0;
        uint32_t next;
        if (int err = FatEntryOf(vol, cluster, next)) return err;
        if (EndOfChain(vol, next)) return DosError::DataError;   // the chain is shorter than the file
        cluster = next;
    }
}

int FatTotalBytes(FatVolume& vol, int64_t& total) {
    total = int64_t(vol.dataClusters) * vol.sectorsPerCluster * vol.bytesPerSector;
    return 0;
}

int FatFreeBytes(FatVolume& vol, int64_t& freeBytes) {
    uint32_t freeClusters = 0;
    for (uint32_t c = 2; c <= vol.dataClusters + 1; ++c) {
        uint32_t v;
        if (int err = FatEntryOf(vol, c, v)) return err;
        if (v == 0) ++freeClusters;
    }
    freeBytes = int64_t(freeClusters) * vol.sectorsPerCluster * vol.bytesPerSector;
    return 0;
}
