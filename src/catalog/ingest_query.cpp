#include "catalog/ingest_query.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/fileio.h"

namespace catalog {

namespace {

constexpr const char* LedgerName = "floppothek.ingest";

std::string Hex(std::string_view bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += Digits[c >> 4];
        out += Digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

bool FromHex(const std::string& hex, std::string& out) {
    out.clear();
    if (hex == "-") return true;
    if (hex.size() % 2 != 0) return false;
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

ImageIndex::ImageIndex(const Catalog& catalog, bool readOnly)
    : dbPath_(catalog.DbPath()), ledgerPath_(catalog.DataDir() + "/" + LedgerName), readOnly_(readOnly) {
    LoadLedger(catalog);
}

ImageIndex::~ImageIndex() {
    if (ledger_ != nullptr) std::fclose(ledger_);
    sqlite3_finalize(query_);
    sqlite3_close(db_);
}

// Keeps the lines whose record stands in the catalogue with the box and
// number it was to get and whose SHA-1 the store does not know.
void ImageIndex::LoadLedger(const Catalog& catalog) {
    std::ifstream in(ledgerPath_);
    if (!in) return;
    std::vector<std::string> keep;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sha1, boxHex, numberHex, box, number;
        uint32_t record = 0;
        if (!(fields >> sha1 >> record >> boxHex >> numberHex) || sha1.size() != 40 || !FromHex(boxHex, box) ||
            !FromHex(numberHex, number))
            continue;
        DiskRecord d;
        if (catalog.ReadDisk(record, d) || d.Box.View() != box || d.NumberInBox.View() != number) continue;
        if (StoreHas(sha1)) continue;
        ledgerKnown_.insert(sha1);
        keep.push_back(line);
    }
    in.close();
    if (readOnly_) return;
    if (keep.empty()) {
        platform::RemoveFile(ledgerPath_);
        return;
    }
    const std::string fresh = ledgerPath_ + ".new";
    std::ofstream out(fresh, std::ios::trunc);
    for (const std::string& l : keep) out << l << '\n';
    out.close();
    if (out) platform::RenameFile(fresh, ledgerPath_);
}

bool ImageIndex::OpenStore() {
    if (query_ != nullptr) return true;
    // The store appears with the first commit: until then there is nothing to know.
    if (!platform::FileExists(dbPath_)) return false;
    if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db_, 2000) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT 1 FROM diskettes WHERE sha1 = ?1 LIMIT 1", -1, &query_, nullptr) !=
            SQLITE_OK) {
        sqlite3_finalize(query_);
        sqlite3_close(db_);
        query_ = nullptr;
        db_ = nullptr;
        return false;
    }
    return true;
}

bool ImageIndex::StoreHas(std::string_view sha1) {
    if (!OpenStore()) return false;
    sqlite3_reset(query_);
    sqlite3_bind_text(query_, 1, sha1.data(), static_cast<int>(sha1.size()), SQLITE_TRANSIENT);
    return sqlite3_step(query_) == SQLITE_ROW;
}

bool ImageIndex::Has(std::string_view sha1) {
    if (sha1.empty()) return false;
    return ledgerKnown_.count(std::string(sha1)) != 0 || StoreHas(sha1);
}

void ImageIndex::Intend(std::string_view sha1, uint32_t record, std::string_view box, std::string_view number) {
    if (readOnly_ || sha1.empty()) return;
    if (ledger_ == nullptr && (ledger_ = std::fopen(ledgerPath_.c_str(), "a")) == nullptr) return;
    // Flushed at once: the line must be in the file before the commit begins.
    std::fprintf(ledger_, "%s %u %s %s\n", std::string(sha1).c_str(), record, Hex(box).c_str(), Hex(number).c_str());
    std::fflush(ledger_);
}

}  // namespace catalog
