// The contents searches done the plain way: inh.dat record by record, and for
// every matching content record ARCHDSK.DAT opened and read again from record 0.
// The benchmark times it against the program's scans, and the tests check
// that both give the same hits in the same order.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "dos/dos.h"
#include "catalog/scan.h"

namespace plain {

struct Hit {
    uint32_t diskRecord;
    std::string fileName;   // empty for a hit of the program names and remarks
    double atMs;            // time since the search started
};

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first DiskRecord of the pair, reading ARCHDSK.DAT from its start.
inline uint32_t FindDiskRecord(const ContentRecord& content) {
    RecordFile disks;
    OpenExisting(disks, DiskFileName, DiskRecordSize);
    uint32_t n = RecordCount(disks);
    uint32_t found = NoRecord;
    for (uint32_t r = 0; r < n && found == NoRecord; ++r) {
        DiskRecord record;
        Seek(disks, r);
        ReadRecord(disks, &record);
        if (record.Box == content.Box && record.NumberInBox == content.NumberInBox) found = r;
    }
    CloseFile(disks);
    return found;
}

// Stops after maxHits hits or once the time budget is spent (the plain search
// of a large catalogue can take hours); `finished` says whether it got to the
// end. The benchmark starts some runs further into inh.dat (`from`) to time
// hits whose diskettes lie deep in ARCHDSK.DAT.
inline std::vector<Hit> ExtensionHits(std::string_view text, size_t maxHits, double budgetMs,
                                      bool& finished, uint32_t from = 0) {
    std::vector<Hit> hits;
    Clock::time_point start = Clock::now();
    RecordFile contents;
    OpenOrCreate(contents, ContentFileName, ContentRecordSize);
    uint32_t c = RecordCount(contents);
    finished = true;
    for (uint32_t r = from; r < c; ++r) {
        if (hits.size() >= maxHits || MsSince(start) > budgetMs) {
            finished = false;
            break;
        }
        ContentRecord content;
        Seek(contents, r);
        ReadRecord(contents, &content);
        if (ExtensionOf(content.FileName.View()) != text) continue;
        uint32_t disk = FindDiskRecord(content);
        if (disk != NoRecord) hits.push_back({disk, content.FileName.Str(), MsSince(start)});
    }
    CloseFile(contents);
    return hits;
}

// The file-name stage: every DiskRecord of the pair, once per position of the
// text in the upper-cased name; "." and ".." are never shown.
inline std::vector<Hit> FileNameHits(std::string_view text, size_t maxHits, double budgetMs,
                                     bool& finished, uint32_t from = 0) {
    std::vector<Hit> hits;
    Clock::time_point start = Clock::now();
    RecordFile contents, disks;
    OpenOrCreate(contents, ContentFileName, ContentRecordSize);
    uint32_t c = RecordCount(contents);
    OpenExisting(disks, DiskFileName, DiskRecordSize);
    uint32_t n = RecordCount(disks);
    finished = true;
    for (uint32_t r = from; r < c; ++r) {
        if (hits.size() >= maxHits || MsSince(start) > budgetMs) {
            finished = false;
            break;
        }
        ContentRecord content;
        Seek(contents, r);
        ReadRecord(contents, &content);
        if (CountOccurrences(content.FileName.View(), text) == 0) continue;
        std::string upper = UpcaseLetters(content.FileName.View());
        for (uint32_t d = 0; d < n; ++d) {
            DiskRecord record;
            Seek(disks, d);
            ReadRecord(disks, &record);
            if (!(record.Box == content.Box && record.NumberInBox == content.NumberInBox)) continue;
            int times = CountOccurrences(upper, text);
            for (int i = 0; i < times; ++i)
                if (!(content.FileName == "." || content.FileName == ".."))
                    hits.push_back({d, content.FileName.Str(), MsSince(start)});
        }
    }
    CloseFile(disks);
    CloseFile(contents);
    return hits;
}

}  // namespace plain
