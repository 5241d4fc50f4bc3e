// Commodore DOS diskettes (see cbm.h).
#include "media/fs/cbm.h"

#include <bit>
#include <cstring>
#include <vector>

#include "media/fs/image.h"
#include "platform/doscodes.h"

namespace media::fs {

namespace {

constexpr uint32_t SectorBytes = 256;

enum class Drive { D1541, D1571, D1581 };

struct Variant {
    uint64_t size;
    Drive drive;
    uint32_t tracks;
    bool errors;   // a byte per sector follows the sectors
};
constexpr Variant Variants[] = {
    {174848, Drive::D1541, 35, false}, {175531, Drive::D1541, 35, true},
    {196608, Drive::D1541, 40, false}, {197376, Drive::D1541, 40, true},
    {205312, Drive::D1541, 42, false}, {206114, Drive::D1541, 42, true},
    {349696, Drive::D1571, 70, false}, {351062, Drive::D1571, 70, true},
    {819200, Drive::D1581, 80, false}, {822400, Drive::D1581, 80, true},
};

// A directory entry's place for a partition of sectors in a row (1581 CBM
// files that cannot serve as a directory): Entry.start holds this bit with
// the first track and sector.
constexpr uint32_t Contiguous = 1u << 31;

uint32_t SectorsPerTrack(Drive drive, uint32_t track) {
    if (drive == Drive::D1581) return 40;
    if (drive == Drive::D1571 && track > 35) track -= 35;
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

// One PETSCII character: its readable form in the upper-case/graphics set
// (appended to `whole`) and the form a short name is made from (`brief`).
// The shifted letters C1-DA, which tools that write names typed in the
// lower/upper set store for capitals, read as the capitals a listing shows.
void AppendPetscii(uint8_t c, std::string& whole, std::string& brief) {
    uint32_t cp = 0;
    if (c >= 0x20 && c <= 0x5B) cp = c;   // ASCII punctuation, digits, @ and capital letters
    else if (c == 0x5D) cp = c;
    else if (c == 0x5C) cp = 0x00A3;      // £
    else if (c == 0x5E) cp = 0x2191;      // ↑
    else if (c == 0x5F) cp = 0x2190;      // ←
    else if (c >= 0xC1 && c <= 0xDA) cp = 'A' + (c - 0xC1);   // letters as tools write them in the lower/upper set
    else if (c == 0xA0) cp = ' ';         // shifted space
    else if (c == 0xFF) cp = 0x03C0;      // π
    if (cp == 0) {
        static const char hex[] = "0123456789ABCDEF";
        whole += '{';
        whole += hex[c >> 4];
        whole += hex[c & 15];
        whole += '}';
        brief += '_';
        return;
    }
    AppendUtf8(whole, cp);
    AppendUtf8(brief, cp);
}

// A PETSCII string padded with shifted spaces.
void PetsciiName(const uint8_t* p, size_t n, std::string& whole, std::string& brief) {
    while (n > 0 && p[n - 1] == 0xA0) --n;
    for (size_t i = 0; i < n; ++i) AppendPetscii(p[i], whole, brief);
}

const char* TypeName(uint8_t type) {
    static const char* const names[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM"};
    return type < 6 ? names[type] : nullptr;
}

struct Volume {
    std::shared_ptr<const std::vector<uint8_t>> image;
    Variant variant;
    std::vector<uint32_t> trackStart;   // per track (from 1): the sectors before it
    uint32_t sectors = 0;               // on the whole disk

    bool Valid(uint32_t t, uint32_t s) const {
        return t >= 1 && t <= variant.tracks && s < SectorsPerTrack(variant.drive, t);
    }
    uint32_t Linear(uint32_t t, uint32_t s) const { return trackStart[t] + s; }
    // A sector's bytes: 154 when it is not on the disk or the error table marks it unreadable.
    int Sector(uint32_t t, uint32_t s, const uint8_t*& p) const {
        if (!Valid(t, s)) return DosError::DataError;
        uint32_t n = Linear(t, s);
        if (variant.errors && (*image)[size_t(sectors) * SectorBytes + n] >= 2) return DosError::DataError;
        p = image->data() + size_t(n) * SectorBytes;
        return 0;
    }
    uint32_t HeaderTrack() const { return variant.drive == Drive::D1581 ? 40 : 18; }
};

class CbmFileSystem final : public FileSystem {
public:
    explicit CbmFileSystem(std::shared_ptr<const Volume> vol) : vol_(std::move(vol)) {}

    const char* Kind() const override {
        switch (vol_->variant.drive) {
        case Drive::D1541: return "CBM 1541";
        case Drive::D1571: return "CBM 1571";
        case Drive::D1581: return "CBM 1581";
        }
        return "CBM";
    }
    const char* System() const override { return "cbm-dos"; }
    std::string Medium() const override {
        switch (vol_->variant.drive) {
        case Drive::D1541: return "170";
        case Drive::D1571: return "340";
        case Drive::D1581: return "800";
        }
        return "";
    }

    uint32_t SectorSize() const override { return SectorBytes; }
    std::optional<uint32_t> Serial() const override {
        const uint8_t* h;
        if (vol_->Sector(vol_->HeaderTrack(), 0, h)) return std::nullopt;
        const uint8_t* id = h + (vol_->variant.drive == Drive::D1581 ? 0x16 : 0xA2);
        return (uint32_t(id[0]) << 8) | id[1];
    }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        uint32_t headerTrack = vol_->HeaderTrack();
        if (dir) {
            if (!(dir->attr & faDirectory)) return DosError::PathNotFound;
            if (dir->start & Contiguous) return DosError::DataError;
            headerTrack = dir->start >> 8;
        }
        const uint8_t* h;
        if (int err = vol_->Sector(headerTrack, 0, h)) return err;
        size_t nameAt = vol_->variant.drive == Drive::D1581 ? 0x04 : 0x90;
        if (!dir) {
            Entry label;
            std::string brief;
            PetsciiName(h + nameAt, 16, label.longName, brief);
            label.name = LabelOf(brief);
            label.attr = faVolumeId;
            if (!label.name.empty()) out.push_back(std::move(label));   // a blank disk name: no label
        }
        std::vector<Entry> found;
        std::vector<std::string> briefs;
        int err = ReadDirectory(h[0], h[1], found, briefs);
        AppendNamed(found, briefs, dir, out);
        return err;
    }

    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override {
        out.clear();
        std::vector<uint32_t> chain;
        uint32_t size = 0;
        if (int err = Chain(file, chain, size)) return err;
        out.resize(size);
        uint32_t done = 0;
        for (uint32_t n : chain) {
            const uint8_t* p = vol_->image->data() + size_t(n) * SectorBytes;
            uint32_t take = std::min<uint32_t>(size - done, (file.start & Contiguous) ? SectorBytes : SectorBytes - 2);
            if (take == 0) break;   // a last sector with no bytes in use
            std::memcpy(out.data() + done, (file.start & Contiguous) ? p : p + 2, take);
            done += take;
        }
        return 0;
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        uint32_t size = 0;
        return Chain(file, out, size);
    }

    int TotalBytes(int64_t& total) override {
        uint32_t blocks = 0;
        for (uint32_t t = 1; t <= vol_->variant.tracks; ++t)
            if (Mapped(t) && t != vol_->HeaderTrack() && !(Sided() && t == 53))
                blocks += SectorsPerTrack(vol_->variant.drive, t);
        total = int64_t(blocks) * SectorBytes;
        return 0;
    }

    int FreeBytes(int64_t& free) override {
        uint32_t blocks = 0;
        for (uint32_t t = 1; t <= vol_->variant.tracks; ++t) {
            if (!Mapped(t) || t == vol_->HeaderTrack() || (Sided() && t == 53)) continue;
            const uint8_t* bits;
            int count;
            if (int err = BamEntry(t, bits, count)) return err;
            uint32_t spt = SectorsPerTrack(vol_->variant.drive, t);
            for (uint32_t s = 0; s < spt; ++s) blocks += (bits[s / 8] >> (s % 8)) & 1;
        }
        free = int64_t(blocks) * SectorBytes;
        return 0;
    }

    std::unique_ptr<FileSystem> Reader() const override { return std::make_unique<CbmFileSystem>(vol_); }

    // Whether the header and BAM look like a directory header of this drive.
    int CheckHeader() const {
        const Volume& v = *vol_;
        const uint8_t* h;
        if (int err = v.Sector(v.HeaderTrack(), 0, h)) return err;
        if (!v.Valid(h[0], h[1])) return DosError::UnknownMedium;
        if (v.variant.drive == Drive::D1581) {
            for (uint32_t s = 1; s <= 2; ++s) {
                const uint8_t* b;
                if (int err = v.Sector(40, s, b)) return err;
                if (b[3] != uint8_t(~b[2])) return DosError::UnknownMedium;
            }
        }
        for (uint32_t t = 1; t <= v.variant.tracks; ++t) {
            if (!Mapped(t)) continue;
            const uint8_t* bits;
            int count;
            if (int err = BamEntry(t, bits, count)) return err;
            uint32_t spt = SectorsPerTrack(v.variant.drive, t);
            if (count > int(spt)) return DosError::UnknownMedium;
            int bytes = v.variant.drive == Drive::D1581 ? 5 : 3;
            for (uint32_t s = spt; s < uint32_t(bytes) * 8; ++s)
                if ((bits[s / 8] >> (s % 8)) & 1) return DosError::UnknownMedium;
        }
        return 0;
    }

private:
    // A 1571 disk formatted on both sides.
    bool Sided() const {
        if (vol_->variant.drive != Drive::D1571) return false;
        const uint8_t* h;
        return vol_->Sector(18, 0, h) == 0 && (h[3] & 0x80);
    }

    // Extra BAM of 40- and 42-track 1541 disks: SpeedDOS (at C0h) or DolphinDOS (at ACh).
    std::optional<size_t> ExtraBam() const {
        const uint8_t* h;
        if (vol_->Sector(18, 0, h)) return std::nullopt;
        for (size_t at : {size_t(0xC0), size_t(0xAC)}) {
            bool any = false, sane = true;
            for (uint32_t i = 0; i < 5; ++i) {
                const uint8_t* e = h + at + 4 * i;
                uint32_t bits = e[1] | (e[2] << 8) | (e[3] << 16);
                any |= e[0] != 0 || bits != 0;
                sane &= e[0] <= 17 && (bits >> 17) == 0 && uint32_t(std::popcount(bits)) == e[0];
            }
            if (any && sane) return at;
        }
        return std::nullopt;
    }

    // Whether the BAM covers the track.
    bool Mapped(uint32_t t) const {
        switch (vol_->variant.drive) {
        case Drive::D1581: return true;
        case Drive::D1571: return t <= 35 || Sided();
        case Drive::D1541: return t <= 35 || (t <= 40 && ExtraBam());
        }
        return false;
    }

    // The free count and the bitmap (bit set = free) of a track the BAM covers.
    int BamEntry(uint32_t t, const uint8_t*& bits, int& count) const {
        const Volume& v = *vol_;
        const uint8_t* p;
        if (v.variant.drive == Drive::D1581) {
            if (int err = v.Sector(40, t <= 40 ? 1 : 2, p)) return err;
            const uint8_t* e = p + 0x10 + 6 * ((t - 1) % 40);
            count = e[0];
            bits = e + 1;
            return 0;
        }
        if (v.variant.drive == Drive::D1571 && t > 35) {
            const uint8_t* h;
            if (int err = v.Sector(18, 0, h)) return err;
            if (int err = v.Sector(53, 0, p)) return err;
            count = h[0xDD + (t - 36)];
            bits = p + 3 * (t - 36);
            return 0;
        }
        if (int err = v.Sector(18, 0, p)) return err;
        if (t > 35) {
            const uint8_t* e = p + *ExtraBam() + 4 * (t - 36);
            count = e[0];
            bits = e + 1;
            return 0;
        }
        count = p[4 * t];
        bits = p + 4 * t + 1;
        return 0;
    }

    // The entries of the directory whose chain starts at t/s, with the names
    // their short names are made from.
    int ReadDirectory(uint32_t t, uint32_t s, std::vector<Entry>& out, std::vector<std::string>& briefs) const {
        const Volume& v = *vol_;
        std::vector<bool> seen(v.sectors);
        while (t != 0) {
            const uint8_t* p;
            if (int err = v.Sector(t, s, p)) return err;
            if (seen[v.Linear(t, s)]) return DosError::DataError;   // a directory chain in a loop
            seen[v.Linear(t, s)] = true;
            for (uint32_t i = 0; i < 8; ++i) {
                const uint8_t* e = p + 32 * i;
                if (e[2] == 0) continue;   // an empty or scratched slot
                std::string brief;
                Entry entry;
                EntryOf(e, entry, brief);
                out.push_back(std::move(entry));
                briefs.push_back(brief);
            }
            t = p[0];
            s = p[1];
        }
        return 0;
    }

    void EntryOf(const uint8_t* e, Entry& out, std::string& brief) const {
        uint8_t type = e[2] & 0x0F;
        PetsciiName(e + 5, 16, out.longName, brief);
        const char* typeName = TypeName(type);
        std::string ext = typeName ? typeName : "T" + std::to_string(type);
        brief += "." + ext;
        out.flags = std::string((e[2] & 0x80) ? "" : "*") + ext + ((e[2] & 0x40) ? "<" : "");
        uint32_t t = e[3], s = e[4], blocks = e[30] | (e[31] << 8);
        out.start = (t << 8) | s;
        out.attr = faArchive;
        if (e[2] & 0x40) out.attr |= faReadOnly;
        if (vol_->variant.drive == Drive::D1581 && type == 5) {
            // A partition: a directory when it is whole tracks from sector 0,
            // at least three, on one side of the directory track.
            uint32_t tracks = blocks / 40, last = t + tracks - 1;
            bool directory = s == 0 && blocks % 40 == 0 && tracks >= 3 && t >= 1 && last <= 80 &&
                             (last < 40 || t > 40);
            if (directory) {
                out.attr = faDirectory;
                return;
            }
            out.start |= Contiguous;
            out.size = blocks * SectorBytes;
            return;
        }
        std::vector<uint32_t> chain;
        uint32_t size = 0;
        Chain(out, chain, size);   // a damaged chain shows as far as it goes; reading the file is 154
        out.size = size;
    }

    // The sectors of a file in file order and its exact size; 154 when its
    // chain loops, leaves the disk or meets a sector marked unreadable.
    int Chain(const Entry& file, std::vector<uint32_t>& out, uint32_t& size) const {
        const Volume& v = *vol_;
        out.clear();
        size = 0;
        if (file.attr & faDirectory) return DosError::AccessDenied;
        uint32_t t = (file.start >> 8) & 0xFF, s = file.start & 0xFF;
        if (file.start & Contiguous) {
            uint32_t blocks = file.size / SectorBytes;
            if (!v.Valid(t, s) || v.Linear(t, s) + uint64_t(blocks) > v.sectors) return DosError::DataError;
            for (uint32_t i = 0; i < blocks; ++i) {
                uint32_t n = v.Linear(t, s) + i;
                if (v.variant.errors && (*v.image)[size_t(v.sectors) * SectorBytes + n] >= 2) return DosError::DataError;
                out.push_back(n);
            }
            size = file.size;
            return 0;
        }
        if (t == 0) return 0;   // an entry without data
        std::vector<bool> seen(v.sectors);
        for (;;) {
            const uint8_t* p;
            if (int err = v.Sector(t, s, p)) return err;
            uint32_t n = v.Linear(t, s);
            if (seen[n]) return DosError::DataError;
            seen[n] = true;
            out.push_back(n);
            if (p[0] == 0) {
                // The last sector: its second byte is the index of the last byte used.
                size += p[1] >= 2 ? p[1] - 1 : 0;
                return 0;
            }
            size += SectorBytes - 2;
            t = p[0];
            s = p[1];
        }
    }

    std::shared_ptr<const Volume> vol_;
};

}  // namespace

std::unique_ptr<FileSystem> MountCbm(const Sectors& sectors, int& error) {
    error = DosError::UnknownMedium;
    const Variant* variant = nullptr;
    for (const Variant& v : Variants) {
        if (SourceSizeIs(sectors, v.size)) {
            variant = &v;
            break;
        }
    }
    if (!variant) return nullptr;
    auto vol = std::make_shared<Volume>();
    vol->variant = *variant;
    vol->trackStart.assign(variant->tracks + 2, 0);
    for (uint32_t t = 1; t <= variant->tracks; ++t) {
        vol->trackStart[t] = vol->sectors;
        vol->sectors += SectorsPerTrack(variant->drive, t);
    }
    if (int err = WholeImage(sectors, variant->size, vol->image)) {
        error = err;
        return nullptr;
    }
    auto fs = std::make_unique<CbmFileSystem>(vol);
    if (int err = fs->CheckHeader()) {
        error = err;
        return nullptr;
    }
    error = 0;
    return fs;
}

}  // namespace media::fs
