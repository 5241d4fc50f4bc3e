// The catalogue as the web pages and the report read it: the diskette
// records with the details store's row of each diskette (where it still
// belongs to the record), taken while the catalogue holds still, so that
// records and details are one state of it. Files are read on demand through
// a FileReader (a million of them are never all kept in memory). Once open,
// a Catalogue is not changed: the server shares one among its threads.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/query.h"
#include "catalog/records.h"
#include "web/extradetails.h"

namespace web {

struct Diskette {
    uint32_t record = 0;
    DiskRecord disk;
    std::optional<catalog::StoredDiskette> details;   // when the store knows this diskette
    DisketteExtra extra;
};

// A file of a diskette as a page shows it: from the details store, or only
// the bare name inh.dat keeps (stored == false: size, date and CRC unknown).
struct FileView {
    catalog::StoredFile file;     // path is UTF-8
    bool stored = false;
    FileExtra extra;
};

class Catalogue {
public:
    // Reads dir's diskette records, the store's rows of them, and inh.dat's
    // names of the diskettes the store does not know; "" or why not.
    std::string Open(const std::string& dir);
    const std::string& Dir() const { return dir_; }
    const std::vector<Diskette>& Disks() const { return disks_; }
    // The sender's address printed on labels (DISK.CFG), code page 437.
    std::string Address() const;
    // inh.dat's names of a diskette the store does not know (UTF-8).
    const std::vector<std::string>& NamesOf(uint32_t record) const;

private:
    std::string dir_;
    std::vector<Diskette> disks_;
    std::map<uint32_t, std::vector<std::string>> names_;
    std::vector<uint32_t> owner_;   // per record: the first diskette of its box and number
};

// Reads files of a catalogue's diskettes through connections of its own
// (one reader per thread).
class FileReader {
public:
    explicit FileReader(const Catalogue& catalogue);
    // The files of one diskette, in entry order: from the store when it knows
    // the diskette, else the names inh.dat keeps for its box and number.
    std::vector<FileView> FilesOf(uint32_t record);
    // Every stored file of the diskettes the store knows, by record and entry order.
    bool ForEachStoredFile(const std::function<bool(const catalog::StoredFile&)>& f);

private:
    const Catalogue& catalogue_;
    catalog::DetailsQuery store_;
    ExtraDetails extra_;
};

// UTF-8 of a record text (code page 437).
std::string Text(std::string_view cp437);

}  // namespace web
