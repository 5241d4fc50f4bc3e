// Apple II DOS 3.3 and ProDOS diskettes (see apple2.h).
#include "media/fs/apple2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "media/fs/image.h"
#include "platform/doscodes.h"

namespace media::fs {

namespace {

// A DOS 3.3 sector and a ProDOS half block are 256 bytes each.
constexpr uint32_t SectorBytes = 256;
constexpr uint32_t BlockBytes = 512;
// Sixteen sectors make a track: 35 tracks are 143360 bytes and 40 tracks are 163840.
constexpr uint32_t TrackBytes = 16 * SectorBytes;

// Where a sector of one order lies in a track stored in the other: DOS 3.3
// logical sector s and ProDOS sector s swap places, except 0 and 15.
uint32_t OtherOrder(uint32_t s) { return s == 0 || s == 15 ? s : 15 - s; }

// The image as stored, and which order its tracks hold their sectors in.
struct Disk {
    std::shared_ptr<const std::vector<uint8_t>> image;
    // True when the image stores each track's sectors in DOS 3.3 order, false when it uses ProDOS
    // order. The mount functions choose the value by scoring both readings.
    bool dosOrder = true;

    // This counts only whole 256-byte sectors of the image.
    uint32_t Sectors() const { return uint32_t(image->size() / SectorBytes); }
    // The image sector of DOS 3.3 track t, logical sector s.
    uint32_t DosSector(uint32_t t, uint32_t s) const { return t * 16 + (dosOrder ? s : OtherOrder(s)); }
    // The image sectors holding the halves of ProDOS block b.
    uint32_t BlockHalf(uint32_t b, uint32_t half) const {
        // In ProDOS order, block b is simply image sectors 2b and 2b + 1.
        if (!dosOrder) return 2 * b + half;
        // In DOS order, a track holds eight blocks. Example: block 2 is on track 0 at ProDOS
        // sectors 4 and 5, which are image sectors 11 and 10.
        return (b / 8) * 16 + OtherOrder((b % 8) * 2 + half);
    }
    // At does no bounds check; callers validate the track, sector or block first.
    const uint8_t* At(uint32_t sector) const { return image->data() + size_t(sector) * SectorBytes; }
    void Block(uint32_t b, uint8_t* out) const {
        std::memcpy(out, At(BlockHalf(b, 0)), SectorBytes);
        std::memcpy(out + SectorBytes, At(BlockHalf(b, 1)), SectorBytes);
    }
};

// Both ProDOS helpers read little-endian fields; Le24 is used for 3-byte EOF sizes.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }

// An Apple II character (high bit ignored) as UTF-8; control characters as
// their Unicode pictures. `brief` gets the form a short name is made from.
void AppendApple(uint8_t c, std::string& whole, std::string& brief) {
    // The high bit is dropped. Control characters go to U+2400 + c and DEL to U+2421, while brief
    // gets '_' in their place.
    c &= 0x7F;
    if (c < 0x20 || c == 0x7F) {
        AppendUtf8(whole, c == 0x7F ? 0x2421 : 0x2400 + c);
        brief += '_';
        return;
    }
    whole += char(c);
    brief += char(c);
}

std::string HexType(uint8_t t) {
    static const char hex[] = "0123456789ABCDEF";
    // Example: type 0x2A gives "$2A".
    return std::string("$") + hex[t >> 4] + hex[t & 15];
}

// ---- DOS 3.3 -------------------------------------------------------------

constexpr uint32_t VtocTrack = 17;
// A track/sector list holds 122 pairs starting at offset 0x0C: 0x0C + 2 * 122 = 256, a whole
// sector.
constexpr uint32_t PairsPerList = 122;

struct DosVolume {
    Disk disk;
    // The track count is replaced by the VTOC's own count at mount, which may be less than the
    // image holds.
    uint32_t tracks = 35;

    const uint8_t* Vtoc() const { return disk.At(disk.DosSector(VtocTrack, 0)); }
    bool Valid(uint32_t t, uint32_t s) const { return t < tracks && s < 16; }
    // This is a plain index into the seen arrays; it does not depend on the sector order.
    uint32_t Index(uint32_t t, uint32_t s) const { return t * 16 + s; }
    const uint8_t* Sector(uint32_t t, uint32_t s) const { return disk.At(disk.DosSector(t, s)); }

