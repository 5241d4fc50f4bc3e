// CP/M diskettes (see cpm.h).
#include "media/fs/cpm.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "media/fs/image.h"
#include "platform/doscodes.h"
#include "platform/hostsource.h"

namespace media::fs {

namespace {

// One CP/M record; directory sizes count in records, and a logical extent holds 16384 / 128 = 128
// of them.
constexpr uint32_t RecordBytes = 128;
// One logical extent. An entry's extent number times this gives the byte position in the file
// where that extent begins.
constexpr uint32_t ExtentBytes = 16384;
// Size of one directory entry; maxdir entries × 32 bytes make up the directory.
constexpr uint32_t EntryBytes = 32;
// An image larger than this is no diskette (and is not taken into memory).
constexpr uint64_t MostImageBytes = 64ull << 20;
// Entry.start of a user's folder: this bit and the user number.
constexpr uint32_t FolderBit = 1u << 31;

// Status byte of an entry: 0xE5 marks it free, 0x20 a disk label, 0x21 a group of time stamps.
// Values 0 to 31 otherwise name the owning user.
constexpr uint8_t StatusFree = 0xE5, StatusLabel = 0x20, StatusStamps = 0x21;

// n & (n - 1) clears the lowest set bit, so it is 0 only when one bit is set; for example 512 &
// 511 = 0. Zero is excluded explicitly.
bool PowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// What a definition works out to.
struct Geometry {
    uint32_t blocks = 0;        // allocation blocks in the data area (DSM + 1)
    uint32_t dirBlocks = 0;     // the first blocks, which hold the directory
    uint32_t pointers = 0;      // block numbers in one entry (16 of a byte or 8 of two)
    uint32_t extentMask = 0;    // EXM: one entry holds extentMask + 1 logical extents
    uint64_t firstSector = 0;   // the logical sector block 0 starts at
};

// Rejects values out of range, then derives the layout. For cpcdata: 40 × 9 = 360 sectors from
// sector 0 give 360 × 512 / 1024 = 180 blocks, 16 one-byte pointers, (64 × 32 + 1023) / 1024 = 2
// directory blocks, and 16 × 1024 = 16384 bytes per entry, so extentMask is 0.
std::optional<Geometry> GeometryOf(const CpmFormat& f) {
    if (!PowerOfTwo(f.seclen) || f.seclen < 128 || f.seclen > 8192) return std::nullopt;
    if (!PowerOfTwo(f.blocksize) || f.blocksize < 1024 || f.blocksize > 16384 || f.blocksize < f.seclen)
        return std::nullopt;
    if (f.sectrk == 0 || f.sectrk > 1024 || f.tracks == 0 || f.tracks > 65535) return std::nullopt;
    if (f.maxdir == 0 || f.maxdir > 8192 || f.offset % f.seclen) return std::nullopt;
    if (!f.skewtab.empty() && f.skewtab.size() != f.sectrk) return std::nullopt;
    Geometry g;
    uint64_t sectors = uint64_t(f.tracks) * f.sectrk;
    // A bootsec of 0 or more counts reserved sectors directly and overrides boottrk; otherwise
    // whole boot tracks are skipped.
    g.firstSector = f.bootsec >= 0 ? uint64_t(f.bootsec) : uint64_t(f.boottrk) * f.sectrk;
    if (g.firstSector >= sectors) return std::nullopt;
    uint64_t blocks = (sectors - g.firstSector) * f.seclen / f.blocksize;
    // The directory needs at least one block below the data, and block numbers must fit 16 bits.
    if (blocks < 2 || blocks > 65536) return std::nullopt;
    g.blocks = uint32_t(blocks);
    // Above 256 blocks a number no longer fits a byte, so the 16 pointer bytes hold 8 two-byte
    // numbers.
    g.pointers = g.blocks > 256 ? 8 : 16;
    // dirblks, when given, overrides the count derived from maxdir. It must still hold all maxdir
    // entries, which the next test checks.
    g.dirBlocks = f.dirblks ? f.dirblks : (f.maxdir * EntryBytes + f.blocksize - 1) / f.blocksize;
    if (g.dirBlocks >= g.blocks || uint64_t(g.dirBlocks) * f.blocksize < uint64_t(f.maxdir) * EntryBytes)
        return std::nullopt;
    // An explicit logicalExtents sets EXM directly; EXM is a 4-bit mask, hence at most 16.
    if (f.logicalExtents) {
        if (f.logicalExtents > 16) return std::nullopt;
        g.extentMask = f.logicalExtents - 1;
    } else {
        uint32_t perEntry = g.pointers * f.blocksize;
        if (perEntry < ExtentBytes) return std::nullopt;   // 1 KB blocks with 16-bit numbers: no CP/M does this
        // For example, 16 pointers of 2048-byte blocks cover 32768 bytes, two logical extents, so
        // the mask is 1.
        g.extentMask = perEntry / ExtentBytes - 1;
    }
    return g;
}

// ---- diskdefs ------------------------------------------------------------------------------

std::optional<uint64_t> Number(std::string_view s) {
    uint64_t n = 0;
    // from_chars accepts no sign, space or empty input. The end check then rejects trailing text
    // such as the unit in "2trk", which is why offset parses its digits separately.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Only ASCII letters change; key names and values in diskdefs are compared in this lower-case
// form.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A skew factor as the table of physical sectors: logical sector i goes to
// (i × skew) mod sectors, or the next free one after it.
std::vector<uint32_t> SkewTable(uint32_t sectors, uint32_t skew) {
    std::vector<uint32_t> table;
    std::vector<bool> used(sectors);
    uint32_t at = 0;
    // For 26 sectors and skew 6 this gives 0, 6, 12, 18, 24, 4, …, 20; the next step lands on the
    // taken 0 and moves to 1, then continues 7, 13, ….
    for (uint32_t i = 0; i < sectors; ++i) {
        while (used[at]) at = (at + 1) % sectors;
        table.push_back(at);
        used[at] = true;
        at = (at + skew) % sectors;
    }
    return table;
}

// A definition being read: the values that depend on others are settled at its end.
struct Pending {
    CpmFormat format;
    bool seclen = false, tracks = false, sectrk = false, blocksize = false, maxdir = false, broken = false;
    uint32_t skew = 0;
    std::vector<uint32_t> skewtab;
    uint64_t offset = 0;
    std::string offsetUnit;

    void Set(const std::string& key, std::string_view value) {
        auto n = Number(value);
        // Takes a number up to 32 bits into the field. Only required keys pass a seen flag; a bad
        // value marks the definition broken rather than keeping an older value.
        auto take = [&](uint32_t& field, bool* seen) {
            if (!n || *n > 0xFFFFFFFFu) {
                broken = true;
                return;
            }
            field = uint32_t(*n);
            if (seen) *seen = true;
        };
        if (key == "seclen") take(format.seclen, &seclen);
        else if (key == "tracks") take(format.tracks, &tracks);
        else if (key == "sectrk") take(format.sectrk, &sectrk);
        else if (key == "blocksize") take(format.blocksize, &blocksize);
        else if (key == "maxdir") take(format.maxdir, &maxdir);
        else if (key == "dirblks") take(format.dirblks, nullptr);
        else if (key == "boottrk") take(format.boottrk, nullptr);
        else if (key == "skew") take(skew, nullptr);
        else if (key == "logicalextents") take(format.logicalExtents, nullptr);
        else if (key == "bootsec") {
            // GeometryOf uses bootsec only when it is not negative, so a definition without this
            // key keeps boottrk in force.
            if (n && *n < (1u << 24)) format.bootsec = int64_t(*n);
            else broken = true;
        } else if (key == "os") {
            std::string v = Lower(value);
            if (v == "2.2") format.os = CpmFormat::Os::Cpm22;
            else if (v == "3") format.os = CpmFormat::Os::Cpm3;
            else if (v == "isx") format.os = CpmFormat::Os::Isx;
            else if (v == "p2dos") format.os = CpmFormat::Os::P2dos;
            else if (v == "zsys") format.os = CpmFormat::Os::Zsys;
            else broken = true;
        } else if (key == "skewtab") {
            size_t start = 0;
            // The loop runs while start <= size, so a trailing comma or an empty item yields an
            // empty piece that Number rejects. For example, "1,3,5" yields 1, 3, 5.
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                if (comma == std::string_view::npos) comma = value.size();
                auto s = Number(value.substr(start, comma - start));
                if (!s || *s > 65535) {
                    broken = true;
                    return;
                }
                skewtab.push_back(uint32_t(*s));
                start = comma + 1;
            }
        } else if (key == "offset") {
            // Leading digits give the amount; the rest is a unit such as "trk", resolved in Finish
            // once seclen and sectrk are known.
            size_t digits = 0;
            while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
            auto s = Number(value.substr(0, digits));
            if (!s || *s > (1ull << 40)) {
                broken = true;
                return;
            }
            offset = *s;
            offsetUnit = Lower(value.substr(digits));
        }
        // Other keys (libdsk:format, sides, datarate, fm) say how to reach a
        // drive; an image holds the sectors already.
    }

    std::optional<CpmFormat> Finish() {
        // Fails when any of seclen, tracks, sectrk, blocksize or maxdir is missing, or when a
        // value was bad.
        if (broken || !seclen || !tracks || !sectrk || !blocksize || !maxdir) return std::nullopt;
        CpmFormat& f = format;
        if (!skewtab.empty()) {
            // A table may number its physical sectors from 1.
            if (std::find(skewtab.begin(), skewtab.end(), 0u) == skewtab.end())
                for (uint32_t& s : skewtab) --s;
            std::vector<uint32_t> sorted = skewtab;
            std::sort(sorted.begin(), sorted.end());
            for (uint32_t i = 0; i < sorted.size(); ++i)
                if (sorted[i] != i) return std::nullopt;
            f.skewtab = skewtab;
        } else if (skew > 1 && f.sectrk > 0 && f.sectrk <= 1024) {
            // A skew is taken modulo sectrk, and one that is a multiple of sectrk becomes 1, the
            // plain order. A skew of 0 or 1 makes no table.
            f.skewtab = SkewTable(f.sectrk, skew % f.sectrk ? skew % f.sectrk : 1);
        }
        uint64_t unit = 0;
        if (offsetUnit.empty() || offsetUnit == "b") unit = 1;
        else if (offsetUnit == "k" || offsetUnit == "kb") unit = 1024;
        else if (offsetUnit == "m" || offsetUnit == "mb") unit = 1024 * 1024;
        else if (offsetUnit == "t" || offsetUnit == "trk") unit = uint64_t(f.sectrk) * f.seclen;
        else if (offsetUnit == "s" || offsetUnit == "sec") unit = f.seclen;
        else return std::nullopt;
        f.offset = offset * unit;
        // Only a definition whose geometry works out is returned, so every format in the lists can
        // be mounted.
        if (!GeometryOf(f)) return std::nullopt;
        return f;
    }
};

// ---- the volume ----------------------------------------------------------------------------

// A file: the directory entries with its user and name.
struct CpmFile {
    uint8_t user = 0;
    std::string longName;
    std::string flags;
    bool readOnly = false;
    uint32_t size = 0;
    uint16_t dosDate = 0, dosTime = 0;
    bool damaged = false;
    // Indexed by block of the file in order. The list is emptied when the file is damaged.
    std::vector<uint32_t> blocks;   // per block of the file: the disk block, 0 for a hole
};

// A parsed file entry.
struct FileEntry {
    // Position in the directory, used to find the time-stamp entry of its group of four.
    uint32_t index = 0;
    uint8_t user = 0;
    std::string key;   // the 11 name characters, attribute bits masked off
    // Combined extent number, S2 × 32 + EX. For example, S2 = 1 and EX = 3 give 35.
    uint32_t extent = 0;
    uint8_t bc = 0, rc = 0;
    uint8_t attributes = 0;   // bits 0-3: F1'-F4', 4: read-only, 5: system, 6: archived
    std::vector<uint32_t> pointers;
    bool outside = false;     // a block number beyond the disk or inside the directory
};

// Built by Catalogue during mount, then shared read-only by every CpmFileSystem made from it. The
// image itself is shared by all candidate volumes.
struct Volume {
    CpmFormat format;
    Geometry geo;
    std::string kind;
    std::shared_ptr<const std::vector<uint8_t>> image;
    std::vector<uint8_t> directory;
    std::vector<CpmFile> files;
    std::vector<uint8_t> users;   // with files, other than 0, in order
    std::optional<std::string> label;
    uint32_t usedBlocks = 0;
    // Good entries, entries pointing outside the data area, and entries with an invalid status or
    // name. MountCpmWith scores formats with these counts.
    uint32_t goodEntries = 0, brokenEntries = 0, badEntries = 0;

