// Apple II DOS 3.3 and ProDOS diskettes behind the file system interface.
// Debian has no tool that writes these file systems, so the images come from
// two small writers below, built from the published layouts (VTOC, catalog,
// track/sector lists; volume directory, index blocks, bitmap), in DOS order;
// ProDOS order is made from it through the two physical interleave tables,
// and .2mg files by wrapping. Damage is patched in byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "media/crc32.h"
#include "media/formats.h"
#include "media/fs/filesystem.h"
#include "media/tree.h"
#include "platform/doscodes.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
namespace mfs = media::fs;
using Bytes = std::vector<uint8_t>;

// ---- sector orders --------------------------------------------------------------------

// Which logical sector each physical sector of a track holds, in DOS 3.3 and in ProDOS.
constexpr uint8_t DosOfPhysical[16] = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
// Both tables are indexed by the same physical sector p. For example, physical sector 1 holds DOS
// logical sector 7 and ProDOS-order sector 8, so its 256 bytes sit at offset 7*256 in a DOS-order
// track and at 8*256 in a ProDOS-order track.
constexpr uint8_t ProdosOfPhysical[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// A DOS-order image of whole 16-sector tracks in ProDOS order, and back.
Bytes Reorder(const Bytes& in, bool toProdos) {
    // Only whole 4096-byte tracks are moved, so any tail past the last full track stays zero in
    // the output.
    Bytes out(in.size());
    for (size_t track = 0; track < in.size() / 4096; ++track)
        for (int p = 0; p < 16; ++p) {
            // Both offsets come from the same physical sector, and toProdos picks which one is the
            // source. For example, track 2 with p=3 gives dos = 8192+6*256 = 9728 and pro =
            // 8192+9*256 = 10496.
            size_t dos = track * 4096 + DosOfPhysical[p] * 256, pro = track * 4096 + ProdosOfPhysical[p] * 256;
            std::memcpy(out.data() + (toProdos ? pro : dos), in.data() + (toProdos ? dos : pro), 256);
        }
    return out;
}

// A .2mg file around the sectors.
Bytes TwoImg(const Bytes& sectors, uint32_t format, uint32_t dataOffset = 64, const std::string& comment = "") {
    // The header region is dataOffset zero bytes and the sectors follow it. An offset above 64
    // leaves zero padding after the header fields; 80, as the DOS test uses, leaves 16 bytes.
    Bytes out(dataOffset);
    // Stores v little-endian at offset at, the byte order every numeric field of the header uses
    // here.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    // The first eight bytes are the .2mg signature followed by a four-byte creator tag.
    std::memcpy(out.data(), "2IMGTEST", 8);
    // Header length 64 at offset 8 and version 1 at offset 10, both little-endian 16-bit with the
    // high bytes left zero.
    out[8] = 64;
    out[10] = 1;
    // Format 0 marks DOS sector order and 1 ProDOS block order; the recognition test rejects 2
    // (nibbles) and 7.
    put32(0x0C, format);
    // The block count is filled only for ProDOS order; a 143360-byte image gives 280. The
    // zero-length case in the recognition test relies on this count.
    put32(0x14, format == 1 ? uint32_t(sectors.size() / 512) : 0);
    put32(0x18, dataOffset);
    put32(0x1C, uint32_t(sectors.size()));
    out.insert(out.end(), sectors.begin(), sectors.end());
    if (!comment.empty()) {
        // The comment starts right after the data, at dataOffset plus the sector count in bytes.
        put32(0x20, uint32_t(out.size()));
        put32(0x24, uint32_t(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
    }
    return out;
}

// Deterministic pseudo-random bytes from a linear congruential sequence, so a test rebuilds the
// same content from the same seed and different seeds give different files. Each byte is bits 16
// to 23 of the state after one step.
Bytes Patterned(size_t size, unsigned seed) {
    Bytes v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = uint8_t(x >> 16);
    }
    return v;
}

// ---- a DOS 3.3 writer ------------------------------------------------------------------

struct DosWriter {
    // 35 tracks of 16 sectors of 256 bytes, 143360 bytes in DOS order; sector t/s starts at
    // (t*16+s)*256.
    Bytes img = Bytes(35 * 4096);
    // The allocation map, indexed t*16+s. Finish turns it into the VTOC bitmap and FreeSectors
    // counts it, so both always agree.
    std::vector<bool> used = std::vector<bool>(35 * 16);
    // The damage tests look these up to find where a file's chain starts before patching it.
    std::map<std::string, std::pair<uint8_t, uint8_t>> lists;   // each file's first track/sector list

    // For example, Sec(17, 0) is at 272*256 = 69632 = 17*4096, the VTOC offset the recognition
    // test patches directly.
    uint8_t* Sec(uint32_t t, uint32_t s) { return img.data() + (t * 16 + s) * 256; }

    // Builds the VTOC at 17/0 by the published layout: catalog link 17/15, DOS version 3, volume
    // 254 (which ExpectDos reads back as the serial), 122 pairs per list, last track 18 with
    // direction +1, 35 tracks of 16 sectors, and 256 bytes per sector at 0x36-0x37.
    DosWriter() {
        uint8_t* v = Sec(17, 0);
        v[1] = 17;
        v[2] = 15;
        v[3] = 3;
        v[6] = 254;
        v[0x27] = 122;
        v[0x30] = 18;
        v[0x31] = 1;
        v[0x34] = 35;
        v[0x35] = 16;
        v[0x37] = 1;
        // The catalog track and tracks 0 to 2 are marked used so Alloc never hands them out and
        // they count as taken in the free map.
        for (uint32_t s = 0; s < 16; ++s) used[17 * 16 + s] = true;
        for (uint32_t t = 0; t < 3; ++t)
            for (uint32_t s = 0; s < 16; ++s) used[t * 16 + s] = true;
        for (uint32_t s = 15; s >= 1; --s) {   // the catalog: 17/15 down to 17/1
            // Each catalog sector links to the one below it, so 17/15 points to 17/14. 17/1 gets
            // 0/0, which ends the chain.
            Sec(17, s)[1] = s > 1 ? 17 : 0;
            Sec(17, s)[2] = uint8_t(s > 1 ? s - 1 : 0);
        }
    }

    // As DOS does: tracks outward from the catalog, sectors from 15 down.
    std::pair<uint8_t, uint8_t> Alloc() {
        // The first call returns 18/15 and the next returns 18/14. Track 17 is not in the list,
        // and tracks 0 to 2 are never reached because they are already used. When every sector is
        // taken the call fails the test and returns 0/0.
        for (uint32_t t : {18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 32u, 33u, 34u, 16u,
                           15u, 14u, 13u, 12u, 11u, 10u, 9u, 8u, 7u, 6u, 5u, 4u, 3u})
            for (int s = 15; s >= 0; --s)
                if (!used[t * 16 + s]) {
                    used[t * 16 + s] = true;
                    return {uint8_t(t), uint8_t(s)};
                }
        ADD_FAILURE() << "disk full";
        return {0, 0};
    }

    // A file of sectors (an empty one is a gap of the list); the name as typed.
    void AddSectors(const std::string& name, uint8_t type, const std::vector<Bytes>& sectors) {
        // Each track/sector list holds 122 pairs, and even an empty file gets one list. BIGFILE's
        // 40004 bytes make 157 sectors, so (157+121)/122 = 2 lists.
        size_t nLists = std::max<size_t>(1, (sectors.size() + 121) / 122);
        std::vector<std::pair<uint8_t, uint8_t>> listAt;
        // All lists are allocated before any data sector, so a file's lists always come first in
        // allocation order.
        for (size_t i = 0; i < nLists; ++i) listAt.push_back(Alloc());
        // The catalog's sector count includes the lists, and each data sector written adds one.
        // HELLO's 302 bytes give 1 list plus 2 data sectors = 3.
        uint32_t count = uint32_t(nLists);
        for (size_t i = 0; i < sectors.size(); ++i) {
            // Sector i goes in list i/122, slot i%122, at offset 0x0C+2*slot. For example, i=130
            // goes in list 1, slot 8, at 0x1C.
            uint8_t* list = Sec(listAt[i / 122].first, listAt[i / 122].second);
            // An empty entry leaves its pair 0/0 as a hole: no sector is allocated or counted.
            // RANDOM DATA therefore counts 1 list plus 2 sectors.
            if (sectors[i].empty()) continue;
            auto [t, s] = Alloc();
            std::memcpy(Sec(t, s), sectors[i].data(), sectors[i].size());
            list[0x0C + 2 * (i % 122)] = t;
            list[0x0D + 2 * (i % 122)] = s;
            ++count;
        }
        for (size_t i = 0; i < nLists; ++i) {
            uint8_t* list = Sec(listAt[i].first, listAt[i].second);
            // Lists are chained through bytes 1-2, and the last list keeps 0/0.
            if (i + 1 < nLists) {
                list[1] = listAt[i + 1].first;
                list[2] = listAt[i + 1].second;
            }
            // Bytes 5-6 give the file sector number of this list's first pair: 0, then 122, and so
            // on.
            uint16_t offset = uint16_t(122 * i);
            list[5] = uint8_t(offset);
            list[6] = uint8_t(offset >> 8);
        }
        // The catalog entry holds the first list at bytes 0-1, the type at 2, a 30-byte name
        // padded with 0xA0, and the little-endian sector count at 0x21.
        uint8_t* e = FreeSlot();
        e[0] = listAt[0].first;
        e[1] = listAt[0].second;
        e[2] = type;
        std::memset(e + 3, 0xA0, 30);
        // Each character gets bit 7 set, the form the catalog compares and the deletion loop later
        // matches.
        for (size_t i = 0; i < name.size(); ++i) e[3 + i] = uint8_t(name[i] | 0x80);
        e[0x21] = uint8_t(count);
        e[0x22] = uint8_t(count >> 8);
        lists[name] = listAt[0];
    }

    void AddFile(const std::string& name, uint8_t type, const Bytes& data) {
        std::vector<Bytes> sectors;
        // Cuts the data into 256-byte sectors and zero-pads the last one. Empty data yields no
        // sectors, so the file has only its list.
        for (size_t at = 0; at < data.size(); at += 256) {
            Bytes s(256);
            std::memcpy(s.data(), data.data() + at, std::min<size_t>(256, data.size() - at));
            sectors.push_back(s);
        }
        AddSectors(name, type, sectors);
    }

    uint8_t* FreeSlot() {
        // Searches catalog sectors 17/15 down to 17/1, 7 entries of 35 bytes each from 0x0B, and
        // takes the first entry whose byte 0 is 0. Entries marked 0xFF are not reused. For
        // example, entry 3 of a sector is at 0x0B+105 = 0x74.
        for (uint32_t s = 15; s >= 1; --s)
            for (int i = 0; i < 7; ++i) {
                uint8_t* e = Sec(17, s) + 0x0B + 35 * i;
                if (e[0] == 0) return e;
            }
        ADD_FAILURE() << "catalog full";
        // When the catalog is full, the first entry of 17/1 is returned so the caller still writes
        // into the image.
        return Sec(17, 1) + 0x0B;
    }

    // The free map: for each track, bit s of the big-endian word set when sector s is free.
    Bytes Finish() {
        // The word's high byte goes to 0x38+4t and its low byte to 0x39+4t; the other two bytes of
        // each track's entry stay 0. For example, track 18 with sectors 15 and 14 used gives
        // 0x3FFF, stored as 0x3F, 0xFF.
        for (uint32_t t = 0; t < 35; ++t) {
            uint32_t word = 0;
            for (uint32_t s = 0; s < 16; ++s)
                if (!used[t * 16 + s]) word |= 1u << s;
            Sec(17, 0)[0x38 + 4 * t] = uint8_t(word >> 8);
            Sec(17, 0)[0x39 + 4 * t] = uint8_t(word);
        }
        return img;
    }
    // Counts the sectors still free in the map. Sectors of the deleted file stay used here, as
    // they do in the bitmap.
    uint32_t FreeSectors() const {
        uint32_t n = 0;
        for (bool u : used) n += !u;
        return n;
    }
};

// High-bit ASCII text with CR line ends.
Bytes AppleText(const std::string& text) {
    Bytes out;
    // A newline becomes 0x8D, a carriage return with bit 7 set; every other character is ORed with
    // 0x80. The text carries no zero byte, so a file ends where its data ends.
    for (char c : text) out.push_back(uint8_t(c == '\n' ? 0x8D : (c | 0x80)));
    return out;
}

// A file as a DOS 3.3 catalog lists it and as it reads.
struct DosFile {
    std::string name;      // longName
    std::string shortName;
    std::string type;
    // A leading '*' means locked. ExpectDos checks it against attribute bit 0 and against the
    // interface's flags.
    std::string flags;
    Bytes content;         // what reading the file gives
};

struct DosDisk {
    Bytes image;   // DOS order
    std::vector<DosFile> files;
    uint32_t freeSectors = 0;
    // Kept so the damage tests can find each file's first track/sector list by name.
    DosWriter writer;
};

// The files are written in catalog order and the expected list follows that order, leaving out
// only the deleted FILE 07.
DosDisk MakeDosDisk() {
    DosDisk d;
    DosWriter& w = d.writer;
    // Prefixes an optional load address and then the body length, both little-endian. For example,
    // 5000 bytes at 0x0803 give 03 08 88 13 and then the body, 5004 bytes in all.
    auto withLength = [](const Bytes& body, std::optional<uint16_t> address) {
        Bytes out;
        if (address) {
            out.push_back(uint8_t(*address));
            out.push_back(uint8_t(*address >> 8));
        }
        out.push_back(uint8_t(body.size()));
        out.push_back(uint8_t(body.size() >> 8));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // Applesoft: length, then the program.
    Bytes hello = withLength(Patterned(300, 1), std::nullopt);
    w.AddFile("HELLO", 0x02, hello);
    d.files.push_back({"HELLO", "HELLO.A", "A", "A", hello});
    // A locked binary: load address and length, then the bytes; the rest of its last sector is not its own.
    Bytes loader = withLength(Patterned(5000, 2), 0x0803);
    // The stored sectors run on to 20*256 bytes of 0xEE past the 5004 real bytes, so reading must
    // stop at the recorded length. Type 0x84 expects "*B" and 0x90 expects "*R", so bit 7 of the
    // type is the lock flag.
    Bytes loaderSectors = loader;
    loaderSectors.resize(20 * 256, 0xEE);
    w.AddFile("GAME LOADER", 0x84, loaderSectors);
    d.files.push_back({"GAME LOADER", "GAMELO~1.B", "B", "*B", loader});
    // Sequential text: ends at its first 0.
    Bytes readme = AppleText("WELCOME TO THE DISK\nRUN HELLO\n");
    // The written sector is zero-padded after the text, so its first 0 comes right at the text's
    // length.
    w.AddFile("README", 0x00, readme);
    d.files.push_back({"README", "README.T", "T", "T", readme});
    // Random-access text: records with zeros between them and a gap in its list.
    Bytes record = AppleText("RECORD ONE\n");
    Bytes first(256), last(256);
    std::memcpy(first.data(), record.data(), record.size());
    std::memcpy(last.data(), record.data(), record.size());
    // Sectors 1 and 2 are holes in the list. The expected 1024 bytes hold the first record at 0,
    // zeros in between, and the last record at 768, so reading returns the full span and does not
    // stop at the first 0.
    w.AddSectors("RANDOM DATA", 0x00, {first, {}, {}, last});
    Bytes random(4 * 256);
    std::memcpy(random.data(), first.data(), 256);
    std::memcpy(random.data() + 768, last.data(), 256);
    d.files.push_back({"RANDOM DATA", "RANDOM~1.T", "T", "T", random});
    // Integer BASIC carries the same two-byte length prefix as Applesoft, 42 bytes in all.
    Bytes integer = withLength(Patterned(40, 3), std::nullopt);
    w.AddFile("INTBASIC", 0x01, integer);
    d.files.push_back({"INTBASIC", "INTBASIC.I", "I", "I", integer});
    // S and R files keep their sectors whole.
    Bytes shapes = Patterned(600, 4);
    // 600 bytes zero-padded to exactly 3 sectors: the expected content is whole sectors, not a
    // stored length.
    shapes.resize(768);
    w.AddFile("SHAPES", 0x08, shapes);
    d.files.push_back({"SHAPES", "SHAPES.S", "S", "S", shapes});
    Bytes reloc = Patterned(512, 5);
    w.AddFile("RELOC", 0x90, reloc);
    d.files.push_back({"RELOC", "RELOC.R", "R", "*R", reloc});
    // Two track/sector lists.
    Bytes big = withLength(Patterned(40000, 6), 0x4000);
    w.AddFile("BIGFILE", 0x04, big);
    d.files.push_back({"BIGFILE", "BIGFILE.B", "B", "B", big});
    // A control character in a name.
    Bytes bell = AppleText("DING\n");
    w.AddFile(std::string("BELL") + char(7), 0x00, bell);
    // In the expected names, the control character becomes a three-byte UTF-8 sequence in the long
    // name and '_' in the short one.
    d.files.push_back({"BELL\xE2\x90\x87", "BELL_.T", "T", "T", bell});
    // Enough files for four catalog sectors, one of them deleted.
    for (int i = 1; i <= 20; ++i) {
        // substr(1) drops the leading 1, so i=7 gives "FILE 07" and the short name "FILE07~1.T".
        std::string name = "FILE " + std::to_string(100 + i).substr(1);
        Bytes text = AppleText("LINE " + std::to_string(i) + "\n");
        w.AddFile(name, 0x00, text);
        // FILE 07 is written to disk but left out of the expected list; it is deleted below.
        if (i == 7) continue;
        d.files.push_back({name, "FILE" + std::to_string(100 + i).substr(1) + "~1.T", "T", "T", text});
    }
    // FILE 07 deleted: its track moved to the end of the name, 0xFF in its place.
    for (uint32_t s = 15; s >= 1; --s)
        for (int i = 0; i < 7; ++i) {
            uint8_t* e = w.Sec(17, s) + 0x0B + 35 * i;
            // The seven bytes compared are the high-bit form that AddSectors stored for that name.
            // The list's track is kept at 0x20, the last name byte.
            if (std::memcmp(e + 3, "\xC6\xC9\xCC\xC5\xA0\xB0\xB7", 7) == 0) {
                e[0x20] = e[0];
                e[0] = 0xFF;
            }
        }
    // Finish runs after the deletion, and the deleted file's sectors stay used in both the bitmap
    // and freeSectors.
    d.image = w.Finish();
    d.freeSectors = w.FreeSectors();
    return d;
}

// ---- a ProDOS writer -------------------------------------------------------------------

struct Stamp {
    int year, month, day, hour, minute;
};

// Packs a ProDOS date word: the two-digit year in bits 9-15, the month in 5-8 and the day in 0-4,
// followed by minute and hour bytes. For example, 1994-03-15 10:42 gives y=94 and 0xBC6F, stored
// as 6F BC 2A 0A.
void PutDate(uint8_t* p, const Stamp& s) {
    uint16_t y = uint16_t(s.year >= 2000 ? s.year - 2000 : s.year - 1900);
    uint16_t d = uint16_t((y << 9) | (s.month << 5) | s.day);
    p[0] = uint8_t(d);
    p[1] = uint8_t(d >> 8);
    p[2] = uint8_t(s.minute);
    p[3] = uint8_t(s.hour);
}

// The FAT date and time the reader should report. 1994-03-15 gives (14<<9)|(3<<5)|15 = 7279, and
// 10:42 gives (10<<11)|(42<<5) = 21824, with seconds 0.
uint16_t DosDate(const Stamp& s) { return uint16_t(((s.year - 1980) << 9) | (s.month << 5) | s.day); }
uint16_t DosTime(const Stamp& s) { return uint16_t((s.hour << 11) | (s.minute << 5)); }

struct ProdosWriter {
    uint32_t blocks;
    Bytes img;
    // One flag per block, indexed by block number, turned into the bitmap by Finish.
    std::vector<bool> used;
    // Keyed by bare name, so a name must not repeat anywhere on the volume or a later entry
    // replaces the earlier one.
    std::map<std::string, uint32_t> keys;   // each entry's key block, by name
    std::map<std::string, std::pair<uint32_t, uint32_t>> places;   // each entry's block and slot

    // Block b starts at b*512, so blocks are in ProDOS order in img.
    uint8_t* Blk(uint32_t b) { return img.data() + size_t(b) * 512; }
    static void Put16(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }

    // Blocks 0-1 are reserved. Blocks 2-5 form the volume directory, chained through previous and
    // next pointers at bytes 0-1 and 2-3: 2 has previous 0 and 5 has next 0. The bitmap starts at
    // 6, one block per 4096 blocks, so both 280 and 1600 blocks use one.
    ProdosWriter(uint32_t nBlocks, const std::string& volume) : blocks(nBlocks), img(nBlocks * 512), used(nBlocks) {
        used[0] = used[1] = true;
        for (uint32_t b = 2; b <= 5; ++b) {   // the volume directory
            used[b] = true;
            Put16(Blk(b), b == 2 ? 0 : b - 1);
            Put16(Blk(b) + 2, b == 5 ? 0 : b + 1);
        }
        uint32_t bitmapBlocks = (blocks + 4095) / 4096;
        for (uint32_t b = 6; b < 6 + bitmapBlocks; ++b) used[b] = true;
        uint8_t* h = Blk(2) + 4;
        // The volume header sits after the 4-byte links of block 2, with storage 0xF, the bitmap
        // pointer at 0x23 and the total block count at 0x25.
        Header(h, 0xF, volume);
        Put16(h + 0x23, 6);
        Put16(h + 0x25, blocks);
    }

    void Header(uint8_t* h, uint8_t storage, const std::string& name) {
        // The high nibble is the storage type and the low nibble the name length.
        h[0] = uint8_t((storage << 4) | name.size());
        std::memcpy(h + 1, name.data(), name.size());
        PutDate(h + 0x18, {1990, 1, 2, 3, 4});
        // Access 0xC3, entry length 0x27 and 13 entries per block follow the published layout. The
        // 0x27 stride and 13 slots are what Slot walks, and a damage test changes the length to
        // 0x28.
        h[0x1E] = 0xC3;
        h[0x1F] = 0x27;
        h[0x20] = 0x0D;
    }

    // Returns the lowest free block, so blocks are handed out in a predictable ascending order.
    // When the volume is full the call fails the test and returns 0.
    uint32_t Alloc() {
        for (uint32_t b = 0; b < blocks; ++b)
            if (!used[b]) {
                used[b] = true;
                return b;
            }
        ADD_FAILURE() << "volume full";
        return 0;
    }

    // A free entry in a directory, its block and slot (counted from 0 in the block).
    uint8_t* Slot(uint32_t dirKey, const std::string& name) {
        // Follows the next links from the key block. Slot 0 of the key block is the header, so the
        // search starts at 1 there. Entry i lies at 4+0x27*i; slot 5, for example, is at 199. A
        // subdirectory's key block has next 0, so it holds only 12 entries.
        for (uint32_t b = dirKey; b != 0; b = Blk(b)[2] | (Blk(b)[3] << 8))
            for (uint32_t i = (b == dirKey ? 1 : 0); i < 13; ++i) {
                uint8_t* e = Blk(b) + 4 + 0x27 * i;
                if (e[0] == 0) {
                    places[name] = {b, i};
                    uint8_t* count = Blk(dirKey) + 4 + 0x21;
                    // Bumps the file count at header offset 0x21 of the directory's key block for
                    // every entry handed out.
                    Put16(count, (count[0] | (count[1] << 8)) + 1);
                    return e;
                }
            }
        ADD_FAILURE() << "directory full";
        return Blk(dirKey) + 4;
    }

    // Creation is fixed at 1985, and `when` goes into the modification field at 0x21, the date
    // ExpectProdos expects the reader to report. The EOF takes three bytes at 0x15, and 0x25
    // points back to the directory's key block.
    uint8_t* Entry(uint32_t dirKey, const std::string& name, uint8_t storage, uint8_t type, uint32_t key,
                   uint32_t eof, const Stamp& when, uint8_t access = 0xE3) {
        uint8_t* e = Slot(dirKey, name);
        e[0] = uint8_t((storage << 4) | name.size());
        std::memcpy(e + 1, name.data(), name.size());
        e[0x10] = type;
        Put16(e + 0x11, key);
        e[0x15] = uint8_t(eof);
        e[0x16] = uint8_t(eof >> 8);
        e[0x17] = uint8_t(eof >> 16);
        PutDate(e + 0x18, {1985, 5, 5, 5, 5});
        // The default 0xE3 is expected as "dnb-wr" and LOCKED's 0x01 as "-----r", so each set
        // access bit maps to one flag letter.
        e[0x1E] = access;
        PutDate(e + 0x21, when);
        Put16(e + 0x25, dirKey);
        keys[name] = key;
        return e;
    }

    uint32_t AddDir(uint32_t parentKey, const std::string& name) {
        uint32_t key = Alloc();
        // The parent entry is storage 0xD, type 0x0F, EOF 512: the directory is one block.
        Entry(parentKey, name, 0xD, 0x0F, key, 512, {1999, 12, 31, 23, 59});
        auto [block, slot] = places[name];
        uint8_t* h = Blk(key) + 4;
        Header(h, 0xE, name);
        h[0x10] = 0x75;
        // The subdirectory header points back to the parent's block and stores slot+1, Slot's
        // 0-based index raised by one, followed by the 0x27 entry length.
        Put16(h + 0x23, block);
        h[0x25] = uint8_t(slot + 1);
        h[0x26] = 0x27;
        return key;
    }

    // The blocks of a fork: seedling, sapling or tree by its size; with
    // `sparse`, blocks of zeros are left out. Returns the storage type and key.
    std::pair<uint8_t, uint32_t> Fork(const Bytes& data, bool sparse) {
        // A zero in at[] means no block. A sparse block that is skipped keeps that zero, and its
        // index pointer is 0.
        uint32_t n = uint32_t((data.size() + 511) / 512);
        std::vector<uint32_t> at(n);
        for (uint32_t i = 0; i < n; ++i) {
            Bytes blk(512);
            std::memcpy(blk.data(), data.data() + i * 512, std::min<size_t>(512, data.size() - i * 512));
            // Block 0 is always stored even when all zeros; only later zero blocks may be left
            // out.
            if (sparse && i > 0 && blk == Bytes(512)) continue;
            at[i] = Alloc();
            std::memcpy(Blk(at[i]), blk.data(), 512);
        }
        // A seedling (storage 1) has the data block itself as its key. Empty data still gets one
        // zero block.
        if (n <= 1) {
            if (n == 0) at.push_back(Alloc());
            return {1, at[0]};
        }
        // Index blocks keep low pointer bytes in the first half and high bytes in the second, so
        // pointer i sits at i and 256+i.
        auto index = [&](uint32_t b, size_t i, uint32_t p) {
            Blk(b)[i] = uint8_t(p);
            Blk(b)[256 + i] = uint8_t(p >> 8);
        };
        // A sapling (storage 2) covers up to 256 blocks through one index. For example,
        // BASIC.SYSTEM's 10000 bytes make 20 blocks.
        if (n <= 256) {
            uint32_t key = Alloc();
            for (uint32_t i = 0; i < n; ++i) index(key, i, at[i]);
            return {2, key};
        }
        uint32_t master = Alloc();
        // Each group of 256 blocks gets an index block only if some block in it exists; otherwise
        // its master pointer stays 0. SPARSE.TREE's 586 blocks hold data only in 0 and 390, so
        // groups 0 and 1 get indexes and group 2 none: 5 blocks in all.
        for (uint32_t j = 0; j * 256 < n; ++j) {
            bool any = false;
            for (uint32_t i = j * 256; i < std::min(n, j * 256 + 256); ++i) any |= at[i] != 0;
            if (!any) continue;
            uint32_t ib = Alloc();
            index(master, j, ib);
            for (uint32_t i = j * 256; i < std::min(n, j * 256 + 256); ++i) index(ib, i - j * 256, at[i]);
        }
        return {3, master};
    }

    void AddFile(uint32_t dirKey, const std::string& name, uint8_t type, const Bytes& data, const Stamp& when,
                 bool sparse = false, uint8_t access = 0xE3) {
        // Data and index blocks are allocated before the entry, and the EOF is the exact data
        // size.
        auto [storage, key] = Fork(data, sparse);
        Entry(dirKey, name, storage, type, key, uint32_t(data.size()), when, access);
    }

    void AddExtended(uint32_t dirKey, const std::string& name, const Bytes& data, const Bytes& resource,
                     const Stamp& when) {
        // The key block holds two mini-entries, the data fork at 0 and the resource fork at 256.
        // Each has a storage byte, a key pointer at 1 and a three-byte EOF at 5.
        uint32_t key = Alloc();
        auto fork = [&](size_t at, const Bytes& bytes) {
            auto [storage, k] = Fork(bytes, false);
            uint8_t* m = Blk(key) + at;
            m[0] = storage;
            Put16(m + 1, k);
            m[5] = uint8_t(bytes.size());
            m[6] = uint8_t(bytes.size() >> 8);
            m[7] = uint8_t(bytes.size() >> 16);
        };
        fork(0, data);
        fork(256, resource);
        // Storage 5 with type 0xB3 is expected to list as "S16", with the resource fork's size
        // reported on its own.
        Entry(dirKey, name, 5, 0xB3, key, 512, when);
    }

    Bytes Finish() {
        // A free block b sets bit 0x80>>(b%8) of byte (b%4096)/8 in bitmap block 6+b/4096. For
        // example, free block 9 sets 0x40 in byte 1 of block 6.
        for (uint32_t b = 0; b < blocks; ++b)
            if (!used[b]) Blk(6 + b / 4096)[(b % 4096) / 8] |= uint8_t(0x80 >> (b % 8));
        return img;
    }
    uint32_t FreeBlocks() const {
        uint32_t n = 0;
        for (bool u : used) n += !u;
        return n;
    }
};

struct ProdosFile {
    // The short path in `path` is also what ExpectProdos uses to find the entry.
    std::string longPath;   // UTF-8, parts joined by '\'
    std::string path;       // DOS short path
    std::string type;
    Bytes content;
    Stamp when;
    // Nonzero only for the extended file, whose resource fork is checked separately.
    uint32_t resourceSize = 0;
};

struct ProdosDisk {
    Bytes image;   // ProDOS (block) order
    std::vector<ProdosFile> files;
    uint32_t freeBlocks = 0;
    // Kept so the damage tests can look up key blocks and entry places by name.
    ProdosWriter writer;
};

ProdosDisk MakeProdosDisk(uint32_t blocks) {
    ProdosWriter w(blocks, "MY.VOLUME");
    // d takes a copy of w, and all later writing goes through pw into that copy. w keeps only the
    // empty volume.
    ProdosDisk d{{}, {}, 0, w};
    ProdosWriter& pw = d.writer;
    // 2005 exercises PutDate's years-from-2000 branch.
    Stamp s1994{1994, 3, 15, 10, 42}, s2005{2005, 7, 1, 8, 6}, s1988{1988, 11, 30, 0, 0};
    Bytes readme(100);
    for (size_t i = 0; i < readme.size(); ++i) readme[i] = uint8_t('A' + i % 26);
    pw.AddFile(2, "README", 0x04, readme, s1994);
    d.files.push_back({"README", "README", "TXT", readme, s1994});
    Bytes system = Patterned(10000, 11);
    pw.AddFile(2, "BASIC.SYSTEM", 0xFF, system, s2005);
    d.files.push_back({"BASIC.SYSTEM", "BASIC~1.SYS", "SYS", system, s2005});
    // A tree that the disk could not hold but for its sparse blocks.
    Bytes sparse(300000);
    std::memcpy(sparse.data(), "START", 5);
    std::memcpy(sparse.data() + 200000, "MIDDLE", 6);
    pw.AddFile(2, "SPARSE.TREE", 0x06, sparse, s1988, true);
    d.files.push_back({"SPARSE.TREE", "SPARSE~1.TRE", "BIN", sparse, s1988});
    uint32_t games = pw.AddDir(2, "GAMES");
    uint32_t arcade = pw.AddDir(games, "ARCADE");
    // Three nested levels. CLASSIC.ONES is too long for 8.3 and becomes CLASSI~1.ONE in the short
    // path.
    uint32_t classic = pw.AddDir(arcade, "CLASSIC.ONES");
    Bytes pong = Patterned(700, 12);
    pw.AddFile(classic, "PONG", 0x06, pong, s1994);
    d.files.push_back({"GAMES\\ARCADE\\CLASSIC.ONES\\PONG", "GAMES\\ARCADE\\CLASSI~1.ONE\\PONG", "BIN", pong, s1994});
    Bytes letter = Patterned(600, 13), fork = Patterned(1000, 14);
    pw.AddExtended(2, "LETTER", letter, fork, s1994);
    d.files.push_back({"LETTER", "LETTER", "S16", letter, s1994, 1000});
    Bytes locked = Patterned(1, 15);
    // Access 0x01 alone, with a type number that has no name, so the expected type is "$42".
    pw.AddFile(2, "LOCKED", 0x42, locked, s1994, false, 0x01);
    d.files.push_back({"LOCKED", "LOCKED", "$42", locked, s1994});
    // BIG.TREE's 150000 bytes need 293 data blocks, more than the 280-block disk has, so only the
    // 1600-block disk holds this tree.
    if (blocks > 280) {
        Bytes tree = Patterned(150000, 16);
        pw.AddFile(games, "BIG.TREE", 0xFC, tree, s1994);
        d.files.push_back({"GAMES\\BIG.TREE", "GAMES\\BIG~1.TRE", "BAS", tree, s1994});
    }
    // Enough entries for a second block of the volume directory, one of them deleted.
    for (int i = 1; i <= 10; ++i) {
        std::string name = "F" + std::to_string(i);
        Bytes b = Patterned(size_t(20 * i), unsigned(20 + i));
        pw.AddFile(2, name, 0x00, b, s1994);
        if (i == 4) {
            auto [block, slot] = pw.places[name];
            // Zeroing the storage nibble deletes the entry but keeps its blocks used, and the
            // count at 0x21 is left as it was.
            pw.Blk(block)[4 + 0x27 * slot] &= 0x0F;   // storage 0, the name length left
            continue;
        }
        d.files.push_back({name, name, "NON", b, s1994});
    }
    d.image = pw.Finish();
    d.freeBlocks = pw.FreeBlocks();
    return d;
}

// ---- reading back -----------------------------------------------------------------------

void Store(const fs::path& p, const Bytes& bytes) { testkit::WriteFile(p, std::string(bytes.begin(), bytes.end())); }

// Mount sees only the raw bytes, with no file name, so it must recognize the order from content.
// err is its result code when no volume is returned.
std::unique_ptr<mfs::FileSystem> MountBytes(const Bytes& bytes, int& err) {
    mfs::Sectors s;
    s.bytes = std::make_shared<const Bytes>(bytes);
    return mfs::Mount(s, err);
}

// A read error fails the test but returns a static empty tree, so the checks that follow run and
// fail instead of crashing.
const media::DisketteTree& Tree(const std::variant<media::DisketteTree, media::TreeError>& t) {
    if (auto* e = std::get_if<media::TreeError>(&t)) ADD_FAILURE() << e->dosError << " " << e->message;
    static const media::DisketteTree none;
    return std::holds_alternative<media::DisketteTree>(t) ? std::get<media::DisketteTree>(t) : none;
}

// A linear search by short path; it returns null when no entry matches.
const media::TreeEntry* Find(const media::DisketteTree& t, const std::string& path) {
    for (const media::TreeEntry& e : t.entries)
        if (e.path == path) return &e;
    return nullptr;
}

// Every file of the disk through the tree walker and media::ReadFile, and
// through the interface: its bytes, and the image's sectors that hold them.
void ExpectDos(const fs::path& file, const DosDisk& d, const Bytes& stored) {
    SCOPED_TRACE(file.filename().string());
    auto read = media::ReadTree(file.string(), true);
    const media::DisketteTree& t = Tree(read);
    EXPECT_EQ(t.system, "apple-dos");
    // The tree keeps the catalog order, so entry i must match expected file i, FILE 07 aside.
    EXPECT_EQ(t.medium, "140");
    EXPECT_EQ(t.serial, 254u);
    EXPECT_EQ(t.label, "");
    ASSERT_EQ(t.entries.size(), d.files.size());
    for (size_t i = 0; i < d.files.size(); ++i) {
        const DosFile& f = d.files[i];
        const media::TreeEntry& e = t.entries[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(e.path, f.shortName);
        EXPECT_EQ(e.longPath, f.name);
        EXPECT_EQ(e.type, f.type);
        EXPECT_EQ(e.size, f.content.size());
        EXPECT_EQ(e.crc32, media::Crc32(f.content.data(), f.content.size()));
        // The DOS 3.3 catalog holds no dates, so every entry reports 0.
        EXPECT_EQ(e.dosDate, 0);
        EXPECT_EQ(e.attr & 0x01, f.flags[0] == '*' ? 1 : 0);
    }
    // The lookup is given the short name in lower case, while the tree lists it in upper case.
    auto bytes = media::ReadFile(file.string(), "gamelo~1.b");
    ASSERT_TRUE(std::holds_alternative<Bytes>(bytes));
    EXPECT_TRUE(std::get<Bytes>(bytes) == d.files[1].content);

    int err = -1;
    auto vol = MountBytes(stored, err);
    ASSERT_TRUE(vol) << err;
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    int64_t total = 0, free = 0;
    ASSERT_EQ(vol->TotalBytes(total), 0);
    ASSERT_EQ(vol->FreeBytes(free), 0);
    // 35*16*256 = 143360 bytes.
    EXPECT_EQ(total, 35 * 16 * 256);
    EXPECT_EQ(free, int64_t(d.freeSectors) * 256);
    for (size_t i = 0; i < root.size(); ++i) {
        EXPECT_EQ(root[i].flags, d.files[i].flags);
        std::vector<uint32_t> sectors;
        ASSERT_EQ(vol->SectorsOf(root[i], sectors), 0);
        Bytes joined;
        // Sector numbers count 256-byte sectors of the stored bytes, in the image's own order, not
        // of the DOS-order image.
        for (uint32_t s : sectors) joined.insert(joined.end(), stored.begin() + s * 256, stored.begin() + (s + 1) * 256);
        // RANDOM DATA's holes have no sectors, so its joined bytes would lack the 512 zero bytes
        // of the expected content.
        if (d.files[i].name == "RANDOM DATA") continue;   // its gaps hold no sector
        // Trims the padding of the last sector, such as GAME LOADER's 0xEE bytes.
        joined.resize(d.files[i].content.size());
        EXPECT_TRUE(joined == d.files[i].content) << d.files[i].name;
    }
}

TEST(AppleDosFs, EveryTypeAndSizeInBothOrdersAndInA2mg) {
    testkit::TempDir dir;
    DosDisk d = MakeDosDisk();
    Bytes prodosOrder = Reorder(d.image, true);
    // Makes sure the two orders differ, so each file really tests order detection.
    ASSERT_NE(prodosOrder, d.image);
    // The names say the other order: the contents decide.
    Store(dir / "dos-order.po", d.image);
    Store(dir / "prodos-order.do", prodosOrder);
    // Format 0 says DOS order but the data is ProDOS order. The data offset is 80, and a comment
    // follows the data.
    Store(dir / "wrapped.2mg", TwoImg(prodosOrder, 0, 80, "A COMMENT\r"));
    ExpectDos(dir / "dos-order.po", d, d.image);
    ExpectDos(dir / "prodos-order.do", d, prodosOrder);
    ExpectDos(dir / "wrapped.2mg", d, prodosOrder);
}

void ExpectProdos(const fs::path& file, const ProdosDisk& d, const Bytes& stored, const std::string& medium) {
    SCOPED_TRACE(file.filename().string());
    auto read = media::ReadTree(file.string(), true);
    const media::DisketteTree& t = Tree(read);
    EXPECT_EQ(t.system, "prodos");
    EXPECT_EQ(t.medium, medium);
    EXPECT_EQ(t.label, "MY.VOLUME");
    for (const ProdosFile& f : d.files) {
        SCOPED_TRACE(f.longPath);
        const media::TreeEntry* e = Find(t, f.path);
        ASSERT_TRUE(e) << [&] {
            std::string paths;
            for (const media::TreeEntry& x : t.entries) paths += x.path + "\n";
            return paths;
        }();
        // The long path is reported only when it differs from the short one, and is empty
        // otherwise.
        EXPECT_EQ(e->longPath, f.longPath == f.path ? "" : f.longPath);
        EXPECT_EQ(e->type, f.type);
        EXPECT_EQ(e->size, f.content.size());
        EXPECT_EQ(e->resourceSize, f.resourceSize);
        EXPECT_FALSE(e->damaged);
        EXPECT_EQ(e->crc32, media::Crc32(f.content.data(), f.content.size()));
        EXPECT_EQ(e->dosDate, DosDate(f.when));
        EXPECT_EQ(e->dosTime, DosTime(f.when));
    }
    size_t dirs = 0, files = 0;
    // Attribute 0x10 marks the three directories GAMES, ARCADE and CLASSIC.ONES. The file count
    // must equal the expected list, so the deleted F4 must not appear.
    for (const media::TreeEntry& e : t.entries) (e.attr & 0x10 ? dirs : files)++;
    EXPECT_EQ(dirs, 3u);
    EXPECT_EQ(files, d.files.size());
    const media::TreeEntry* locked = Find(t, "LOCKED");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->attr & 0x01, 0x01);
    // d.files[3] is PONG, reached through two shortened directory names.
    auto bytes = media::ReadFile(file.string(), "games\\arcade\\classi~1.one\\pong");
    ASSERT_TRUE(std::holds_alternative<Bytes>(bytes));
    EXPECT_TRUE(std::get<Bytes>(bytes) == d.files[3].content);

    int err = -1;
    auto vol = MountBytes(stored, err);
    ASSERT_TRUE(vol) << err;
    int64_t total = 0, free = 0;
    ASSERT_EQ(vol->TotalBytes(total), 0);
    ASSERT_EQ(vol->FreeBytes(free), 0);
    EXPECT_EQ(total, int64_t(d.writer.blocks) * 512);
    EXPECT_EQ(free, int64_t(d.freeBlocks) * 512);
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    for (const mfs::Entry& e : root) {
        if (e.longName == "LOCKED") {
            EXPECT_EQ(e.flags, "-----r");
        }
        if (e.longName != "BASIC.SYSTEM") continue;
        EXPECT_EQ(e.flags, "dnb-wr");
        std::vector<uint32_t> sectors;
        ASSERT_EQ(vol->SectorsOf(e, sectors), 0);
        Bytes joined;
        // Even for ProDOS the sectors are 256 bytes, two per block.
        for (uint32_t s : sectors) joined.insert(joined.end(), stored.begin() + s * 256, stored.begin() + (s + 1) * 256);
        joined.resize(d.files[1].content.size());
        EXPECT_TRUE(joined == d.files[1].content);
    }
}

TEST(ProdosFs, FoldersSeedlingsSaplingsTreesAndForksInBothOrdersAndInA2mg) {
    testkit::TempDir dir;
    ProdosDisk d = MakeProdosDisk(280);
    Bytes dosOrder = Reorder(d.image, false);
    // The ProDOS-order image is stored under .do and the DOS-order one under .po; the contents
    // decide.
    Store(dir / "block-order.do", d.image);
    Store(dir / "dos-order.po", dosOrder);
    Store(dir / "wrapped.2mg", TwoImg(d.image, 1));
    Store(dir / "wrong-field.2mg", TwoImg(dosOrder, 1));   // says ProDOS order, holds DOS order
    ExpectProdos(dir / "block-order.do", d, d.image, "140");
    ExpectProdos(dir / "dos-order.po", d, dosOrder, "140");
    ExpectProdos(dir / "wrapped.2mg", d, d.image, "140");
    ExpectProdos(dir / "wrong-field.2mg", d, dosOrder, "140");

    // 1600 blocks are 819200 bytes, 200 whole tracks for Reorder, reported as medium "800".
    ProdosDisk big = MakeProdosDisk(1600);
    Store(dir / "big.po", big.image);
    Store(dir / "big.2mg", TwoImg(big.image, 1));
    Store(dir / "big-dos-order.2mg", TwoImg(Reorder(big.image, false), 0));
    ExpectProdos(dir / "big.po", big, big.image, "800");
    ExpectProdos(dir / "big.2mg", big, big.image, "800");
    ExpectProdos(dir / "big-dos-order.2mg", big, Reorder(big.image, false), "800");
}

// ---- damage -----------------------------------------------------------------------------

TEST(AppleDosFs, BrokenChainsEndIn154NeverInAHang) {
    struct Case {
        const char* what;
        void (*patch)(DosDisk&);
        int list;                // List of the catalog
        const char* file;        // the file whose reading is damaged ("" none)
    };
    const Case cases[] = {
        {"catalog chain in a loop", [](DosDisk& d) { d.image[(17 * 16 + 14) * 256 + 2] = 15; }, 154, ""},
        {"catalog link off the disk", [](DosDisk& d) { d.image[(17 * 16 + 14) * 256 + 1] = 40; }, 154, ""},
        {"second track/sector list back to the first",
         [](DosDisk& d) {
             // The second list of BIGFILE links back to the first, so following the chain would
             // loop.
             auto [t, s] = d.writer.lists["BIGFILE"];
             const uint8_t* first = d.image.data() + (t * 16 + s) * 256;
             uint8_t* second = d.image.data() + (first[1] * 16 + first[2]) * 256;
             second[1] = t;
             second[2] = s;
         },
         0, "BIGFILE"},
        {"data sector off the track",
         [](DosDisk& d) {
             auto [t, s] = d.writer.lists["HELLO"];
             // HELLO's first data pair gets sector 16, past the 0 to 15 range.
             d.image[(t * 16 + s) * 256 + 0x0D] = 16;
         },
         0, "HELLO"},
        {"data track off the disk",
         [](DosDisk& d) {
             auto [t, s] = d.writer.lists["SHAPES"];
             // The second data pair of SHAPES gets track 200, past the 35 tracks.
             d.image[(t * 16 + s) * 256 + 0x0E] = 200;
         },
         0, "SHAPES"},
        {"track/sector list off the disk", [](DosDisk& d) { d.image[(17 * 16 + 15) * 256 + 0x0B] = 60; }, 0, "HELLO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DosDisk d = MakeDosDisk();
        c.patch(d);
        int err = -1;
        auto vol = MountBytes(d.image, err);
        ASSERT_TRUE(vol) << err;
        std::vector<mfs::Entry> root;
        EXPECT_EQ(vol->List(nullptr, root), c.list);
        if (c.list) {
            // The 7 entries of 17/15 are read before the broken link and are still returned.
            EXPECT_GE(root.size(), 7u);   // the entries before the damage stay
            continue;
        }
        for (const mfs::Entry& e : root) {
            Bytes bytes;
            uint32_t crc;
            std::vector<uint32_t> sectors;
            // Only the damaged file fails, and it fails in reading, in its CRC and in its sector
            // list alike; every other file returns 0.
            int want = e.longName == c.file ? DosError::DataError : 0;
            EXPECT_EQ(vol->ReadFile(e, bytes), want) << e.longName;
            EXPECT_EQ(vol->Crc32Of(e, crc), want) << e.longName;
            EXPECT_EQ(vol->SectorsOf(e, sectors), want) << e.longName;
        }
    }
}

TEST(ProdosFs, BrokenDirectoriesAndIndexesEndIn154NeverInAHang) {
    // Turns a name recorded by Slot back into its entry's address in the patched image.
    auto entryAt = [](ProdosDisk& d, const std::string& name) {
        auto [block, slot] = d.writer.places[name];
        return d.image.data() + block * 512 + 4 + 0x27 * slot;
    };
    struct Case {
        const char* what;
        std::function<void(ProdosDisk&)> patch;
        const char* dir;    // the directory whose listing is damaged ("" for the root)
        const char* file;   // or the file whose reading is
    };
    const Case cases[] = {
        {"volume directory in a loop", [](ProdosDisk& d) { d.image[3 * 512 + 2] = 2; }, "", nullptr},
        {"volume directory block linked back wrongly", [](ProdosDisk& d) { d.image[3 * 512] = 4; }, "", nullptr},
        {"subdirectory off the volume",
         [&](ProdosDisk& d) {
             // GAMES's key pointer becomes 0x7FFF, far past 280 blocks. Listing GAMES fails while
             // the root still lists.
             entryAt(d, "GAMES")[0x11] = 0xFF;
             entryAt(d, "GAMES")[0x12] = 0x7F;
         },
         "GAMES", nullptr},
        {"subdirectory header with a wrong entry length",
         [&](ProdosDisk& d) { d.image[d.writer.keys["ARCADE"] * 512 + 4 + 0x1F] = 0x28; }, "GAMES\\ARCADE", nullptr},
        {"subdirectory that holds itself",
         [&](ProdosDisk& d) {
             uint32_t self = d.writer.keys["CLASSIC.ONES"];
             // PONG becomes a subdirectory entry (storage 0xD, name length 4) whose key is
             // CLASSIC.ONES's own block. The depth assertion in the walk catches a reader that
             // would descend forever.
             entryAt(d, "PONG")[0] = 0xD4;
             entryAt(d, "PONG")[0x11] = uint8_t(self);
             entryAt(d, "PONG")[0x12] = uint8_t(self >> 8);
         },
         "GAMES\\ARCADE\\CLASSI~1.ONE\\PONG", nullptr},
        {"subdirectory listed twice",
         [&](ProdosDisk& d) { std::memcpy(entryAt(d, "LOCKED"), entryAt(d, "GAMES"), 0x27); }, "GAMES~1", nullptr},
        {"index pointer off the volume",
         [&](ProdosDisk& d) { d.image[d.writer.keys["BASIC.SYSTEM"] * 512 + 256 + 3] = 0x40; }, nullptr,
         "BASIC.SYSTEM"},
        {"seedling with an EOF past its block", [&](ProdosDisk& d) { entryAt(d, "README")[0x16] = 0x10; }, nullptr,
         "README"},
        {"sapling with an EOF past its index",
         [&](ProdosDisk& d) { entryAt(d, "BASIC.SYSTEM")[0x17] = 0x02; }, nullptr, "BASIC.SYSTEM"},
        {"fork of an extended file off the volume", [&](ProdosDisk& d) { d.image[d.writer.keys["LETTER"] * 512 + 2] = 0x70; },
         nullptr, "LETTER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProdosDisk d = MakeProdosDisk(280);
        c.patch(d);
        int err = -1;
        auto vol = MountBytes(d.image, err);
        ASSERT_TRUE(vol) << err;
        // Walk everything; note where the walk found damage.
        std::vector<std::string> badDirs, badFiles;
        // Lists each directory and records a failed listing. It skips the volume label, descends
        // into directories and reads each file, so every structure on the disk is visited once.
        std::function<void(const mfs::Entry*, int)> walk = [&](const mfs::Entry* dir, int depth) {
            ASSERT_LT(depth, 8);
            std::vector<mfs::Entry> entries;
            int rc = vol->List(dir, entries);
            if (rc) {
                EXPECT_EQ(rc, DosError::DataError);
                badDirs.push_back(dir ? dir->path : "");
            }
            for (const mfs::Entry& e : entries) {
                if (e.attr & faVolumeId) continue;
                if (e.attr & faDirectory) {
                    walk(&e, depth + 1);
                    continue;
                }
                Bytes bytes;
                rc = vol->ReadFile(e, bytes);
                if (rc) {
                    EXPECT_EQ(rc, DosError::DataError);
                    badFiles.push_back(e.longName);
                }
            }
        };
        walk(nullptr, 0);
        // Each case must damage exactly one place: a single directory listing or a single file,
        // never both.
        if (c.dir) {
            EXPECT_EQ(badDirs, std::vector<std::string>{c.dir});
            EXPECT_TRUE(badFiles.empty());
        } else {
            EXPECT_TRUE(badDirs.empty());
            EXPECT_EQ(badFiles, std::vector<std::string>{c.file});
        }
    }

    // A DOS-order image whose every root entry points off the volume is still
    // read in DOS order, its only sane one: the damage is in the files.
    ProdosDisk d = MakeProdosDisk(280);
    for (uint32_t b = 2; b <= 5; ++b)
        for (uint32_t i = 0; i < 13; ++i) {
            uint8_t* e = d.image.data() + b * 512 + 4 + 0x27 * i;
            // Every entry except the deleted one (storage 0) and the volume header (0xF) gets key
            // high byte 0xFF, so no key is valid. Block order then looks broken too, and the
            // DOS-order copy must still be read in DOS order.
            if ((e[0] >> 4) != 0 && (e[0] >> 4) != 0xF) e[0x12] = 0xFF;
        }
    int err = -1;
    auto vol = MountBytes(Reorder(d.image, false), err);
    ASSERT_TRUE(vol) << err;
    int64_t total = 0;
    ASSERT_EQ(vol->TotalBytes(total), 0);
    EXPECT_EQ(total, 280 * 512);
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    // F4 is deleted, so 15 of the 16 root entries remain.
    ASSERT_EQ(root.size(), 1 + 15u);   // the label and every entry
    Bytes bytes;
    // root[1] is the first entry after the label, and its key is off the volume.
    EXPECT_EQ(vol->ReadFile(root[1], bytes), DosError::DataError);
}

// ---- recognition and the containers ----------------------------------------------------

TEST(AppleFs, OnlyTheirOwnImagesAndSound2mgFilesAreTaken) {
    int err = -1;
    // Neither file system: blank disks of the right sizes.
    for (size_t size : {size_t(143360), size_t(819200)}) {
        // Zero-filled images of the two sizes carry neither a VTOC nor a volume header.
        EXPECT_FALSE(MountBytes(Bytes(size), err));
        EXPECT_EQ(err, DosError::UnknownMedium);
    }
    // A VTOC of another geometry.
    DosDisk d = MakeDosDisk();
    // Offset 0x35 of the VTOC is the sectors per track, now 13 instead of 16.
    d.image[17 * 4096 + 0x35] = 13;
    EXPECT_FALSE(MountBytes(d.image, err));
    EXPECT_EQ(err, DosError::UnknownMedium);
    // A volume that claims more blocks than the image holds.
    ProdosDisk p = MakeProdosDisk(280);
    // The total block count becomes 0x119 = 281, one more than the 280 blocks in the image.
    p.image[2 * 512 + 4 + 0x25] = 0x19;
    p.image[2 * 512 + 4 + 0x26] = 0x01;
    EXPECT_FALSE(MountBytes(p.image, err));

    // .2mg files whose header does not fit them.
    Bytes good = TwoImg(MakeProdosDisk(280).image, 1);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Offsets 0x1C-0x1F hold the data length and 0x18-0x1B the data offset. 0x03 in byte 0x1E adds
    // 0x30000 to the length, and 0x10 in byte 0x1A puts the offset past 1 MiB.
    const Case broken[] = {
        {"data past the end", 0x1E, 0x03},
        {"data offset past the end", 0x1A, 0x10},
        {"nibbles", 0x0C, 2},
        {"unknown format", 0x0C, 7},
        {"data offset inside the header", 0x18, 8},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.what);
        Bytes img = good;
        img[c.at] = c.value;
        Bytes raw;
        auto e = media::ImageToRaw(img, raw);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->dosError, DosError::DataError);
    }
    // A file cut inside the 64-byte header is also refused.
    Bytes cut(good.begin(), good.begin() + 40);
    Bytes raw;
    EXPECT_TRUE(media::ImageToRaw(cut, raw).has_value());
    // A data length of 0: the blocks tell it.
    Bytes zeroLength = good;
    std::memset(zeroLength.data() + 0x1C, 0, 4);
    // With a data length of 0 the size comes from the block count at 0x14: 280*512 bytes.
    ASSERT_FALSE(media::ImageToRaw(zeroLength, raw).has_value());
    EXPECT_EQ(raw.size(), 280u * 512);
}

// ---- through the program ---------------------------------------------------------------

TEST(AppleFs, ListedAndIngestedByTheProgram) {
    testkit::TempDir dir;
    ProdosDisk p = MakeProdosDisk(280);
    // The .dsk file holds DOS order, so the program must find the ProDOS volume in it.
    Store(dir / "prodos.dsk", Reorder(p.image, false));
    testkit::CliResult r = testkit::Cli(dir.path, "--dir prodos.dsk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Volume: MY.VOLUME");
    // The free space is printed in bytes, freeBlocks*512.
    EXPECT_NE(r.out.find("Free: " + std::to_string(p.freeBlocks * 512) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\GAMES\\ARCADE\\\n"), std::string::npos) << r.out;

    DosDisk d = MakeDosDisk();
    // Format 0 here matches the DOS-order data it wraps.
    Store(dir / "dos.2mg", TwoImg(d.image, 0));
    r = testkit::Cli(dir.path, "--dir dos.2mg");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\\GAMELO~1.B\n"), std::string::npos) << r.out;

    fs::create_directories(dir / "data");
    r = testkit::Cli(dir.path, "ingest --box 1 --data data prodos.dsk dos.2mg");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string files = testkit::Capture("sqlite3 " + testkit::Quote((dir / "data" / "floppothek.db").string()) +
                                         " \"SELECT path || ' ' || size || ' ' || crc32 FROM files WHERE path LIKE '%PONG' OR path = 'BIGFILE.B'\"");
    const Bytes& pong = p.files[3].content;
    // d.files[7] is BIGFILE, 40004 bytes with its address and length prefix.
    const Bytes& big = d.files[7].content;
    EXPECT_NE(files.find("PONG 700 " + std::to_string(media::Crc32(pong.data(), pong.size()))), std::string::npos) << files;
    EXPECT_NE(files.find("BIGFILE.B 40004 " + std::to_string(media::Crc32(big.data(), big.size()))), std::string::npos)
        << files;
    // The record's Format is the medium the file system names, the store keeps the system.
    r = testkit::Cli(dir.path, "list --data data --format csv");
    // The CSV shows the medium padded as "140 ", while the system column holds prodos or
    // apple-dos.
    EXPECT_NE(r.out.find(",\"140 \","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",prodos,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",apple-dos,"), std::string::npos) << r.out;
}

}  // namespace
