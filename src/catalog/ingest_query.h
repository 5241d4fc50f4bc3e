// What ingest asks to stay idempotent: is an image with this SHA-1
// catalogued already? The details store answers: every diskette committed
// through the core has its details there (a commit's journal carries them,
// so a kill between the record files and the store does not lose them).
#pragma once
#include <string>
#include <string_view>

#include "catalog/catalog.h"

struct sqlite3;
struct sqlite3_stmt;

namespace catalog {

class ImageIndex {
public:
    explicit ImageIndex(const Catalog& catalog);
    ~ImageIndex();
    ImageIndex(const ImageIndex&) = delete;
    ImageIndex& operator=(const ImageIndex&) = delete;

    // Whether a diskette read from an image with this SHA-1 (lower-case hex) is
    // catalogued (rows a reading entered ahead of a save do not count).
    bool Has(std::string_view sha1);

private:
    bool OpenStore();

    std::string dbPath_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
};

}  // namespace catalog