    // The image sector (from 0, of seclen bytes) that holds sector k of a block.
    uint64_t SectorOf(uint32_t block, uint32_t k) const {
        // For cpcsys (boottrk 2, so firstSector 18), block 1 sector 1 is logical 18 + 1 × 2 + 1 =
        // 21: track 2, sector 3, image sector 2 × 9 + 3 = 21. The offset adds offset / seclen
        // sectors in front.
        uint64_t logical = geo.firstSector + uint64_t(block) * (format.blocksize / format.seclen) + k;
        uint64_t track = logical / format.sectrk, s = logical % format.sectrk;
        // Skew moves a sector only within its own track.
        uint64_t physical = format.skewtab.empty() ? s : format.skewtab[s];
        return format.offset / format.seclen + track * format.sectrk + physical;
    }
    const uint8_t* SectorBytes(uint64_t sector) const { return image->data() + sector * format.seclen; }
};

// Days from 1978-01-01 (day 1), hour and minute in BCD, as a DOS date and time.
void StampToDos(const uint8_t* p, uint16_t& date, uint16_t& time) {
    date = time = 0;
    uint32_t days = p[0] | (p[1] << 8);
    // Day 0 means no stamp, and the date stays 0.
    if (days == 0) return;
    auto bcd = [](uint8_t b) { return unsigned(b >> 4) * 10 + (b & 15); };
    if ((p[2] & 15) > 9 || (p[3] & 15) > 9) return;
    // Days since 1970-01-01 to a calendar date.
    int64_t z = 2922 + int64_t(days) - 1 + 719468;
    int64_t era = z / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = int64_t(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // The year runs from March, so January and February belong to the next calendar year.
    if (m <= 2) ++y;
    ToDosDateTime(int(y), m, d, bcd(p[2]), bcd(p[3]), 0, date, time);
}

// Printable ASCII only.
bool NameByteOk(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// Reads the directory and puts its files together; counts what it finds for
// the choice between definitions.
void Catalogue(Volume& v) {
    const CpmFormat& f = v.format;
    const Geometry& g = v.geo;
    v.directory.resize(size_t(f.maxdir) * EntryBytes);
    // The directory starts at block 0 and is copied sector by sector through SectorOf, since skew
    // can scatter its sectors. The last copy is cut short when maxdir × 32 is not a whole number
    // of sectors.
    for (uint32_t at = 0; at < v.directory.size(); at += f.seclen) {
        uint32_t block = at / f.blocksize, k = (at % f.blocksize) / f.seclen;
        std::memcpy(v.directory.data() + at, v.SectorBytes(v.SectorOf(block, k)),
                    std::min<size_t>(f.seclen, v.directory.size() - at));
    }
    const bool cpm3 = f.os == CpmFormat::Os::Cpm3;
    // CP/M 3 gives status values 16 to 31 other meanings and skips them below, so users there end
    // at 15.
    const uint32_t maxUser = cpm3 ? 15 : 31;
    std::vector<FileEntry> entries;
    uint8_t labelMode = 0;
    bool hasLabel = false;
    for (uint32_t i = 0; i < f.maxdir; ++i) {
        const uint8_t* e = v.directory.data() + size_t(i) * EntryBytes;
        uint8_t st = e[0];
        if (st == StatusFree || st == StatusStamps || (cpm3 && st >= 16 && st <= 31)) continue;
        if (st == StatusLabel) {
            std::string name;
            // High attribute bits are masked off, and any unprintable byte becomes '_'.
            for (int n = 1; n <= 11; ++n) name += char(NameByteOk(e[n] & 0x7F) ? e[n] & 0x7F : '_');
            while (!name.empty() && name.back() == ' ') name.pop_back();
            v.label = name;
            // Byte 12 of the label holds the flags that decide which stamp is the creation time.
            labelMode = e[12];
            hasLabel = true;
            continue;
        }
        if (st > maxUser) {
            ++v.badEntries;
            continue;
        }
        FileEntry fe;
        fe.index = i;
        fe.user = st;
        // Requires EX below 32, S2 below 64, RC of at most 128 records, and a name that does not
        // start with a space.
        bool ok = e[12] < 32 && e[14] < 64 && e[15] <= 128 && (e[1] & 0x7F) != ' ';
        for (int n = 1; n <= 11; ++n) {
            uint8_t c = e[n] & 0x7F;
            ok &= NameByteOk(c);
            fe.key += char(c);
        }
        if (!ok) {
            ++v.badEntries;
            continue;
        }
        for (int n = 0; n < 4; ++n)
            if (e[1 + n] & 0x80) fe.attributes |= uint8_t(1u << n);
        for (int n = 0; n < 3; ++n)
            if (e[9 + n] & 0x80) fe.attributes |= uint8_t(0x10u << n);
        fe.extent = uint32_t(e[14]) * 32 + e[12];
        fe.bc = e[13];
        fe.rc = e[15];
        for (uint32_t p = 0; p < g.pointers; ++p) {
            // Two-byte numbers are little-endian.
            uint32_t b = g.pointers == 16 ? e[16 + p] : uint32_t(e[16 + 2 * p] | (e[17 + 2 * p] << 8));
            fe.pointers.push_back(b);
            // 0 is an unused pointer. Any other number inside the directory blocks or past the
            // last block makes the entry broken.
            if (b != 0 && (b >= g.blocks || b < g.dirBlocks)) fe.outside = true;
        }
        ++(fe.outside ? v.brokenEntries : v.goodEntries);
        entries.push_back(std::move(fe));
    }

    // Group by user and name, in the order the files first appear.
    std::map<std::pair<uint8_t, std::string>, size_t> byName;
    std::vector<std::vector<const FileEntry*>> groups;
    for (const FileEntry& fe : entries) {
        auto [it, added] = byName.emplace(std::make_pair(fe.user, fe.key), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(&fe);
    }
    // Bytes of the data area outside the directory.
    const uint64_t capacity = uint64_t(g.blocks - g.dirBlocks) * f.blocksize;
    // Index of the file that first claimed each block, -1 if none; a second claim marks both files
    // damaged.
    std::vector<int32_t> owner(g.blocks, -1);
    std::vector<bool> userSeen(32);
    for (auto& group : groups) {
        // Stable, so entries with equal extent numbers keep directory order. The last entry then
        // holds the highest extent and gives the size.
        std::stable_sort(group.begin(), group.end(),
                         [](const FileEntry* a, const FileEntry* b) { return a->extent < b->extent; });
        const FileEntry& first = *group.front();
        const FileEntry& last = *group.back();
        CpmFile file;
        file.user = first.user;
        std::string base = first.key.substr(0, 8), ext = first.key.substr(8);
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        file.longName = ext.empty() ? base : base + "." + ext;
        std::replace(file.longName.begin(), file.longName.end(), '\\', '_');   // a backslash would split the path
        static const char* const names[] = {"F1", "F2", "F3", "F4", "RO", "SYS", "ARC"};
        // Flag order is RO, SYS, ARC, then F1 to F4; n indexes names.
        for (int n : {4, 5, 6, 0, 1, 2, 3})
            if (first.attributes & (1u << n)) file.flags += (file.flags.empty() ? "" : " ") + std::string(names[n]);
        file.readOnly = first.attributes & 0x10;

        // For example, extent 2 with rc 64 gives 2 × 128 + 64 = 320 records, 40960 bytes.
        uint64_t records = uint64_t(last.extent) * RecordBytes + last.rc;
        uint64_t bytes = records * RecordBytes;
        // The bytes used in the last record: CP/M 3 keeps them, and so do
        // tools that write CP/M 2.2 disks today (CP/M 2.2 itself leaves 0).
        if (f.os != CpmFormat::Os::Isx && last.bc != 0 && last.bc <= RecordBytes && records > 0)
            bytes = (records - 1) * RecordBytes + last.bc;
        else if (f.os == CpmFormat::Os::Isx && last.bc < RecordBytes && records > 0)
            bytes -= last.bc;
        if (bytes > capacity) {
            file.damaged = true;   // more than the disk holds
            bytes = 0;
        }
        file.size = uint32_t(bytes);
        // For example, 40842 bytes in 1024-byte blocks makes 40 blocks.
        const uint32_t fileBlocks = uint32_t((bytes + f.blocksize - 1) / f.blocksize);
        file.blocks.assign(fileBlocks, 0);
        std::vector<bool> extentTaken;
        const int32_t me = int32_t(v.files.size());
        for (const FileEntry* fe : group) {
            // With mask 1, extents 2 and 3 share base 2, so each entry is placed by its lowest
            // logical extent.
            uint32_t base = fe->extent & ~g.extentMask;
            if (base >= extentTaken.size()) extentTaken.resize(base + 1);
            if (extentTaken[base]) file.damaged = true;   // two entries for the same extents
            extentTaken[base] = true;
            file.damaged |= fe->outside;
            // For example, base 2 with 2048-byte blocks starts at file block 16384 × 2 / 2048 =
            // 16.
            uint64_t firstBlock = uint64_t(base) * ExtentBytes / f.blocksize;
            for (uint32_t p = 0; p < fe->pointers.size(); ++p) {
                uint32_t b = fe->pointers[p];
                if (b == 0 || b >= g.blocks || b < g.dirBlocks) continue;
                if (owner[b] >= 0) {
                    // A block in two places: neither can be trusted.
                    file.damaged = true;
                    if (owner[b] != me) v.files[size_t(owner[b])].damaged = true;
                } else {
                    owner[b] = me;
                    ++v.usedBlocks;
                }
                // Pointers past the file's size still count as used and owned, but are not mapped.
                uint64_t at = firstBlock + p;
                if (at < fileBlocks) {
                    if (file.blocks[at] != 0) file.damaged = true;
                    file.blocks[at] = b;
                }
            }
        }
        // FileOf refuses a damaged file, and its block list is not kept.
        if (file.damaged) file.blocks.clear();

        // Time stamps of the extent-0 entry, from the entry that ends its group of four.
        uint32_t i = first.index;
        // Entry i | 3 is the fourth of i's group of four. Each of the first three entries has 10
        // bytes of stamps in it, starting at offset 1.
        const uint8_t* sfcb = v.directory.data() + size_t(i | 3) * EntryBytes;
        if (i % 4 != 3 && (i | 3) < f.maxdir && sfcb[0] == StatusStamps) {
            const uint8_t* stamps = sfcb + 1 + (i % 4) * 10;
            // Without a label, or with label bit 0x10 set, or with 0x40 clear, the first stamp
            // counts as the creation time.
            bool firstIsCreation = !hasLabel || (labelMode & 0x10) || !(labelMode & 0x40);
            StampToDos(stamps + 4, file.dosDate, file.dosTime);
            // The second stamp is used first; the first stamp is the fallback, and only when it
            // holds a creation time.
            if (file.dosDate == 0 && firstIsCreation) StampToDos(stamps, file.dosDate, file.dosTime);
        }
        if (file.user != 0) userSeen[file.user] = true;
        v.files.push_back(std::move(file));
    }
    // Users come out in ascending order, which makes the order of the USERn folders in the root.
    for (uint8_t u = 1; u < 32; ++u)
        if (userSeen[u]) v.users.push_back(u);
}

// Presents a Volume as a FileSystem. The root lists user 0's files plus one USERn folder for each
// other user; Reader makes another view sharing the same volume.
class CpmFileSystem final : public FileSystem {
public:
    explicit CpmFileSystem(std::shared_ptr<const Volume> vol) : vol_(std::move(vol)) {}

    const char* Kind() const override { return vol_->kind.c_str(); }
    const char* System() const override { return "cpm"; }
    // The exact CPC geometries with boot tracks 0 and 2 return fixed names. Others give the image
    // size in KB, for example 737280 bytes gives "720", or an empty string beyond four digits.
    std::string Medium() const override {
        const CpmFormat& f = vol_->format;
        bool cpc = f.seclen == 512 && f.sectrk == 9 && f.tracks == 40 && f.blocksize == 1024 && f.maxdir == 64 &&
                   f.offset == 0 && f.bootsec < 0 && f.skewtab.empty();
        if (cpc && f.boottrk == 0) return "178";
        if (cpc && f.boottrk == 2) return "169";
        std::string kb = std::to_string(f.ImageBytes() / 1024);
        return kb.size() <= 4 ? kb : "";
    }
    std::optional<uint32_t> Serial() const override { return std::nullopt; }
    uint32_t SectorSize() const override { return vol_->format.seclen; }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        const Volume& v = *vol_;
        uint32_t user = 0;
        if (dir) {
            // Only folders listed from the root carry FolderBit in start; its low bits are the
            // user number.
            if (!(dir->attr & faDirectory) || !(dir->start & FolderBit)) return DosError::PathNotFound;
            user = dir->start & ~FolderBit;
        } else if (v.label && !v.label->empty()) {
            Entry label;
            label.longName = *v.label;
            label.name = LabelOf(*v.label);
            label.attr = faVolumeId;
            out.push_back(std::move(label));
        }
        std::vector<Entry> found;
        std::vector<std::string> names;
        for (size_t i = 0; i < v.files.size(); ++i) {
            const CpmFile& file = v.files[i];
            if (file.user != user) continue;
            Entry e;
            e.longName = file.longName;
            e.attr = faArchive | (file.readOnly ? faReadOnly : 0);
            e.size = file.size;
            e.dosDate = file.dosDate;
            e.dosTime = file.dosTime;
            // start indexes files, which is how FileOf finds the file later.
            e.start = uint32_t(i);
            e.flags = file.flags;
            names.push_back(file.longName);
            found.push_back(std::move(e));
        }
        if (!dir) {
            for (uint8_t u : v.users) {
                Entry e;
                e.longName = "USER" + std::to_string(u);
                e.attr = faDirectory;
                e.start = FolderBit | u;
                names.push_back(e.longName);
                found.push_back(std::move(e));
            }
        }
        AppendNamed(found, names, dir, out);
        // Entries with an invalid status or name are reported only at the root, as DataError after
        // a full listing.
        return !dir && v.badEntries ? DosError::DataError : 0;
    }

    // Copies whole blocks, leaving holes zero, then trims the result to the exact size, so only
    // the last block is cut.
    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override {
        out.clear();
        const CpmFile* f;
        if (int err = FileOf(file, f)) return err;
        const uint32_t bs = vol_->format.blocksize, seclen = vol_->format.seclen;
        out.assign(size_t(f->blocks.size()) * bs, 0);
        for (size_t n = 0; n < f->blocks.size(); ++n) {
            if (f->blocks[n] == 0) continue;   // a hole reads as zeros
            for (uint32_t k = 0; k < bs / seclen; ++k)
                std::memcpy(out.data() + n * bs + size_t(k) * seclen, vol_->SectorBytes(vol_->SectorOf(f->blocks[n], k)),
                            seclen);
        }
        out.resize(f->size);
        return 0;
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        out.clear();
        const CpmFile* f;
        if (int err = FileOf(file, f)) return err;
        const uint32_t bs = vol_->format.blocksize, seclen = vol_->format.seclen;
        // For example, 40842 bytes in 512-byte sectors are 80 sectors; holes are skipped, so fewer
        // may be listed.
        const uint64_t sectors = (uint64_t(f->size) + seclen - 1) / seclen;
        for (size_t n = 0; n < f->blocks.size(); ++n) {
            if (f->blocks[n] == 0) continue;
            for (uint32_t k = 0; k < bs / seclen && n * (bs / seclen) + k < sectors; ++k)
                out.push_back(uint32_t(vol_->SectorOf(f->blocks[n], k)));
        }
        return 0;
    }

    int TotalBytes(int64_t& total) override {
        // Directory blocks are left out. For cpcdata, (180 − 2) × 1024 = 182272 bytes.
        total = int64_t(vol_->geo.blocks - vol_->geo.dirBlocks) * vol_->format.blocksize;
        return 0;
    }
    int FreeBytes(int64_t& free) override {
        // usedBlocks counts each owned block once, including blocks of damaged files.
        free = int64_t(vol_->geo.blocks - vol_->geo.dirBlocks - vol_->usedBlocks) * vol_->format.blocksize;
        return 0;
    }

    std::unique_ptr<FileSystem> Reader() const override { return std::make_unique<CpmFileSystem>(vol_); }

private:
    // Directories are refused, an index past the files is not found, and a damaged file gives
    // DataError with f already set.
    int FileOf(const Entry& e, const CpmFile*& f) const {
        if (e.attr & faDirectory) return DosError::AccessDenied;
        if (e.start >= vol_->files.size()) return DosError::FileNotFound;
        f = &vol_->files[e.start];
        return f->damaged ? DosError::DataError : 0;
    }

    std::shared_ptr<const Volume> vol_;
};

}  // namespace

// Reads the text line by line, dropping everything after '#' and splitting on spaces, tabs and CR.
// A line starting ';' is skipped. diskdef starts a definition and end finishes it; a definition
// not closed by end, or restarted by another diskdef, is dropped. Keys outside a definition and
// keys without a value are ignored.
std::vector<CpmFormat> ParseDiskdefs(std::string_view text) {
    std::vector<CpmFormat> out;
    std::optional<Pending> current;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> words;
        for (size_t at = 0; at < line.size();) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
            size_t end = at;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
            if (end > at) words.push_back(line.substr(at, end - at));
            at = end;
        }
        // words[0] is never empty, so checking its first character is in range.
        if (words.empty() || words[0][0] == ';') continue;
        std::string key = Lower(words[0]);
        if (key == "diskdef") {
            current.emplace();
            current->format.name = words.size() > 1 ? std::string(words[1]) : "";
        } else if (key == "end") {
            if (current)
                if (auto f = current->Finish()) out.push_back(std::move(*f));
            current.reset();
        } else if (current && words.size() >= 2) {
            current->Set(key, words[1]);
        }
    }
    return out;
}

const std::vector<CpmFormat>& BuiltInCpmFormats() {
    // Parsed once, on first use, and kept for every later mount.
    static const std::vector<CpmFormat> formats = [] {
        std::vector<CpmFormat> known = ParseDiskdefs(R"(
# Amstrad CPC data and system formats (as .dsk images give them: in sector-id order)
diskdef cpcdata
  seclen 512
  tracks 40
  sectrk 9
  blocksize 1024
  maxdir 64
  boottrk 0
  os 3
end
diskdef cpcsys
  seclen 512
  tracks 40
  sectrk 9
  blocksize 1024
  maxdir 64
  boottrk 2
  os 3
end
# Amstrad CPC IBM format
diskdef cpcibm
  seclen 512
  tracks 40
  sectrk 8
  blocksize 1024
  maxdir 64
  boottrk 1
  os 3
end
# Amstrad PCW and Spectrum +3, 180 KB and 720 KB
diskdef pcw
  seclen 512
  tracks 40
  sectrk 9
  blocksize 1024
  maxdir 64
  boottrk 1
  os 3
end
diskdef pcw720
  seclen 512
  tracks 160
  sectrk 9
  blocksize 2048
  maxdir 256
  boottrk 1
  os 3
end
# 8" single-sided single-density, as written in physical sector order
diskdef ibm-3740
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6
  boottrk 2
  os 2.2
end
)");
        // Lets these formats match a disk whose directory is empty.
        for (CpmFormat& f : known) f.emptyIsEnough = true;
        return known;
    }();
    return formats;
}

// Tries every format whose image size matches the source, reading the image only once and sharing
// it. A format is dropped when its broken entries exceed half its good ones. For example, 10 good
// and 5 broken is kept with score 0, while 6 broken drops it. The highest score wins, and the
// earlier format wins a tie.
std::unique_ptr<FileSystem> MountCpmWith(const Sectors& sectors, const std::vector<CpmFormat>& formats, int& error) {
    error = DosError::UnknownMedium;
    std::shared_ptr<const std::vector<uint8_t>> image;
    std::shared_ptr<Volume> best;
    int64_t bestScore = 0;
    for (const CpmFormat& f : formats) {
        const uint64_t bytes = f.ImageBytes();
        if (bytes == 0 || bytes > MostImageBytes) continue;
        if (!SourceSizeIs(sectors, bytes)) continue;
        auto geo = GeometryOf(f);
        if (!geo) continue;
        if (!image) {
            if (int err = WholeImage(sectors, bytes, image)) {
                error = err;
                return nullptr;
            }
        }
        auto vol = std::make_shared<Volume>();
        vol->format = f;
        vol->geo = *geo;
        vol->image = image;
        Catalogue(*vol);
        const int64_t broken = int64_t(vol->badEntries) + vol->brokenEntries;
        if (broken > 0 && 2 * broken > vol->goodEntries) continue;
        // An empty, unlabelled directory proves nothing unless the format allows it.
        if (vol->goodEntries + vol->brokenEntries == 0 && !vol->label && !f.emptyIsEnough) continue;
        const int64_t score = int64_t(vol->goodEntries) - 2 * broken;
        if (!best || score > bestScore) {
            best = std::move(vol);
            bestScore = score;
        }
    }
    if (!best) return nullptr;
    // Every os other than CP/M 3 is named CP/M 2.2 here.
    const char* os = best->format.os == CpmFormat::Os::Cpm3 ? "CP/M 3" : "CP/M 2.2";
    best->kind = std::string(os) + " (" + best->format.name + ")";
    error = 0;
    return std::make_unique<CpmFileSystem>(std::move(best));
}

// Host definitions, when the file exists and is under 1 MB, are appended after the built-in ones,
// so a built-in format wins a tie in score.
std::unique_ptr<FileSystem> MountCpm(const Sectors& sectors, int& error) {
    std::vector<CpmFormat> formats = BuiltInCpmFormats();
    HostFile defs;
    if (defs.Open("/etc/cpmtools/diskdefs") == 0 && defs.size() > 0 && defs.size() < (1u << 20)) {
        std::string text(defs.size(), '\0');
        size_t got = 0;
        defs.ReadAt(0, reinterpret_cast<uint8_t*>(text.data()), text.size(), got);
        text.resize(got);
        for (CpmFormat& f : ParseDiskdefs(text)) formats.push_back(std::move(f));
    }
    return MountCpmWith(sectors, formats, error);
}

}  // namespace media::fs
