// Read-only FAT12/FAT16 reader (see fat.h).
#include "media/fs/fat.h"

#include "media/crc32.h"
#include "media/fs/image.h"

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
        if (src.unreadable)
            for (const auto& [first, end] : *src.unreadable)
                if (first < offset + len && offset < end) return DosError::DataError;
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

// A long name is stored in the entries just before its short entry, last
// piece first: each piece holds its sequence number (the first stored one
// marked with 40h), 13 UTF-16 characters and the checksum of the short
// name it belongs to. The pieces are gathered here across sectors and
// clusters; a piece out of order, a checksum that differs, or a short entry
// whose name does not give the checksum leave the long name out (pieces
// left behind by a program that renamed or deleted the file).
struct LongNameState {
    std::vector<char16_t> chars;   // 13 a piece, the piece numbered 1 first
    uint8_t checksum = 0;
    int expected = 0;              // the sequence number of the next piece, 0 when complete
    bool active = false;
    void Reset() { *this = LongNameState{}; }
};

constexpr int LongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

uint8_t ShortNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

void TakeLongNamePiece(LongNameState& st, const uint8_t* e) {
    const int seq = e[0] & 0x1F;
    if (e[0] & 0x40) {
        st.Reset();
        if (seq == 0 || seq > 20) return;   // a name of at most 255 characters takes 20 pieces
        st.active = true;
        st.checksum = e[13];
        st.chars.assign(size_t(seq) * 13, 0xFFFF);
        st.expected = seq;
    } else if (!st.active || seq != st.expected || e[13] != st.checksum) {
        st.Reset();
        return;
    }
    for (int i = 0; i < 13; ++i)
        st.chars[size_t(seq - 1) * 13 + i] = static_cast<char16_t>(Le16(e + LongNameOffsets[i]));
    --st.expected;
}

// The gathered name as UTF-8, "" when it is not whole and sound (an unpaired
// surrogate, an empty name, a character below a blank).
std::string LongNameUtf8(const LongNameState& st, const uint8_t* shortEntry) {
    if (!st.active || st.expected != 0 || ShortNameChecksum(shortEntry) != st.checksum) return "";
    std::string out;
    const std::vector<char16_t>& c = st.chars;
    for (size_t i = 0; i < c.size() && c[i] != 0; ++i) {
        uint32_t cp = c[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= c.size() || c[i + 1] < 0xDC00 || c[i + 1] > 0xDFFF) return "";
            cp = 0x10000 + ((cp - 0xD800) << 10) + (c[i + 1] - 0xDC00);
            ++i;
        } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0xFFFF || cp < 0x20) {
            return "";
        }
        media::fs::AppendUtf8(out, cp);
    }
    return out;
}

// Parses the entries of one directory sector into `out`; true when the end mark was met.
bool ParseEntries(const uint8_t* s, uint32_t count, std::vector<FatEntry>& out, LongNameState& lfn) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = s + i * 32;
        if (e[0] == 0x00) return true;
        if (e[0] == 0xE5) {                           // deleted
            lfn.Reset();
            continue;
        }
        if ((e[11] & 0x3F) == 0x0F) {                 // a piece of a long name
            TakeLongNamePiece(lfn, e);
            continue;
        }
        std::string longName = e[11] & 0x08 ? "" : LongNameUtf8(lfn, e);
        lfn.Reset();
        if (std::memcmp(e, "           ", 11) == 0) continue;   // no name at all: damage, nothing to list
        uint8_t name[8];
        std::memcpy(name, e, 8);
        if (name[0] == 0x05) name[0] = 0xE5;          // a name that really starts with E5h
        FatEntry entry;
        entry.name = Trimmed(name, 8);
        std::string ext = Trimmed(e + 8, 3);
        if (!ext.empty()) entry.name += "." + ext;
        entry.longName = std::move(longName);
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
    LongNameState lfn;
    for (uint32_t done = 0; done < vol.rootEntries; done += perSector) {
        const uint8_t* s;
        if (int err = Sector(vol, vol.rootStart + done / perSector, s)) return err;
        uint32_t n = vol.rootEntries - done < perSector ? vol.rootEntries - done : perSector;
        if (ParseEntries(s, n, out, lfn)) break;
    }
    return 0;
}

