// Not a benchmark itself: makes the catalogue the command benchmarks run on
// (scripts/bench-cli), with its details store, through the core's batch
// commit as `ingest` writes it: 256 diskettes to a transaction, every
// diskette's record, content records and tree.
//
// usage: make_details_catalogue DIR [DISKETTES] [FILES_PER_DISKETTE]
// DIR must be empty or missing. Diskettes get boxes of 60; each has a
// README.TXT, some root files, a folder of files and a folder two levels
// down; one file in twenty is a copy of a file on other diskettes (same
// size and CRC32), and one diskette in a hundred is a second copy of an image.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [DISKETTES] [FILES_PER_DISKETTE]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int disks = argc > 2 ? std::atoi(argv[2]) : 30000;
    const int files = argc > 3 ? std::atoi(argv[3]) : 30;
    std::filesystem::create_directories(dir);
    catalog::Catalog cat(dir);
    std::mt19937 random(20261217);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* stems[] = {"INSTALL", "SETUP", "GAME", "DATA", "LEVEL", "MUSIC", "SOUND", "PICTURE", "TEXT", "NOTES",
                           "BASIC", "LETTER", "ARCHIVE", "BACKUP", "TOOLS", "PAINT", "WORD", "CALC", "DEMO", "INTRO"};
    const char* exts[] = {"EXE", "COM", "TXT", "DAT", "BAS", "DOC", "PIC", "MUS", "BAT", "SYS"};
    const char* folders[] = {"GAMES", "UTILS", "DOCS", "ART", "SOUND", "ALT", "BIN", "SRC"};

    std::vector<catalog::StagedDiskette> batch;
    std::string sha1Before;
    for (int d = 0; d < disks; ++d) {
        catalog::StagedDiskette s;
        s.disk.Box = std::to_string(d / 60 + 1);
        s.disk.NumberInBox = std::to_string(d % 60 + 1);
        s.disk.ProgramName = std::string(stems[pick(20)]) + " " + std::to_string(d);
        s.disk.Format = "1.44";
        media::DisketteTree t;
        t.source = "/images/disk" + std::to_string(d) + ".img";
        t.imageSize = 1474560;
        char sha1[41];
        std::snprintf(sha1, sizeof sha1, "%08x%08x%08x%08x%08x", unsigned(random()), unsigned(random()),
                      unsigned(random()), unsigned(random()), unsigned(d));
        t.sha1 = d % 100 == 99 ? sha1Before : sha1;
        sha1Before = t.sha1;
        t.system = "fat";
        t.medium = "1.44";
        t.imageMtime = 1700000000000000000 + int64_t(d) * 1000000000;
        auto entry = [&](std::string path, bool folder) {
            media::TreeEntry e;
            e.path = std::move(path);
            e.attr = folder ? 0x10 : 0x20;
            e.dosDate = uint16_t(((5 + pick(20)) << 9) | ((1 + pick(12)) << 5) | (1 + pick(28)));
            e.dosTime = uint16_t((pick(24) << 11) | (pick(60) << 5) | pick(30));
            if (!folder) {
                // One file in twenty is one of a few hundred shared files.
                bool shared = pick(20) == 0;
                int which = pick(300);
                e.size = shared ? uint32_t(1000 + which * 37) : uint32_t(100 + pick(60000));
                e.crc32 = shared ? uint32_t(0x9E3779B9u * unsigned(which + 1)) : uint32_t(random());
            }
            t.entries.push_back(e);
        };
        const std::string name2 = folders[pick(8)];
        const std::string name3 = folders[pick(8)];
        // Root: README.TXT, root files, a folder with files, and one more level.
        entry("README.TXT", false);
        const int rootFiles = files / 3, subFiles = files / 3, deepFiles = files - 3 - rootFiles - subFiles;
        for (int i = 0; i < rootFiles; ++i)
            entry(std::string(stems[pick(20)]).substr(0, 6) + std::to_string(i) + "." + exts[pick(10)], false);
        entry(name2, true);
        for (int i = 0; i < subFiles; ++i)
            entry(name2 + "\\" + std::string(stems[pick(20)]).substr(0, 6) + std::to_string(i) + "." + exts[pick(10)],
                  false);
        entry(name2 + "\\" + name3, true);
        for (int i = 0; i < deepFiles; ++i)
            entry(name2 + "\\" + name3 + "\\" + std::string(1, char('A' + pick(26))) + std::to_string(pick(10)) + "." +
                      exts[pick(10)],
                  false);
        // The content records hold the first two levels' names.
        for (const media::TreeEntry& e : t.entries) {
            size_t slash = e.path.find('\\');
            if (slash != std::string::npos && e.path.find('\\', slash + 1) != std::string::npos) continue;
            s.names.emplace_back(slash == std::string::npos ? e.path : e.path.substr(slash + 1));
        }
        s.details = std::move(t);
        batch.push_back(std::move(s));
        if (batch.size() == 256 || d + 1 == disks) {
            if (catalog::Error e = cat.CommitBatch(batch)) {
                std::fprintf(stderr, "commit failed: %s\n", e.message.c_str());
                return 1;
            }
            batch.clear();
        }
    }
    return 0;
}