    // The live catalog entries in catalog order; 154 when the chain loops or
    // leaves the disk (the entries before stay in out).
    int Catalog(std::vector<const uint8_t*>& out) const {
        std::vector<bool> seen(tracks * 16);
        // VTOC bytes 1 and 2 give the first catalog sector; a track of 0 ends the chain.
        uint32_t t = Vtoc()[1], s = Vtoc()[2];
        while (t != 0) {
            if (!Valid(t, s) || seen[Index(t, s)]) return DosError::DataError;
            seen[Index(t, s)] = true;
            const uint8_t* p = Sector(t, s);
            for (uint32_t i = 0; i < 7; ++i) {
                // Each catalog sector holds seven 35-byte entries from offset 0x0B. Byte 0 is the
                // track of the entry's first list, where 0 means never used and 0xFF means
                // deleted.
                const uint8_t* e = p + 0x0B + 35 * i;
                if (e[0] == 0) return 0;      // never used: the catalog ends here
                if (e[0] == 0xFF) continue;   // deleted
                out.push_back(e);
            }
            // Bytes 1 and 2 of a catalog or list sector link to the next one.
            t = p[1];
            s = p[2];
        }
        return 0;
    }

    // A file's data sectors in file order, as image sectors (-1 for a gap of
    // the list, up to the last sector listed); 154 when its track/sector
    // lists loop, leave the disk or list a sector off the disk.
    int DataSectors(uint32_t t, uint32_t s, std::vector<int32_t>& out) const {
        out.clear();
        std::vector<bool> seen(tracks * 16);
        size_t last = 0;
        while (t != 0) {
            if (!Valid(t, s) || seen[Index(t, s)]) return DosError::DataError;
            seen[Index(t, s)] = true;
            const uint8_t* p = Sector(t, s);
            for (uint32_t i = 0; i < PairsPerList; ++i) {
                uint32_t dt = p[0x0C + 2 * i], ds = p[0x0D + 2 * i];
                if (dt == 0) {
                    // A pair with track 0 holds no sector and becomes -1, a gap that reads as
                    // zeros.
                    out.push_back(-1);
                    continue;
                }
                if (!Valid(dt, ds)) return DosError::DataError;
                out.push_back(int32_t(disk.DosSector(dt, ds)));
                // last marks the position after the last real sector, so unused trailing pairs of
                // the last list are dropped by the resize. Example: a list whose pairs 0 and 2 are
                // set keeps three entries, the middle one -1.
                last = out.size();
            }
            t = p[1];
            s = p[2];
        }
        out.resize(last);
        return 0;
    }
};

const char* DosTypeLetter(uint8_t type) {
    // The high bit is the lock flag and is masked off; an unknown type gives null so that callers
    // fall back to HexType.
    switch (type & 0x7F) {
    case 0x00: return "T";
    case 0x01: return "I";
    case 0x02: return "A";
    case 0x04: return "B";
    case 0x08: return "S";
    case 0x10: return "R";
    }
    return nullptr;
}

// The size of a file from its data sectors and its type (see apple2.h).
uint32_t DosSize(const DosVolume& vol, uint8_t type, const std::vector<int32_t>& sectors) {
    // all is the size if every listed sector were full, and it caps every size worked out below.
    uint32_t all = uint32_t(sectors.size()) * SectorBytes;
    if (sectors.empty()) return 0;
    auto byteAt = [&](uint32_t i) -> uint8_t {
        // A gap sector reads as zero, just as ReadFile fills it.
        int32_t s = sectors[i / SectorBytes];
        return s < 0 ? 0 : vol.disk.At(uint32_t(s))[i % SectorBytes];
    };
    switch (type & 0x7F) {
    // A binary file starts with a load address and then a length, hence 4 + length. Example:
    // length 0x0100 gives 260 bytes when the file holds at least two sectors.
    case 0x04: return std::min(all, 4 + uint32_t(byteAt(2) | (byteAt(3) << 8)));
    case 0x01:
    // Integer and Applesoft files start with a 2-byte length.
    case 0x02: return std::min(all, 2 + uint32_t(byteAt(0) | (byteAt(1) << 8)));
    case 0x00: {
        // The first 0, if only zeros follow it.
        uint32_t end = all;
        while (end > 0 && byteAt(end - 1) == 0) --end;
        for (uint32_t i = 0; i < end; ++i)
            if (byteAt(i) == 0) return all;   // data after a 0: random-access text
        return end;
    }
    }
    // Other types (S, R and unknown ones) count every listed sector in full.
    return all;
}

// How well a reading of the disk in one order hangs together: one point for
// each file whose track/sector list is sane and one for a first data sector
// that fits its type. A damaged catalog counts the entries before the damage.
int DosScore(const DosVolume& vol) {
    std::vector<const uint8_t*> entries;
    // A catalog error is ignored here, so only the entries before the damage are scored.
    vol.Catalog(entries);
    int score = 0;
    for (const uint8_t* e : entries) {
        if (!vol.Valid(e[0], e[1])) continue;
        const uint8_t* list = vol.Sector(e[0], e[1]);
        // The next-list link must be 0 or a valid sector, and below every pair must be empty or
        // valid with at least one set; such a file earns its first point.
        bool sane = list[1] == 0 || vol.Valid(list[1], list[2]);
        bool any = false;
        for (uint32_t i = 0; i < PairsPerList && sane; ++i) {
            uint32_t dt = list[0x0C + 2 * i], ds = list[0x0D + 2 * i];
            if (dt != 0) any = true;
            sane = dt == 0 || vol.Valid(dt, ds);
        }
        if (!sane || !any) continue;
        ++score;
        std::vector<int32_t> sectors;
        if (vol.DataSectors(e[0], e[1], sectors) || sectors.empty() || sectors[0] < 0) continue;
        const uint8_t* first = vol.disk.At(uint32_t(sectors[0]));
        size_t held = sectors.size();
        uint8_t type = e[2] & 0x7F;
        // The type's own length fits when it needs exactly as many sectors as the list holds.
        auto fits = [&](uint32_t length) { return (length + SectorBytes - 1) / SectorBytes == held; };
        if (type == 0x04 && fits(4 + Le16(first + 2))) ++score;
        if ((type == 0x01 || type == 0x02) && fits(2 + Le16(first))) ++score;
        // Apple text is stored with high bits set, so a text file scores when its first sector's
        // bytes up to the first 0 all have bit 7 set.
        if (type == 0x00 && (first[0] & 0x80)) {
            bool text = true;
            for (uint32_t i = 0; i < SectorBytes && first[i] != 0 && text; ++i) text = first[i] & 0x80;
            if (text) ++score;
        }
    }
    return score;
}

class AppleDosFileSystem final : public FileSystem {
public:
    explicit AppleDosFileSystem(std::shared_ptr<const DosVolume> vol) : vol_(std::move(vol)) {}

