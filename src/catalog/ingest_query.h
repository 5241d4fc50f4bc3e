// What ingest asks to stay idempotent: is an image with this SHA-1
// catalogued already?
//
// The details store answers for every diskette whose commit reached it. A
// run killed after a diskette's records were committed but before its
// details were stored would leave a diskette the store does not know, and
// the next run would catalogue that image a second time. So before each
// commit ingest notes the image's SHA-1 with the record it is to become in a
// ledger (floppothek.ingest in the data directory); a ledger line whose
// record exists with its box and number counts as catalogued. Lines the
// store has caught up with, or whose record never came, are dropped when the
// next ingest opens the ledger. The ledger is written, not synced: it
// outlives a killed process, not a power loss.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalog/catalog.h"

struct sqlite3;
struct sqlite3_stmt;

namespace catalog {

class ImageIndex {
public:
    // readOnly: look only (a dry run); the ledger is neither pruned nor written.
    ImageIndex(const Catalog& catalog, bool readOnly);
    ~ImageIndex();
    ImageIndex(const ImageIndex&) = delete;
    ImageIndex& operator=(const ImageIndex&) = delete;

    // Whether a diskette read from an image with this SHA-1 (lower-case hex) is catalogued.
    bool Has(std::string_view sha1);
    // Notes, before its commit, that the image is to become this record.
    void Intend(std::string_view sha1, uint32_t record, std::string_view box, std::string_view number);

private:
    bool OpenStore();
    bool StoreHas(std::string_view sha1);
    void LoadLedger(const Catalog& catalog);

    std::string dbPath_, ledgerPath_;
    bool readOnly_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
    std::unordered_set<std::string> ledgerKnown_;   // catalogued, though the store may not know it
    std::FILE* ledger_ = nullptr;
};

}  // namespace catalog
