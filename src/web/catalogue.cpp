/*
 * Builds the shared read-only view of the catalogue. Open reads the diskette records, the details
 * store's rows and the extra columns inside one HoldStill call. It attaches a row only to the
 * record whose box and number it still matches, and it collects inh.dat's names for the diskettes
 * left without a row. FileReader then serves each diskette's files from the store or from those
 * names.
 */
#include "web/catalogue.h"

#include <cstdio>

#include "catalog/catalog.h"
#include "platform/system.h"

namespace web {

std::string Text(std::string_view cp437) { return Cp437ToUtf8(cp437); }

std::string Catalogue::Open(const std::string& dir) {
    dir_ = dir.empty() ? "." : dir;
    disks_.clear();
    names_.clear();
    catalog::Catalog catalogue(dir_);
    catalogue.SetLockWait(10000);
    std::string problem;
    std::vector<catalog::StoredDiskette> stored;
    std::map<uint32_t, DisketteExtra> extra;
    std::vector<ContentRecord> contents;
    // Everything is read inside HoldStill. A record read failure is kept in problem while the
    // lambda returns no error, so Open returns that message instead of the consistency one.
    catalog::Error e = catalogue.HoldStill([&] {
        if (catalog::Error read = catalogue.ForEachDisk([&](uint32_t r, const DiskRecord& d) {
                disks_.push_back(Diskette{r, d, std::nullopt, {}});
                return true;
            })) {
            problem = read.message;
            return catalog::Error{};
        }
        catalog::DetailsQuery store(dir_);
        if (!store.Problem().empty()) problem = store.Problem();
        stored = store.Diskettes();
        extra = ExtraDetails(dir_).Diskettes();
        return catalog::Error{};
    });
    if (e) return "no consistent view of the catalogue: " + e.message;
    if (!problem.empty()) return problem;
    for (catalog::StoredDiskette& d : stored) {
        if (d.record >= disks_.size()) continue;
        Diskette& disk = disks_[d.record];
        // The row's box and number are UTF-8, so the record's code page 437 texts are converted
        // before comparing. A record whose box or number differs from its row keeps no details or
        // extras.
        if (d.box == Text(disk.disk.Box.View()) && d.number == Text(disk.disk.NumberInBox.View())) {
            disk.details = std::move(d);
            if (auto it = extra.find(disk.record); it != extra.end()) disk.extra = it->second;
        }
    }

    // inh.dat's names, for the diskettes the store does not know: each
    // content record belongs to the first diskette of its box and number, as
    // the search takes it.
    std::map<std::pair<std::string, std::string>, uint32_t> first;
    bool any = false;
    owner_.clear();
    for (const Diskette& d : disks_) {
        // emplace keeps the first record for each key. If two records share box A and number 1,
        // both get the earlier record as owner.
        auto [it, fresh] = first.emplace(std::make_pair(d.disk.Box.Str(), d.disk.NumberInBox.Str()), d.record);
        owner_.push_back(it->second);
        any = any || !d.details;
    }
    // inh.dat is scanned only when at least one diskette lacks a row.
    if (any)
        catalogue.ForEachContent([&](uint32_t, const ContentRecord& c) {
            std::string_view name = c.FileName.View();
            if (name == "." || name == "..") return true;
            auto it = first.find(std::make_pair(c.Box.Str(), c.NumberInBox.Str()));
            // A name goes to the first diskette of its box and number, and only when that diskette
            // has no row. Content matching no record is dropped.
            if (it != first.end() && !disks_[it->second].details) names_[it->second].push_back(Text(name));
            return true;
        });
    return "";
}

const std::vector<std::string>& Catalogue::NamesOf(uint32_t record) const {
    static const std::vector<std::string> None;
    // An out-of-range record gets the static empty list, so the returned reference stays valid.
    if (record >= disks_.size()) return None;
    // Diskettes sharing box and number show the names of the first of them.
    auto it = names_.find(owner_[record]);
    return it == names_.end() ? None : it->second;
}

std::string Catalogue::Address() const {
    // Without an address of its own the labels carry the program's default, as printed.
    const char* const Default = "Floppothek - Diskettensammlung";
    // Reads one fixed-size record from AddressFileName in the catalogue directory. A missing file
    // or a short read gives the default.
    std::FILE* f = std::fopen((dir_ + "/" + AddressFileName).c_str(), "rb");
    if (f == nullptr) return Default;
    unsigned char bytes[AddressRecordSize];
    bool whole = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    std::fclose(f);
    if (!whole) return Default;
    AddressRecord record;
    RecordFromBytes(record, bytes);
    return record.Address.Str();
}

FileReader::FileReader(const Catalogue& catalogue)
    : catalogue_(catalogue), store_(catalogue.Dir()), extra_(catalogue.Dir()) {}

std::vector<FileView> FileReader::FilesOf(uint32_t record) {
    std::vector<FileView> out;
    const std::vector<Diskette>& disks = catalogue_.Disks();
    if (record >= disks.size()) return out;
    // With a row attached, files come from the store, each joined with its extras by seq.
    if (disks[record].details) {
        std::map<uint32_t, FileExtra> extra = extra_.FilesOf(record);
        for (catalog::StoredFile& f : store_.FilesOf(record)) {
            FileView v{std::move(f), true, {}};
            if (auto it = extra.find(v.file.seq); it != extra.end()) v.extra = it->second;
            out.push_back(std::move(v));
        }
        return out;
    }
    // Otherwise the bare names get seq 0, 1, 2 in the order NamesOf returns them, with stored left
    // false.
    uint32_t seq = 0;
    for (const std::string& name : catalogue_.NamesOf(record)) {
        FileView v;
        v.file.record = record;
        v.file.seq = seq++;
        v.file.path = name;
        out.push_back(std::move(v));
    }
    return out;
}

bool FileReader::ForEachStoredFile(const std::function<bool(const catalog::StoredFile&)>& f) {
    const std::vector<Diskette>& disks = catalogue_.Disks();
    return store_.ForEachFile([&](const catalog::StoredFile& file) {
        // Files of records without an attached row are passed over by returning true, so the walk
        // continues.
        if (file.record >= disks.size() || !disks[file.record].details) return true;
        return f(file);
    });
}

}  // namespace web