    const char* Kind() const override { return "Apple DOS 3.3"; }
    const char* System() const override { return "apple-dos"; }
    // Mount allows only 35- or 40-track images, so anything that is not 35 tracks is 40.
    std::string Medium() const override { return vol_->disk.image->size() == 35 * TrackBytes ? "140" : "160"; }
    // VTOC byte 6 is taken as the serial number.
    std::optional<uint32_t> Serial() const override { return vol_->Vtoc()[6]; }
    uint32_t SectorSize() const override { return SectorBytes; }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        if (dir) return DosError::PathNotFound;   // DOS 3.3 has one catalog
        std::vector<const uint8_t*> entries;
        int err = vol_->Catalog(entries);
        std::vector<Entry> found;
        std::vector<std::string> briefs;
        for (const uint8_t* e : entries) {
            Entry entry;
            std::string brief;
            size_t n = 30;
            while (n > 0 && (e[3 + n - 1] & 0x7F) == ' ') --n;
            for (size_t i = 0; i < n; ++i) AppendApple(e[3 + i], entry.longName, brief);
            const char* letter = DosTypeLetter(e[2]);
            entry.type = letter ? letter : HexType(e[2] & 0x7F);
            // The brief name takes the type letter, or the two hex digits without '$', as its
            // extension.
            brief += "." + (letter ? std::string(letter) : entry.type.substr(1));
            bool locked = e[2] & 0x80;
            entry.flags = (locked ? "*" : "") + entry.type;
            entry.attr = faArchive | (locked ? faReadOnly : 0);
            // start packs the first list's track and sector as (track << 8) | sector; Sectors
            // unpacks it the same way.
            entry.start = (uint32_t(e[0]) << 8) | e[1];
            std::vector<int32_t> sectors;
            // A damaged list shows what it holds; reading the file is then 154.
            vol_->DataSectors(e[0], e[1], sectors);
            // The size comes from whatever sectors the list gave, even when the list is damaged.
            entry.size = DosSize(*vol_, e[2], sectors);
            found.push_back(std::move(entry));
            briefs.push_back(std::move(brief));
        }
        AppendNamed(found, briefs, nullptr, out);
        return err;
    }

    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override {
        out.clear();
        std::vector<int32_t> sectors;
        if (int err = Sectors(file, sectors)) return err;
        out.resize(file.size);
        // Sectors has guaranteed enough entries for file.size; gap sectors stay zero from the
        // resize.
        for (uint32_t done = 0, i = 0; done < file.size; ++i) {
            uint32_t take = std::min(SectorBytes, file.size - done);
            if (sectors[i] >= 0) std::memcpy(out.data() + done, vol_->disk.At(uint32_t(sectors[i])), take);
            done += take;
        }
        return 0;
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        out.clear();
        std::vector<int32_t> sectors;
        if (int err = Sectors(file, sectors)) return err;
        // Only sectors within the file's size are given, and gaps are left out.
        for (size_t i = 0; i * SectorBytes < file.size; ++i)
            if (sectors[i] >= 0) out.push_back(uint32_t(sectors[i]));
        return 0;
    }

