/*
 * Answers the window's questions about diskettes from the details store and never writes to it.
 * Each public function opens its own StoreReader, whose single read transaction gives all of its
 * queries one state of the store. The searches over the whole store also load the diskette records
 * and keep only rows whose box and number still equal their record's. ImageFiles opens a
 * diskette's image again and keeps it only while its SHA-1 still matches, and ExtractedName turns
 * a listed path into a host-safe relative name.
 */
#include "catalog/filelist.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <variant>

#include "catalog/catalog.h"
#include "catalog/scan.h"
#include "catalog/store.h"
#include "media/tree.h"
#include "platform/fileio.h"
#include "platform/system.h"

namespace catalog {

namespace {

std::string Text(sqlite3_stmt* st, int col) {
    // A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so the text
    // is not cut short at an embedded NUL.
    const unsigned char* t = sqlite3_column_text(st, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col)) : std::string();
}

struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr); }
    ~Statement() { sqlite3_finalize(st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

struct DisketteRow {
    uint32_t record = 0;
    std::string box, number;   // UTF-8
    std::string source, sourceKind, sha1;
    std::optional<uint32_t> serial;
};

// The one place that reads the store's tables: opened read-only in one read
// transaction, so every question sees one state of it. The files' long path
// is read where the store has the column (a store written before it had
// none: every long path is then unknown).
class StoreReader {
public:
    explicit StoreReader(const std::string& dataDir) {
        const std::string file = Catalog(dataDir).DbPath();
        std::error_code ec;
        // A missing store leaves the reader closed, and every query then returns nothing.
        if (!std::filesystem::exists(file, ec)) return;
        // BEGIN keeps a read transaction open until Close, so Diskettes and Files, called one
        // after another, see the same rows even while a writer commits.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
            Close();
            return;
        }
        // A writer holding the lock is waited for up to 2000 ms before a query gives up as busy.
        sqlite3_busy_timeout(db_, 2000);
        // WHERE 0 returns no rows; only the prepare matters, because it fails when the column does
        // not exist.
        Statement probe(db_, "SELECT long_path FROM files WHERE 0");
        longPaths_ = probe.st != nullptr;
    }
    ~StoreReader() { Close(); }
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
    bool Open() const { return db_ != nullptr; }

    // Diskette rows, all or the one of a record (rows entered ahead of a save left out).
    std::vector<DisketteRow> Diskettes(std::optional<uint32_t> record = std::nullopt) {
        std::vector<DisketteRow> out;
        if (!db_) return out;
        // NotEnteredAheadSql is the same condition ImageIndex uses; the record parameter is added,
        // and bound as ?1, only when one record is asked for.
        Statement q(db_, std::string("SELECT record, box, number, source, source_kind, sha1, serial FROM diskettes "
                                     "WHERE ") + NotEnteredAheadSql +
                             (record ? " AND record = ?" : "") + " ORDER BY record");
        if (!q.st) return out;
        if (record) sqlite3_bind_int64(q.st, 1, *record);
        while (sqlite3_step(q.st) == SQLITE_ROW) {
            DisketteRow d;
            d.record = static_cast<uint32_t>(sqlite3_column_int64(q.st, 0));
            d.box = Text(q.st, 1);
            d.number = Text(q.st, 2);
            d.source = Text(q.st, 3);
            d.sourceKind = Text(q.st, 4);
            d.sha1 = Text(q.st, 5);
            if (sqlite3_column_type(q.st, 6) != SQLITE_NULL)
                d.serial = static_cast<uint32_t>(sqlite3_column_int64(q.st, 6));
            out.push_back(std::move(d));
        }
        return out;
    }

    // File rows in record and entry order, of one record or of all.
    void Files(std::optional<uint32_t> record, const std::function<bool(uint32_t, ListedFile&&)>& f) {
        if (!db_) return;
        // Without the long_path column a NULL is selected in its place, and Text turns that into
        // an empty long path.
        std::string sql = std::string("SELECT record, path, size, modified, attr, crc32, ") +
                          (longPaths_ ? "long_path" : "NULL") + " FROM files" +
                          (record ? " WHERE record = ?" : "") + " ORDER BY record, seq";
        Statement q(db_, sql);
        if (!q.st) return;
        if (record) sqlite3_bind_int64(q.st, 1, *record);
        while (sqlite3_step(q.st) == SQLITE_ROW) {
            ListedFile file;
            file.path = Text(q.st, 1);
            file.size = static_cast<uint64_t>(sqlite3_column_int64(q.st, 2));
            // Stores of the first schema keep the date as text, later ones packed (PackedStamp).
            if (sqlite3_column_type(q.st, 3) == SQLITE_TEXT) file.modified = Text(q.st, 3);
            if (sqlite3_column_type(q.st, 3) == SQLITE_INTEGER)
                file.modified = DosStamp(static_cast<uint32_t>(sqlite3_column_int64(q.st, 3)));
            file.attr = static_cast<uint32_t>(sqlite3_column_int64(q.st, 4));
            if (sqlite3_column_type(q.st, 5) != SQLITE_NULL)
                file.crc32 = static_cast<uint32_t>(sqlite3_column_int64(q.st, 5));
            file.longPath = Text(q.st, 6);
            // A long path equal to the DOS path is dropped, so Shown falls back to path and
            // ForEachDeepHit sees no separate long name.
            if (file.longPath == file.path) file.longPath.clear();
            if (!f(static_cast<uint32_t>(sqlite3_column_int64(q.st, 0)), std::move(file))) break;
        }
    }

private:
    void Close() {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    sqlite3* db_ = nullptr;
    bool longPaths_ = false;
};

// Whether the store's row still belongs to the record (its box and number
// equal the record's).
bool Belongs(const DisketteRow& row, std::string_view box, std::string_view number) {
    // The store keeps box and number in UTF-8 and the record keeps them in code page 437, so the
    // record's side is converted before comparing.
    return row.box == Cp437ToUtf8(box) && row.number == Cp437ToUtf8(number);
}

// The diskette records, for the rows' check (empty when ARCHDSK.DAT cannot be read).
std::vector<DiskRecord> Records(const std::string& dataDir) {
    std::vector<DiskRecord> out;
    // The record number passed in is ignored: records are pushed in the order ForEachDisk gives
    // them, and RowOfRecord uses a row's record number as its position in this vector.
    Catalog(dataDir).ForEachDisk([&](uint32_t, const DiskRecord& d) {
        out.push_back(d);
        return true;
    });
    return out;
}

bool RowOfRecord(const DisketteRow& row, const std::vector<DiskRecord>& records) {
    // A row whose record lies beyond the records read, say record 500 of 400, belongs to none.
    return row.record < records.size() &&
           Belongs(row, records[row.record].Box.View(), records[row.record].NumberInBox.View());
}

std::string_view LastPart(std::string_view path) {
    // "GAMES\SUB\DEEP.TXT" gives "DEEP.TXT"; a path with no backslash is returned whole.
    size_t at = path.rfind('\\');
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool Matches(DeepCriterion criterion, std::string_view name, const std::string& text) {
    // Only the name is upcased here, and callers pass text already upcased. Extension needs
    // ExtensionOf to equal text exactly, while Name finds text anywhere in the name.
    const std::string upper = UpcaseLetters(name);
    if (criterion == DeepCriterion::Extension) return ExtensionOf(upper) == text;
    return upper.find(text) != std::string::npos;
}

}  // namespace

DisketteFiles FilesOfDiskette(const std::string& dataDir, uint32_t record, std::string_view box,
                              std::string_view number) {
    DisketteFiles out;
    StoreReader store(dataDir);
    std::vector<DisketteRow> rows = store.Diskettes(record);
    // With no row, or a row that now carries another box and number, known stays false and the
    // lists stay empty.
    if (rows.empty() || !Belongs(rows.front(), box, number)) return out;
    out.known = true;
    out.source = rows.front().source;
    out.sourceKind = rows.front().sourceKind;
    out.sha1 = rows.front().sha1;
    store.Files(record, [&](uint32_t, ListedFile&& f) {
        out.files.push_back(std::move(f));
        return true;
    });
    return out;
}

std::optional<Place> CataloguedImage(const std::string& dataDir, const std::string& sha1) {
    // An empty SHA-1 is answered with none before the store is opened.
    if (sha1.empty()) return std::nullopt;
    StoreReader store(dataDir);
    if (!store.Open()) return std::nullopt;
    std::vector<DiskRecord> records = Records(dataDir);
    // Rows come in record order, so the lowest matching record is the one returned.
    for (const DisketteRow& row : store.Diskettes())
        if (row.sha1 == sha1 && RowOfRecord(row, records))
            return Place{records[row.record].Box.Str(), records[row.record].NumberInBox.Str()};
    return std::nullopt;
}

std::optional<Place> CataloguedTree(const std::string& dataDir, const TreeKey& key) {
    StoreReader store(dataDir);
    if (!store.Open()) return std::nullopt;
    std::vector<DiskRecord> records = Records(dataDir);
    for (const DisketteRow& row : store.Diskettes()) {
        // The optional serials match only on the same value, or when both are none.
        if (!RowOfRecord(row, records) || row.serial != key.serial) continue;
        const DiskRecord& d = records[row.record];
        if (d.Label.View() != key.label) continue;
        std::vector<std::pair<std::string, uint64_t>> entries;
        store.Files(row.record, [&](uint32_t, ListedFile&& f) {
            entries.emplace_back(std::move(f.path), f.size);
            return true;
        });
        // Entries are compared in stored order, so the same paths listed in another order do not
        // match.
        if (entries == key.entries) return Place{d.Box.Str(), d.NumberInBox.Str()};
    }
    return std::nullopt;
}

void ForEachDeepHit(const std::string& dataDir, DeepCriterion criterion, std::string_view text,
                    const std::function<bool(uint32_t record, const ListedFile& file)>& f) {
    StoreReader store(dataDir);
    if (!store.Open()) return;
    std::vector<DiskRecord> records = Records(dataDir);
    // belongs marks, by record number, each row that passes RowOfRecord, so the single walk over
    // all files below skips the rest with one index lookup.
    std::vector<bool> belongs(records.size());
    for (const DisketteRow& row : store.Diskettes())
        if (RowOfRecord(row, records)) belongs[row.record] = true;
    const std::string wanted = UpcaseLetters(text);
    store.Files(std::nullopt, [&](uint32_t record, ListedFile&& file) {
        if (record >= belongs.size() || !belongs[record] || file.Directory()) return true;
        // The content records hold the root's files and those of the folders
        // in the root: a DOS path of at most one backslash.
        const bool deep = std::count(file.path.begin(), file.path.end(), '\\') >= 2;
        const bool byShort = Matches(criterion, Utf8ToCp437(LastPart(file.path)), wanted);
        // The text is the screen's (code page 437): the long name is compared in it too.
        const bool byLong =
            !file.longPath.empty() && Matches(criterion, Utf8ToCp437(LastPart(file.longPath)), wanted);
        // A deep file is reported on either name. A shallow one is reported only when its long
        // name matches and its short name does not: "READ.ME" with the long name "Read me first"
        // is a hit for the text "FIRST". Returning f's result lets it stop the walk.
        if ((deep && (byShort || byLong)) || (!byShort && byLong)) return f(record, file);
        return true;
    });
}

}  // namespace catalog

namespace catalog {

struct ImageFiles::Opened {
    media::OpenedDiskette diskette;
};

ImageFiles::ImageFiles() = default;
ImageFiles::~ImageFiles() = default;

ImageState ImageFiles::Open(const DisketteFiles& d) {
    // Any previously opened image is dropped first, so a failed Open leaves nothing to read from.
    opened_.reset();
    if (!d.known || d.source.empty() || d.sourceKind == "device") return ImageState::NoImage;
    auto opened = std::make_unique<Opened>();
    // When Open returns true the image is not used. The result is Gone for a folder or when the
    // host file (the part before '#', an archive's own path) no longer exists, and Changed
    // otherwise.
    if (opened->diskette.Open(d.source)) {
        return d.sourceKind == "folder" || !platform::FileExists(d.source.substr(0, d.source.find('#')))
                   ? ImageState::Gone
                   : ImageState::Changed;
    }
    // A folder is taken as it is now; an image or archive entry is Ready only when its tree's
    // SHA-1 equals the one the details keep.
    if (d.sourceKind != "folder") {
        auto tree = opened->diskette.Tree(false);
        const auto* t = std::get_if<media::DisketteTree>(&tree);
        if (!t || t->sha1 != d.sha1) return ImageState::Changed;
    }
    opened_ = std::move(opened);
    return ImageState::Ready;
}

bool ImageFiles::Read(const std::string& path, std::vector<uint8_t>& bytes) const {
    if (!opened_) return false;
    // The image names its files in code page 437, so the UTF-8 path is converted first; bytes is
    // overwritten only on success.
    auto file = opened_->diskette.File(Utf8ToCp437(path));
    auto* b = std::get_if<std::vector<uint8_t>>(&file);
    if (!b) return false;
    bytes = std::move(*b);
    return true;
}

namespace {

// One part of a path as a host file name: no '/', no control character, not "." or "..".
std::string SafePart(std::string part) {
    for (char& c : part)
        if (c == '/' || (static_cast<unsigned char>(c) < 0x20)) c = '_';
    // "" becomes "_", "." becomes "_." and ".." becomes "_..", so no part names the directory
    // itself or climbs out of it.
    if (part.empty() || part == "." || part == "..") part = "_" + part;
    return part;
}

}  // namespace

std::string ExtractedName(const ListedFile& file, const ListedFile* folder) {
    std::string shown = file.Shown();
    size_t skip = 0;
    // The file's shown path is taken to begin with the folder's. For folder "GAMES\SUB" and file
    // "GAMES\SUB\DEEP.TXT", skip is 6 and the result is "SUB/DEEP.TXT"; a folder in the root skips
    // nothing.
    if (folder) {
        // Keep the folder's own name: drop what lies before it.
        const std::string& f = folder->Shown();
        size_t parentEnd = f.rfind('\\');
        skip = parentEnd == std::string::npos ? 0 : parentEnd + 1;
    }
    std::string out;
    size_t at = skip;
    // Using <= means a path ending in a backslash, or an empty one, still yields a last empty
    // part, which SafePart turns into "_".
    while (at <= shown.size()) {
        size_t end = shown.find('\\', at);
        if (end == std::string::npos) end = shown.size();
        if (!out.empty()) out += '/';
        out += SafePart(shown.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace catalog
