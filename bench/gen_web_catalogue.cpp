// Builds the web benchmarks' catalogue the way users build one: through the
// core's commits, every diskette with its details (image SHA-1, every file
// with size, date and CRC32), in batches as `ingest` commits them.
//
// usage: gen_web_catalogue DIR [DISKETTES] [FILES]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/catalog.h"

// Builds a synthetic catalogue of `disks` diskettes holding `files` file entries in all, committed
// in batches of 1000 through the catalogue core.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_web_catalogue DIR [DISKETTES] [FILES]\n");
        return 2;
    }
    std::string dir = argv[1];
    uint32_t disks = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 30000;
    uint64_t files = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
    static const char* const Stems[] = {"README", "INSTALL", "SETUP", "CONFIG", "GAME", "EDIT", "PRINT", "DRIVER",
                                        "FONT", "HELP", "MAIN", "UTIL", "DEMO", "DATA", "LEVEL", "MUSIC"};
    static const char* const Exts[] = {"EXE", "COM", "TXT", "DOC", "BAT", "SYS", "DAT", "OVL", "CFG", "HLP"};
    static const char* const Categories[] = {"Spiele", "Utilities/Tools", "Textverarbeitung", "DEMO"};
    catalog::Catalog c(dir);
    uint64_t made = 0;
    uint32_t seed = 1;
    // The high bits of the generator: its low bits repeat after a few steps.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 12; };
    std::vector<catalog::StagedDiskette> batch;
    for (uint32_t d = 0; d < disks; ++d) {
        catalog::StagedDiskette s;
        // Thirty diskettes to a box: diskette 29 is box 1 number 30, diskette 30 is box 2 number
        // 1.
        std::string box = std::to_string(d / 30 + 1), number = std::to_string(d % 30 + 1);
        s.disk.Box = box;
        s.disk.NumberInBox = number;
        s.disk.ProgramName = std::string(Stems[next() % 16]) + " " + std::to_string(d);
        s.disk.Version = "1.0";
        s.disk.DiskOfSet = "1/1";
        s.disk.Format = "1.44";
        s.disk.Category = Categories[d % 4];
        s.disk.Status = "Freeware";
        s.disk.Label = "DISK" + std::to_string(d);
        media::DisketteTree t;
        char sha[41];
        // The first eight hex digits are the diskette index and the rest are zeros, so every
        // diskette gets a distinct 40-character value.
        std::snprintf(sha, sizeof sha, "%08x%032x", d, 0);
        t.source = "/images/disk" + std::to_string(d) + ".img";
        t.imageSize = 1474560;
        t.sha1 = sha;
        // Each diskette takes its share of the running total. With 1,000,000 files over 30,000
        // diskettes, diskettes 0, 1 and 2 get 33, 33 and 34 files, and the last brings `made` to
        // exactly `files`.
        uint64_t want = (files * (d + 1)) / disks - made;
        for (uint64_t f = 0; f < want; ++f) {
            media::TreeEntry e;
            char name[16];
            // Five stem letters, three digits, a dot, three extension letters and the terminator
            // need 13 bytes, within the 16.
            std::snprintf(name, sizeof name, "%.5s%03u.%s", Stems[next() % 16], static_cast<unsigned>(f % 1000),
                          Exts[next() % 10]);
            // Every tenth file lies under GAMES. The folder entry pushed after the file with f %
            // 10 == 8 comes just before it.
            e.path = f % 10 == 9 ? std::string("GAMES\\") + name : std::string(name);
            e.size = next() % 100000;
            e.crc32 = next();
            e.attr = 0x20;
            // FAT date fields: the year offset runs from 10 to 29 (bits 9 and up), with month 3
            // and day 7.
            e.dosDate = static_cast<uint16_t>(((10 + d % 20) << 9) | (3 << 5) | 7);
            e.dosTime = 0;
            t.entries.push_back(std::move(e));
            if (f % 10 == 8) {
                media::TreeEntry g;
                g.path = "GAMES";
                g.attr = 0x10;
                t.entries.push_back(g);
            }
        }
        made += want;
        // Only root-level names, which include the GAMES folder entries, go to the content names.
        for (const media::TreeEntry& e : t.entries)
            if (e.path.find('\\') == std::string::npos) s.names.push_back(e.path);
        s.details = std::move(t);
        batch.push_back(std::move(s));
        // The last diskette also commits, so a final partial batch is not lost.
        if (batch.size() == 1000 || d + 1 == disks) {
            if (catalog::Error e = c.CommitBatch(batch)) {
                std::fprintf(stderr, "commit failed: %s\n", e.message.c_str());
                return 1;
            }
            batch.clear();
        }
    }
    std::printf("%u diskettes, %llu files\n", disks, static_cast<unsigned long long>(made));
    return 0;
}