    int TotalBytes(int64_t& total) override {
        // The total is taken from the VTOC's track count, not from the image size.
        total = int64_t(vol_->tracks) * TrackBytes;
        return 0;
    }
    int FreeBytes(int64_t& free) override {
        uint32_t n = 0;
        for (uint32_t t = 0; t < vol_->tracks; ++t) {
            // The VTOC keeps four bytes per track from 0x38, and the first two hold that track's
            // 16 sector bits, where a set bit is free. popcount counts them.
            uint32_t bits = (uint32_t(vol_->Vtoc()[0x38 + 4 * t]) << 8) | vol_->Vtoc()[0x39 + 4 * t];
            n += uint32_t(std::popcount(bits));
        }
        free = int64_t(n) * SectorBytes;
        return 0;
    }

    // The new reader shares the same volume and image.
    std::unique_ptr<FileSystem> Reader() const override { return std::make_unique<AppleDosFileSystem>(vol_); }

private:
    // The data sectors of a file, enough for its size; 154 otherwise.
    int Sectors(const Entry& file, std::vector<int32_t>& sectors) const {
        if (file.attr & faDirectory) return DosError::AccessDenied;
        if (int err = vol_->DataSectors((file.start >> 8) & 0xFF, file.start & 0xFF, sectors)) return err;
        // A list too short for the size listed by List gives DataError, which keeps ReadFile's
        // indexing in range.
        if (uint64_t(sectors.size()) * SectorBytes < file.size) return DosError::DataError;
        return 0;
    }

    std::shared_ptr<const DosVolume> vol_;
};

// ---- ProDOS --------------------------------------------------------------

constexpr uint32_t VolumeKey = 2;
// A 39-byte entry, 13 to a block after the 4-byte link words: 4 + 13 * 39 = 511.
constexpr uint32_t EntryLength = 0x27;
constexpr uint32_t EntriesPerBlock = 13;
// Entry.start of a file: the key block, and the storage type from bit 16.
// Of a directory: the key block, and this bit when its header does not
// point back to the entry (reading it is then 154).
constexpr uint32_t BrokenDirectory = 1u << 31;

using BlockBuf = std::array<uint8_t, BlockBytes>;

const char* ProdosTypeName(uint8_t t) {
    struct Name {
        uint8_t type;
        const char* name;
    };
    static constexpr Name names[] = {
        {0x00, "NON"}, {0x01, "BAD"}, {0x04, "TXT"}, {0x06, "BIN"}, {0x08, "FOT"}, {0x0F, "DIR"},
        {0x19, "ADB"}, {0x1A, "AWP"}, {0x1B, "ASP"}, {0xB3, "S16"}, {0xE0, "LBR"}, {0xEF, "PAS"},
        {0xF0, "CMD"}, {0xFA, "INT"}, {0xFB, "IVR"}, {0xFC, "BAS"}, {0xFD, "VAR"}, {0xFE, "REL"},
        {0xFF, "SYS"},
    };
    for (const Name& n : names)
        if (n.type == t) return n.name;
    // An unknown type gives null, and callers fall back to HexType.
    return nullptr;
}

// A ProDOS date and time (4 bytes) as a DOS date and time; 0 when none.
void ProdosDate(const uint8_t* p, uint16_t& date, uint16_t& time) {
    uint16_t d = Le16(p);
    date = time = 0;
    if (d == 0) return;
    // The date word packs year (7 bits), month (4) and day (5). Example: 0x5A21 is year 45, month
    // 1, day 1, giving 1945-01-01, since only years below 40 count as 2000s.
    int year = d >> 9;
    year += year < 40 ? 2000 : 1900;
    // Byte 2 holds the minutes and byte 3 the hour; seconds are always 0.
    ToDosDateTime(year, (d >> 5) & 15, d & 31, p[3] & 0x1F, p[2] & 0x3F, 0, date, time);
}

bool HeaderSane(const uint8_t* block, uint8_t storage) {
    // The header follows the 4-byte link words. Its high nibble must be the storage type (0xF for
    // the volume, 0xE for a subdirectory), its name length nonzero, and its entry size and count
    // must match this code's constants.
    const uint8_t* h = block + 4;
    return (h[0] >> 4) == storage && (h[0] & 15) != 0 && h[0x1F] == EntryLength && h[0x20] == EntriesPerBlock;
}

struct ProdosVolume {
    Disk disk;
    // Block refuses any block at or above this count, and VolumeHeader limits it to the image
    // size.
    uint32_t blocks = 0;   // of the volume, from its header