// Lists the directory whose chain starts at `cluster`. `owner` names the
// directory as its caller knows it: a cluster already read for another owner
// on this volume is a cross-link, treated as damage like a loop.
int ListChain(FatVolume& vol, uint32_t cluster, const std::string& owner, std::vector<FatEntry>& out) {
    uint32_t perSector = vol.bytesPerSector / 32;
    uint32_t entries = 0;
    LongNameState lfn;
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
            if (ParseEntries(s, perSector, out, lfn)) return claim(), 0;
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

// ---- the interface of every file system ------------------------------------------

namespace media::fs {

namespace {

Entry FromFat(const FatEntry& e, const Entry* dir) {
    Entry out;
    out.name = e.name;
    out.longName = e.longName;
    out.path = dir ? dir->path + "\\" + e.name : e.name;
    out.attr = e.attr;
    out.size = e.size;
    out.dosDate = e.date;
    out.dosTime = e.time;
    out.start = e.firstCluster;
    return out;
}

class FatFileSystem final : public FileSystem {
public:
    explicit FatFileSystem(const FatVolume& vol) : vol_(vol) {}

    const char* Kind() const override { return vol_.fat16 ? "FAT16" : "FAT12"; }
    const char* System() const override { return "fat"; }
    std::optional<uint32_t> Serial() const override { return vol_.serial; }
    uint32_t SectorSize() const override { return vol_.bytesPerSector; }

    // A directory is known on the volume by its path: a cluster reached from
    // two paths is a cross-link, while listing one directory again is not.
    int List(const Entry* dir, std::vector<Entry>& out) override {
        std::vector<FatEntry> entries;
        int err = 0;
        if (dir == nullptr) {
            err = ListRoot(vol_, entries);
        } else {
            if (!(dir->attr & faDirectory)) return DosError::PathNotFound;
            // A subdirectory without clusters of its own would be the root again.
            if (dir->start == 0) return DosError::DataError;
            err = ListChain(vol_, dir->start, UpperAscii(dir->path), entries);
        }
        out.reserve(out.size() + entries.size());
        for (const FatEntry& e : entries) out.push_back(FromFat(e, dir));
        return err;
    }

    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override {
        if (file.size > 0 && file.start == 0) return DosError::DataError;
        return FatReadFile(vol_, file.start, file.size, out);
    }

    // A file of an image held in memory is summed where it lies, cluster run
    // by cluster run, with the checks FatReadFile makes (a size beyond the
    // volume, a cluster out of range or met twice, a chain shorter than the
    // file, a cluster or FAT sector past the end of a cut image: all damage,
    // 154); on a device or a large image read in place the file is read
    // through FatReadFile. The scratch either way is kept from file to file,
    // so a walk over hundreds of files allocates it once.
    int Crc32Of(const Entry& file, uint32_t& crc) override {
        if (file.size > 0 && file.start == 0) return DosError::DataError;
        if (vol_.source.bytes && !vol_.source.unreadable) return SumInPlace(*vol_.source.bytes, file.start, file.size, crc);
        if (int err = FatReadFile(vol_, file.start, file.size, bytes_)) return err;
        crc = Crc32(bytes_.data(), bytes_.size());
        return 0;
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        out.clear();
        if (file.size == 0) return 0;
        const uint32_t clusterBytes = vol_.bytesPerSector * vol_.sectorsPerCluster;
        if (uint64_t(file.size) > uint64_t(vol_.dataClusters) * clusterBytes) return DosError::DataError;
        std::vector<bool> visited(vol_.dataClusters + 2);
        uint32_t cluster = file.start;
        for (uint64_t done = 0;;) {
            if (!ValidCluster(vol_, cluster) || visited[cluster]) return DosError::DataError;
            visited[cluster] = true;
            const uint32_t first = vol_.dataStart + (cluster - 2) * vol_.sectorsPerCluster;
            for (uint32_t i = 0; i < vol_.sectorsPerCluster && done < file.size; ++i) {
                out.push_back(first + i);
                done += vol_.bytesPerSector;
            }
            if (done >= file.size) return 0;
            uint32_t next;
            if (int err = FatEntryOf(vol_, cluster, next)) return err;
            if (EndOfChain(vol_, next)) return DosError::DataError;   // the chain is shorter than the file
            cluster = next;
        }
    }

    int TotalBytes(int64_t& total) override { return FatTotalBytes(vol_, total); }
    int FreeBytes(int64_t& free) override { return FatFreeBytes(vol_, free); }

    std::unique_ptr<FileSystem> Reader() const override { return std::make_unique<FatFileSystem>(vol_); }

private:
    int SumInPlace(const std::vector<uint8_t>& image, uint32_t cluster, uint32_t size, uint32_t& crc) {
        uint32_t sum = 0;
        if (size == 0) {
            crc = sum;
            return 0;
        }
        const uint64_t sectorBytes = vol_.bytesPerSector;
        const uint64_t clusterBytes = sectorBytes * vol_.sectorsPerCluster;
        if (size > uint64_t(vol_.dataClusters) * clusterBytes) return DosError::DataError;
        // Clusters met by this file carry its stamp: no clearing from file to file.
        if (seen_.size() != vol_.dataClusters + 2) seen_.assign(vol_.dataClusters + 2, 0);
        ++stamp_;
        uint64_t runAt = 0, runBytes = 0;   // clusters back to back are summed in one piece
        for (uint32_t done = 0;;) {
            if (cluster < 2 || cluster > vol_.dataClusters + 1 || seen_[cluster] == stamp_) return DosError::DataError;
            seen_[cluster] = stamp_;
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(clusterBytes, size - done));
            uint64_t at = (vol_.dataStart + uint64_t(cluster - 2) * vol_.sectorsPerCluster) * sectorBytes;
            if (at + n > image.size()) return DosError::DataError;
            if (runBytes > 0 && runAt + runBytes == at) {
                runBytes += n;
            } else {
                if (runBytes > 0) sum = Crc32(image.data() + runAt, runBytes, sum);
                runAt = at;
                runBytes = n;
            }
            done += n;
            if (done == size) break;
            // The next cluster from the first FAT (12 or 16 bits an entry); both
            // bytes' sectors must lie wholly within the image.
            uint64_t entry = vol_.fat16 ? uint64_t(cluster) * 2 : cluster + cluster / 2;
            uint64_t lastSector = vol_.fatStart + (entry + 1) / sectorBytes;
            if ((lastSector + 1) * sectorBytes > image.size()) return DosError::DataError;
            const uint8_t* p = image.data() + vol_.fatStart * sectorBytes + entry;
            uint32_t raw = p[0] | (p[1] << 8);
            uint32_t next = vol_.fat16 ? raw : (cluster & 1 ? raw >> 4 : raw & 0xFFF);
            if (next >= (vol_.fat16 ? 0xFFF8u : 0xFF8u)) return DosError::DataError;   // the chain ends before the file
            cluster = next;
        }
        crc = Crc32(image.data() + runAt, runBytes, sum);
        return 0;
    }

    FatVolume vol_;
    std::vector<uint8_t> bytes_;   // a file read through FatReadFile
    std::vector<uint32_t> seen_;   // per cluster: the stamp of the last file that met it
    uint32_t stamp_ = 0;
};

}  // namespace

std::unique_ptr<FileSystem> MountFat(const Sectors& sectors, int& error) {
    FatVolume vol;
    error = FatMount(vol, sectors);
    if (error) return nullptr;
    return std::make_unique<FatFileSystem>(vol);
}

}  // namespace media::fs