    int Block(uint32_t b, BlockBuf& out) const {
        if (b >= blocks) return DosError::DataError;
        disk.Block(b, out.data());
        return 0;
    }
};

// Whether block 2 of the disk read in one order is a volume directory header
// that fits an image of `imageBlocks` blocks.
bool VolumeHeader(const Disk& disk, uint32_t imageBlocks, uint32_t& blocks) {
    BlockBuf b;
    disk.Block(VolumeKey, b.data());
    blocks = Le16(b.data() + 4 + 0x25);
    // The key block must have no previous block, a sane volume header and a block count above 2
    // that fits the image.
    return Le16(b.data()) == 0 && HeaderSane(b.data(), 0xF) && blocks > VolumeKey && blocks <= imageBlocks;
}

// How well the volume directory hangs together in one order: its blocks
// linked both ways and its entries pointing into the volume.
int ProdosScore(const ProdosVolume& vol) {
    int score = 0;
    std::vector<bool> seen(vol.blocks);
    uint32_t b = VolumeKey, prev = 0;
    while (b != 0) {
        BlockBuf p;
        // Each block must link back to the one before it; the first break stops the walk, keeping
        // the score so far.
        if (vol.Block(b, p) || seen[b] || Le16(p.data()) != prev) return score;
        seen[b] = true;
        ++score;
        // Entry 0 of the key block is the header, not a file.
        for (uint32_t i = (b == VolumeKey ? 1 : 0); i < EntriesPerBlock; ++i) {
            const uint8_t* e = p.data() + 4 + EntryLength * i;
            if ((e[0] >> 4) == 0) continue;
            // A live entry scores +1 when its key block is inside the volume and its header
            // pointer names block 2 as its directory, and -1 otherwise.
            score += Le16(e + 0x11) < vol.blocks && Le16(e + 0x25) == VolumeKey ? 1 : -1;
        }
        prev = b;
        // Bytes 2 and 3 link to the next directory block; 0 ends the walk.
        b = Le16(p.data() + 2);
    }
    return score;
}

class ProdosFileSystem final : public FileSystem {
public:
    explicit ProdosFileSystem(std::shared_ptr<const ProdosVolume> vol) : vol_(std::move(vol)) {}

    const char* Kind() const override { return "ProDOS"; }
    const char* System() const override { return "prodos"; }
    std::string Medium() const override {
        switch (vol_->disk.image->size()) {
        case 35 * TrackBytes: return "140";
        case 40 * TrackBytes: return "160";
        case 1600 * BlockBytes: return "800";
        }
        return "";
    }
    std::optional<uint32_t> Serial() const override { return std::nullopt; }
    uint32_t SectorSize() const override { return SectorBytes; }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        uint32_t key = VolumeKey;
        if (dir) {
            if (!(dir->attr & faDirectory)) return DosError::PathNotFound;
            // A directory whose header failed EntryOf's checks is refused here rather than walked.
            if (dir->start & BrokenDirectory) return DosError::DataError;
            key = dir->start & 0xFFFF;
        }
        std::vector<Entry> found;
        std::vector<std::string> briefs;
        // subdirs is shared across the whole listing, so two entries with the same key block make
        // the second one broken.
        std::set<uint32_t> subdirs;
        std::vector<bool> seen(vol_->blocks);
        uint32_t b = key, prev = 0;
        int err = 0;
        while (b != 0) {
            BlockBuf p;
            // Any block out of range, already seen or not linking back to its predecessor ends the
            // listing with DataError, keeping the entries read so far.
            if (vol_->Block(b, p) || seen[b] || Le16(p.data()) != prev) {
                err = DosError::DataError;
                break;
            }
            seen[b] = true;
            uint32_t first = 0;
            if (b == key) {
                if (!HeaderSane(p.data(), dir ? 0xE : 0xF)) {
                    err = DosError::DataError;
                    break;
                }
                if (!dir) {
                    Entry label;
                    std::string brief;
                    // For the volume header, the name's length is in the low nibble of the storage
                    // byte, the same layout as an entry.
                    NameOf(p.data() + 4, label.longName, brief);
                    label.name = LabelOf(label.longName);
                    label.attr = faVolumeId;
                    out.push_back(std::move(label));
                }
                first = 1;
            }
            for (uint32_t i = first; i < EntriesPerBlock; ++i) {
                const uint8_t* e = p.data() + 4 + EntryLength * i;
                uint8_t storage = e[0] >> 4;
                Entry entry;
                std::string brief;
                // Storage 0 is a deleted entry; EntryOf also drops storage types that hold no
                // file.
                if (storage == 0 || !EntryOf(e, b, subdirs, entry)) continue;
                NameOf(e, entry.longName, brief);
                found.push_back(std::move(entry));
                briefs.push_back(std::move(brief));
            }
            prev = b;
            b = Le16(p.data() + 2);
        }
        AppendNamed(found, briefs, dir, out);
        return err;
    }

    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override {
        out.clear();
        std::vector<int32_t> blocks;
        if (int err = DataBlocks(file, blocks)) return err;
        out.resize(file.size);
        BlockBuf buf;
        for (uint32_t done = 0, i = 0; done < file.size; ++i) {
            // Sparse blocks (-1) stay zero from the resize.
            uint32_t take = std::min(BlockBytes, file.size - done);
            if (blocks[i] >= 0) {
                vol_->disk.Block(uint32_t(blocks[i]), buf.data());
                std::memcpy(out.data() + done, buf.data(), take);
            }
            done += take;
        }
        return 0;
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        out.clear();
        std::vector<int32_t> blocks;
        if (int err = DataBlocks(file, blocks)) return err;
        for (int32_t b : blocks) {
            if (b < 0) continue;
            // Each block is given as its two image sectors in image order, matching SectorSize of
            // 256.
            out.push_back(vol_->disk.BlockHalf(uint32_t(b), 0));
            out.push_back(vol_->disk.BlockHalf(uint32_t(b), 1));
        }
        return 0;
    }

    int TotalBytes(int64_t& total) override {
        total = int64_t(vol_->blocks) * BlockBytes;
        return 0;
    }

    int FreeBytes(int64_t& free) override {
        BlockBuf header;
        if (int err = vol_->Block(VolumeKey, header)) return err;
        // The header's word at 0x23 gives the first bitmap block. Each bitmap block covers 4096
        // blocks, most significant bit first, and a set bit marks a free block.
        uint32_t bitmap = Le16(header.data() + 4 + 0x23), n = 0;
        BlockBuf p;
        for (uint32_t b = 0; b < vol_->blocks; ++b) {
            // A new bitmap block is read every 4096 blocks; an 800K volume of 1600 blocks needs
            // only the first.
            if (b % (BlockBytes * 8) == 0)
                if (int err = vol_->Block(bitmap + b / (BlockBytes * 8), p)) return err;
            uint32_t bit = b % (BlockBytes * 8);
            n += (p[bit / 8] >> (7 - bit % 8)) & 1;
        }
        free = int64_t(n) * BlockBytes;
        return 0;
    }

    std::unique_ptr<FileSystem> Reader() const override { return std::make_unique<ProdosFileSystem>(vol_); }

private:
    static void NameOf(const uint8_t* e, std::string& whole, std::string& brief) {
        // The name length is the low nibble of the first byte, so at most 15 characters.
        for (uint32_t i = 0; i < uint32_t(e[0] & 15); ++i) AppendApple(e[1 + i], whole, brief);
    }

    // An entry of directory block `block` (not its name); false for one that
    // is not listed (a storage type that holds no file).
    bool EntryOf(const uint8_t* e, uint32_t block, std::set<uint32_t>& subdirs, Entry& out) const {
        uint8_t storage = e[0] >> 4, type = e[0x10], access = e[0x1E];
        uint32_t key = Le16(e + 0x11);
        ProdosDate(e + 0x21, out.dosDate, out.dosTime);
        // The modification date at 0x21 is preferred; the creation date at 0x18 is used only when
        // it is missing.
        if (out.dosDate == 0) ProdosDate(e + 0x18, out.dosDate, out.dosTime);
        const char* name = ProdosTypeName(type);
        out.type = name ? name : HexType(type);
        static const char letters[] = "dnb--iwr";
        for (int bit = 7; bit >= 0; --bit)
            if (bit != 4 && bit != 3) out.flags += ((access >> bit) & 1) ? letters[7 - bit] : '-';
        // A clear write bit makes the entry read-only; bit 2 marks it hidden.
        out.attr = (access & 0x02) ? 0 : faReadOnly;
        if (access & 0x04) out.attr |= faHidden;
        // Storage 0xD is a subdirectory, whose start is its key block and never carries a storage
        // type.
        if (storage == 0xD) {
            out.attr |= faDirectory;
            out.start = key;
            // A subdirectory counts when its header names this block as the
            // one that lists it, once: loops and doubles cannot be walked.
            BlockBuf sub;
            if (vol_->Block(key, sub) || !HeaderSane(sub.data(), 0xE) || Le16(sub.data() + 4 + 0x23) != block ||
                !subdirs.insert(key).second)
                out.start |= BrokenDirectory;
            return true;
        }
        // Only storage types 1 to 3 (one data block, one index block, a master index) and 5 (an
        // extended file with two forks) are listed as files.
        if (storage < 1 || (storage > 3 && storage != 5)) return false;
        out.attr |= faArchive;
        // The storage type goes in bits 16 and up of start so DataBlocks can tell how to read the
        // key block.
        out.start = key | (uint32_t(storage) << 16);
        out.size = Le24(e + 0x15);
        if (storage == 5) {
            BlockBuf ext;
            if (vol_->Block(key, ext)) {
                out.size = 0;   // reading it is 154
                return true;
            }
            // An extended file's key block holds the data fork's mini entry at offset 0 and the
            // resource fork's at 0x100, each with its 3-byte size at +5.
            out.size = Le24(ext.data() + 5);
            out.resourceSize = Le24(ext.data() + 0x100 + 5);
        }
        return true;
    }

    // The data blocks of a file (-1 for a sparse one) covering its size.
    int DataBlocks(const Entry& file, std::vector<int32_t>& out) const {
        out.clear();
        if (file.attr & faDirectory) return DosError::AccessDenied;
        uint32_t storage = (file.start >> 16) & 15, key = file.start & 0xFFFF;
        if (storage == 5) {
            BlockBuf ext;
            if (int err = vol_->Block(key, ext)) return err;
            // The data fork's own storage type and key block replace the extended entry's.
            storage = ext[0] & 15;
            key = Le16(ext.data() + 1);
            if (storage < 1 || storage > 3 || Le24(ext.data() + 5) != file.size) return DosError::DataError;
        }
        uint32_t needed = (file.size + BlockBytes - 1) / BlockBytes;
        // Storage 1 reaches 1 block, 2 reaches 256 and 3 reaches 256 * 128 = 32768 blocks, 16 MB.
        uint32_t reach = storage == 1 ? 1 : storage == 2 ? 256 : 256 * 128;
        if (needed > reach) return DosError::DataError;   // an EOF the storage type cannot hold
        // A zero-length file has no blocks and is read as empty.
        if (needed == 0) return 0;
        auto pointer = [&](uint32_t b, std::vector<int32_t>& into) -> int {
            // A 0 pointer is a sparse block that reads as zeros.
            if (b == 0) {
                into.push_back(-1);
                return 0;
            }
            if (b >= vol_->blocks) return DosError::DataError;
            into.push_back(int32_t(b));
            return 0;
        };
        // With storage 1 the key block is the data block itself, and a sparse key is refused.
        if (storage == 1) return key == 0 || key >= vol_->blocks ? DosError::DataError : pointer(key, out);
        BlockBuf top;
        if (key == 0) return DosError::DataError;
        if (int err = vol_->Block(key, top)) return err;
        if (storage == 2) {
            for (uint32_t i = 0; i < needed; ++i)
                if (int err = pointer(top[i] | (top[256 + i] << 8), out)) return err;
            return 0;
        }
        BlockBuf index;
        // With storage 3 the key block is a master index, and each of its pointers leads to an
        // index block of 256 data pointers.
        for (uint32_t j = 0; j * 256 < needed; ++j) {
            uint32_t ib = top[j] | (top[256 + j] << 8);
            uint32_t count = std::min<uint32_t>(256, needed - j * 256);
            if (ib == 0) {
                // A missing index block stands for up to 256 sparse blocks.
                out.insert(out.end(), count, -1);
                continue;
            }
            if (int err = vol_->Block(ib, index)) return err;
            for (uint32_t i = 0; i < count; ++i)
                if (int err = pointer(index[i] | (index[256 + i] << 8), out)) return err;
        }
        return 0;
    }

    std::shared_ptr<const ProdosVolume> vol_;
};

}  // namespace

std::unique_ptr<FileSystem> MountAppleDos(const Sectors& sectors, int& error) {
    error = DosError::UnknownMedium;
    // Only 35- or 40-track images are tried.
    uint32_t imageTracks = SourceSizeIs(sectors, 35 * TrackBytes) ? 35 : SourceSizeIs(sectors, 40 * TrackBytes) ? 40 : 0;
    if (imageTracks == 0) return nullptr;
    // The VTOC, at the same place in both orders.
    uint8_t v[SectorBytes];
    // OtherOrder(0) is 0, so track 17 sector 0 is image sector 272 in both orders.
    if (int err = ReadSource(sectors, VtocTrack * TrackBytes, v, sizeof v)) {
        error = err;
        return nullptr;
    }
    // The VTOC must list 122 pairs, 16 sectors of 256 bytes and a track count above 17 that fits
    // the image, and its catalog pointer must lie inside that count.
    if (v[0x27] != PairsPerList || v[0x35] != 16 || Le16(v + 0x36) != SectorBytes || v[0x34] <= VtocTrack ||
        v[0x34] > imageTracks || v[1] >= v[0x34] || v[2] >= 16)
        return nullptr;
    std::shared_ptr<const std::vector<uint8_t>> image;
    if (int err = WholeImage(sectors, uint64_t(imageTracks) * TrackBytes, image)) {
        error = err;
        return nullptr;
    }
    auto dos = std::make_shared<DosVolume>();
    dos->disk.image = image;
    dos->tracks = v[0x34];
    // The copy shares the image and reads it in ProDOS order.
    DosVolume other = *dos;
    other.disk.dosOrder = false;
    // DOS order stays unless ProDOS order scores strictly higher, so a tie keeps DOS order.
    if (DosScore(other) > DosScore(*dos)) dos->disk.dosOrder = false;
    error = 0;
    return std::make_unique<AppleDosFileSystem>(dos);
}

std::unique_ptr<FileSystem> MountProdos(const Sectors& sectors, int& error) {
    error = DosError::UnknownMedium;
    // The volume header in either order; its block count gives the image's size.
    uint8_t head[2][BlockBytes];
    bool readable[2] = {false, false};
    for (int dosOrder = 0; dosOrder < 2; ++dosOrder) {
        Disk probe;
        // Index 0 reads in ProDOS order and index 1 in DOS order, overriding Disk's default.
        probe.dosOrder = dosOrder;
        uint32_t at[2] = {probe.BlockHalf(VolumeKey, 0), probe.BlockHalf(VolumeKey, 1)};
        readable[dosOrder] = ReadSource(sectors, uint64_t(at[0]) * SectorBytes, head[dosOrder], SectorBytes) == 0 &&
                             ReadSource(sectors, uint64_t(at[1]) * SectorBytes, head[dosOrder] + SectorBytes, SectorBytes) == 0;
    }
    uint64_t size = 0;
    // An image in memory has a known size; otherwise SourceSizeIs is asked about the sizes the
    // headers and known media suggest.
    if (sectors.bytes) {
        size = sectors.bytes->size();
    } else {
        for (int o = 0; o < 2 && size == 0; ++o) {
            if (!readable[o]) continue;
            uint64_t blocks = Le16(head[o] + 4 + 0x25);
            // The size named by the header's block count is tried first, then 140K, 160K and 800K
            // images.
            for (uint64_t candidate : {blocks * BlockBytes, uint64_t(35 * TrackBytes), uint64_t(40 * TrackBytes),
                                       uint64_t(1600 * BlockBytes)})
                if (candidate > 0 && SourceSizeIs(sectors, candidate)) {
                    size = candidate;
                    break;
                }
        }
    }
    // The size must be at least 16 blocks, a whole number of blocks and no more than a 16-bit
    // block count can cover.
    if (size < 16 * BlockBytes || size % BlockBytes != 0 || size > 65535ull * BlockBytes) return nullptr;
    bool sane[2] = {false, false};
    for (int o = 0; o < 2; ++o) {
        if (o == 1 && size % TrackBytes != 0) continue;   // a DOS order needs whole tracks
        uint32_t blocks = Le16(head[o] + 4 + 0x25);
        sane[o] = readable[o] && Le16(head[o]) == 0 && HeaderSane(head[o], 0xF) && blocks > VolumeKey &&
                  blocks <= size / BlockBytes;
    }
    if (!sane[0] && !sane[1]) return nullptr;
    std::shared_ptr<const std::vector<uint8_t>> image;
    if (int err = WholeImage(sectors, size, image)) {
        error = err;
        return nullptr;
    }
    ProdosVolume vol[2];
    std::optional<int> score[2];
    for (int o = 0; o < 2; ++o) {
        vol[o].disk.image = image;
        vol[o].disk.dosOrder = o == 1;
        // VolumeHeader checks the header again from the whole image and sets the volume's block
        // count.
        if (sane[o] && VolumeHeader(vol[o].disk, uint32_t(size / BlockBytes), vol[o].blocks))
            score[o] = ProdosScore(vol[o]);
    }
    if (!score[0] && !score[1]) return nullptr;   // the image changed under us
    // ProDOS order wins ties and is given up only when it failed or DOS order scores strictly
    // higher, unlike DOS 3.3's preference.
    int pick = !score[0] || (score[1] && *score[1] > *score[0]) ? 1 : 0;
    error = 0;
    return std::make_unique<ProdosFileSystem>(std::make_shared<ProdosVolume>(vol[pick]));
}

}  // namespace media::fs
