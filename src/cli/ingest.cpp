// floppothek ingest --box BOX [options] PATH...: reads every diskette image
// (files, archives, folders searched recursively) or a diskette drive into
// the catalogue, each diskette described by the ingest rules and committed
// all or nothing.
//
// Reading and hashing run on --jobs threads, one source file each (an
// archive is unpacked by the thread that reads it, in one pass); the results
// come back in input order and only this thread touches the catalogue, so
// numbering and commit order never depend on timing. An image whose SHA-1
// the details store already knows is skipped, which makes a rerun (after a
// kill, or on a grown folder) add only what is missing; an image file whose
// path, size and modification time are those stored is not even read. The commit asks both again under the
// writer lock (another program may have catalogued the same images or added
// diskettes to the box meanwhile): each image goes in once, and the numbers
// are the box's proposal as the catalogue stands at the commit.
#include "cli/ingest.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalog/catalog.h"
#include "catalog/dat.h"
#include "catalog/defaults.h"
#include "catalog/ingest_query.h"
#include "catalog/ingest_rules.h"
#include "cli/cli.h"
#include "cli/common.h"
#include "cli/identify.h"
#include "cli/ordered_pool.h"
#include "cli/sources.h"
#include "intake/form.h"
#include "intake/intake.h"
#include "intake/scan.h"
#include "media/filehash.h"
#include "media/formats.h"
#include "media/tree.h"
#include "media/wholedisk.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr int ExitSomeSkipped = 3;
constexpr int ExitDatUnreadable = 4;
constexpr int ExitCatalogueError = 5;

struct Options {
    std::string dataDir = ".";
    std::string box;
    std::string category{catalog::DefaultCategory};
    std::string status{catalog::DefaultStatus};
    std::vector<std::string> dats;
    unsigned jobs = 1;
    bool dryRun = false;
    bool repeat = false;
    bool checksums = false;
    bool verbose = false;
    bool rehash = false;
    std::string saveImages;
    std::vector<std::string> paths;
};

// What a worker thread makes of one source.
struct Prepared {
    std::optional<media::DisketteTree> tree;
    std::string error;                  // why it could not be read
    std::optional<uint32_t> imageCrc;   // only when a DAT might match by CRC32
    std::string remark1, remark2;       // from a description file on the diskette (code page 437)
    bool described = false;
    std::optional<std::string> format;  // the intake's format text, when known from the reading (not a folder)
};

// One diskette on its way to the catalogue.
struct Item {
    DisketteSource source;
    Prepared read;
    catalog::DiskIdentity id;
    std::string unchangedAs;              // not read: an unchanged image, catalogued as this box/number (UTF-8)
    std::vector<std::string> sameImage;   // files of its folder holding the same image, passed over for it
    bool fromDrive = false;               // read from a diskette drive: named after its volume label
    bool other = false;                   // a file of a folder that is no diskette (only reported)
};

// What a worker thread makes of one source file: its diskettes (an
// archive's in the order it stores them), or why the file as a whole could
// not be read.
struct FileRead {
    std::vector<Item> images;
    std::string error;
};

// ---- reading (worker threads) ---------------------------------------------------------

void ReadDescription(const media::OpenedDiskette& disk, const media::DisketteTree& tree, Prepared& out) {
    for (std::string_view name : catalog::DescriptionFiles) {
        for (const media::TreeEntry& e : tree.entries) {
            if ((e.attr & faDirectory) != 0 || e.path != name) continue;
            auto bytes = disk.File(e.path);
            auto* data = std::get_if<std::vector<uint8_t>>(&bytes);
            if (data == nullptr) break;
            auto remarks = catalog::RemarksFromDescription(
                name, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
            if (remarks.first.empty()) break;
            out.remark1 = remarks.first;
            out.remark2 = remarks.second;
            out.described = true;
            return;
        }
    }
}

// The CRC32 of an image's bytes as stored (for a DAT match without SHA-1).
std::optional<uint32_t> ImageCrc(const std::string& source) {
    auto sums = HashSource(source);
    if (auto* s = std::get_if<media::FileHashes>(&sums)) return s->crc32;
    return std::nullopt;
}

// The reason in a reading error, without the path the message may start with
// (the report names the source as the user gave it).
std::string Reason(const media::TreeError& e, const std::string& path) {
    if (e.message.empty()) return "error " + std::to_string(e.dosError);
    if (e.message.compare(0, path.size() + 2, path + ": ") == 0) return e.message.substr(path.size() + 2);
    return e.message;
}

// Everything the catalogue takes from one diskette, from one opening of it.
Prepared PrepareOpened(const media::OpenedDiskette& disk, const std::string& path, const catalog::DatIndex& dat,
                       bool checksums) {
    Prepared out;
    auto tree = disk.Tree(checksums);
    if (auto* error = std::get_if<media::TreeError>(&tree)) {
        out.error = Reason(*error, path);
        return out;
    }
    out.tree = std::move(std::get<media::DisketteTree>(tree));
    const media::DisketteTree& t = *out.tree;
    if (!dat.Empty() && !t.sha1.empty() && !dat.Match(t.sha1, std::nullopt, t.imageSize) &&
        dat.NeedsCrc(t.imageSize)) {
        out.imageCrc = disk.StoredCrc32();
        if (!out.imageCrc) out.imageCrc = ImageCrc(path);
    }
    ReadDescription(disk, t, out);
    if (t.kind != media::SourceKind::Folder) {
        std::optional<int64_t> size = disk.VolumeBytes();
        out.format = size ? std::string(FormatOfDrive(*size, 'A')) : std::string("????");
    }
    return out;
}

Prepared Prepare(const std::string& path, const catalog::DatIndex& dat, bool checksums) {
    media::OpenedDiskette disk;
    if (auto error = disk.Open(path)) {
        Prepared out;
        out.error = Reason(*error, path);
        return out;
    }
    return PrepareOpened(disk, path, dat, checksums);
}

// An image of an archive, its bytes unpacked in the archive's one pass.
Prepared PrepareArchiveImage(const DisketteSource& source, std::vector<uint8_t> bytes, const catalog::DatIndex& dat) {
    media::OpenedDiskette disk;
    if (auto error = disk.OpenArchiveEntry(source.archivePath, source.entry, std::move(bytes))) {
        Prepared out;
        out.error = Reason(*error, source.path);
        return out;
    }
    return PrepareOpened(disk, source.path, dat, true);
}

std::string BoxAndNumber(std::string_view box, std::string_view number) {
    return Cp437ToUtf8(box) + "/" + Cp437ToUtf8(number);
}

// Reads one source file on a worker thread. An image file (or archive) whose
// path, size and modification time are those the store keeps from its
// reading is not read again (known: null reads every file). An archive is
// unpacked in one pass on this thread, each image read as it comes out.
FileRead ReadSourceFile(const DisketteSource& s, const catalog::DatIndex& dat, const catalog::KnownSources* known,
                        bool checksums) {
    FileRead out;
    if (s.other) return out;
    if (!s.error.empty()) {
        out.error = s.error;
        return out;
    }
    uint64_t size = 0;
    int64_t mtime = 0;
    const bool file = !s.device && RegularFileStat(s.path, size, mtime);
    if (s.archive) {
        if (known != nullptr && file) {
            for (const catalog::KnownSources::Row* row : known->UnchangedArchive(s.path, mtime)) {
                Item item;
                item.source = s;
                item.source.shown = s.shown + row->source.substr(s.path.size());
                item.unchangedAs = BoxAndNumber(row->box, row->number);
                out.images.push_back(std::move(item));
            }
            if (!out.images.empty()) return out;
        }
        auto error = ForEachArchiveImage(s, [&](DisketteSource image, std::vector<uint8_t>* bytes) {
            Item item;
            item.source = std::move(image);
            // A KryoFlux stream set in the archive (no bytes here) is read by its own path.
            item.read = bytes != nullptr ? PrepareArchiveImage(item.source, std::move(*bytes), dat)
                                         : Prepare(item.source.path, dat, true);
            // The archive's modification time: what a rerun compares for its images.
            if (item.read.tree) item.read.tree->imageMtime = mtime;
            out.images.push_back(std::move(item));
        });
        if (error) {
            out.images.clear();
            out.error = Reason(*error, s.path);
            return out;
        }
        std::vector<DisketteSource*> images;
        for (Item& item : out.images) images.push_back(&item.source);
        NameArchiveImages(images, false);
        return out;
    }
    Item item;
    item.source = s;
    item.fromDrive = s.device;
    if (const catalog::KnownSources::Row* row = known != nullptr && file ? known->Unchanged(s.path, size, mtime) : nullptr)
        item.unchangedAs = BoxAndNumber(row->box, row->number);
    else
        item.read = Prepare(s.path, dat, s.device ? checksums : true);
    out.images.push_back(std::move(item));
    return out;
}

// ---- what the diskette is called -----------------------------------------------------

void Identify(Item& item, const catalog::DatIndex& dat) {
    const media::DisketteTree& t = *item.read.tree;
    if (auto match = dat.Match(t.sha1, item.read.imageCrc, t.imageSize)) {
        item.id = catalog::IdentityFromDat(*match);
        return;
    }
    const DisketteSource& s = item.source;
    if (item.fromDrive) {
        // A diskette from a drive is named after its volume label; without
        // one the program name is made when its number is known.
        std::string label = Cp437ToUtf8(t.label);
        if (label.size() > 9 && label[8] == '.') label.erase(8, 1);   // an 11-character label as a search shows it
        item.id = catalog::IdentityFromName(label, false);
        return;
    }
    item.id = catalog::IdentityFromName(s.fileName, true);
    if (s.entryCount > 1 && !item.id.namedSet) {
        // One of several images in an archive whose names say nothing of a
        // set: the archive is the set, in name order, named after the archive.
        catalog::DiskIdentity byArchive = catalog::IdentityFromName(s.archiveName, true);
        byArchive.namedSet = true;
        byArchive.diskIndex = s.entryIndex;
        byArchive.diskCount = s.entryCount;
        byArchive.setKey = "\x01" + s.archiveName;
        item.id = byArchive;
    }
}

// The format text the intake would give the diskette: the same rule on the
// size the drive reports with the image in drive A:.
std::string FormatOf(const std::string& source) {
    std::string format = "????";
    InsertDiskette('A', source);
    if (ChangeDir("A:\\") == 0) {
        int64_t size = DiskSize();
        if (size >= 0) format = std::string(FormatOfDrive(size, 'A'));
    }
    EjectDiskette('A');
    return format;
}

// ---- output ---------------------------------------------------------------------------

// Per-diskette lines, or a progress bar on a terminal; problems always on stderr.
class Reporter {
public:
    Reporter(size_t total, bool bar, bool dryRun) : total_(total), bar_(bar), dryRun_(dryRun) {}

    // running: the diskette's running number (its record number plus one), as the data form shows it.
    void Catalogued(const DiskRecord& d, uint32_t running, const std::string& shown) {
        ++catalogued_;
        ++read_;
        if (!bar_)
            Line(std::string(dryRun_ ? "would catalogue " : "catalogued ") +
                 FourDigits(static_cast<int32_t>(running)) + "  " + Cp437ToUtf8(d.Box.View()) + "/" +
                 Cp437ToUtf8(d.NumberInBox.View()) + "  " + Cp437ToUtf8(d.ProgramName.View()) + "  " +
                 Cp437ToUtf8(d.Version.View()) + "  " + Cp437ToUtf8(d.DiskOfSet.View()) + "  <- " + shown);
        Step();
    }
    // as: the diskette it was catalogued as ("1/28"); "" when not known.
    // read: whether the image was read to find that out.
    void Known(const std::string& shown, const std::string& as, bool read = true) {
        ++known_;
        if (read) ++read_;
        if (!bar_) Line("already catalogued" + (as.empty() ? std::string() : " as " + as) + "  <- " + shown);
        Step();
    }
    void Failed(const std::string& shown, const std::string& why) { Failed(shown + ": " + why); }
    // A message that names the source itself.
    void Failed(const std::string& message) {
        ++failed_;
        ++read_;
        Problem(message + " (skipped)");
        Step();
    }
    // A diskette catalogued although sectors or files of it could not be read.
    void Damaged(const std::string& shown, const std::string& what) {
        ++damaged_;
        Problem(shown + ": damaged: " + what + " (catalogued)");
    }
    // A file of a folder that is no diskette: counted, and named when asked for.
    void Other(const std::string& shown, bool verbose) {
        ++others_;
        if (verbose && !bar_) Line("not a diskette  <- " + shown);
    }
    // A message on stderr (above the bar when there is one).
    void Problem(const std::string& text) {
        ClearBar();
        std::fprintf(stderr, "floppothek ingest: %s\n", ShownText(text).c_str());
        std::fflush(stderr);
        if (bar_) Draw();
    }
    void Summary() {
        ClearBar();
        const double secs = Elapsed();
        std::printf("%s%zu catalogued, %zu already catalogued, %zu skipped (unreadable)",
                    dryRun_ ? "dry run, nothing written: " : "", catalogued_, known_, failed_);
        if (damaged_ > 0) std::printf(", %zu damaged", damaged_);
        if (others_ > 0) std::printf(", %zu other file%s passed over", others_, others_ == 1 ? "" : "s");
        std::printf(" in %.1f s", secs);
        // A rate says how fast diskettes were read: none when nothing was.
        if (secs > 0 && read_ > 0) std::printf(", %.1f diskettes/s", static_cast<double>(read_) / secs);
        std::printf("\n");
        std::fflush(stdout);
    }
    size_t Failures() const { return failed_; }
    void AddToTotal(size_t more) { total_ += more; }

private:
    size_t Count() const { return catalogued_ + known_ + failed_; }
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void Line(const std::string& text) {
        // Paths and names in the line are shown as text (no control characters).
        std::printf("%s\n", ShownText(text).c_str());
        std::fflush(stdout);
    }
    void Step() {
        if (!bar_) return;
        auto now = std::chrono::steady_clock::now();
        if (Count() < total_ && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        Draw();
    }
    // [#########-----------]  312/1000  45.2/s  0:15 left
    void Draw() {
        const size_t done = Count();
        const double secs = Elapsed();
        const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
        const int width = std::max(10, std::min(40, TerminalColumns(1) - 40));
        const int filled = total_ == 0 ? width : static_cast<int>(static_cast<double>(width) * done / total_);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        std::string left = "?";
        if (rate > 0) {
            long rest = static_cast<long>(static_cast<double>(total_ - std::min(done, total_)) / rate + 0.5);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%ld:%02ld", rest / 60, rest % 60);
            left = buf;
        }
        std::printf("\r[%s] %zu/%zu  %.1f/s  %s left\x1b[K", bar.c_str(), done, total_, rate, left.c_str());
        std::fflush(stdout);
    }
    // Takes the bar off its line (before a message on stderr or the summary).
    void ClearBar() {
        if (!bar_) return;
        std::fputs("\r\x1b[K", stdout);
        std::fflush(stdout);
    }

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    size_t total_;
    bool bar_;
    bool dryRun_;
    size_t catalogued_ = 0, known_ = 0, failed_ = 0, damaged_ = 0, others_ = 0;
    size_t read_ = 0;   // the diskettes that were read (not those known unchanged)
};

// ---- the catalogue side (this thread only) -----------------------------------------------

// A number as the proposal gives it: digits only, anything else 0.
int WholeNumber(const std::string& text) {
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > 100000) return 0;
        v = v * 10 + (c - '0');
    }
    return static_cast<int>(v);
}

// Diskettes go to the catalogue in batches: one journal and one round of
// syncs (about eight, 10-30 ms each on a busy disk) for a whole batch, so a
// run is not bound by the disk's sync latency. A batch goes out when it
// holds BatchSize diskettes or BatchEntries directory entries (memory and
// journal size stay bounded for diskettes with thousands of files), when
// BatchWait has passed since its first diskette (a kill loses at most about
// that much work), and at the end. Each batch is all or nothing.
constexpr size_t BatchSize = 256;
constexpr size_t BatchEntries = 65536;
constexpr std::chrono::milliseconds BatchWait{1000};

class Committer {
public:
    Committer(catalog::Catalog& cat, const Options& opt, Reporter& report)
        : cat_(cat), opt_(opt), report_(report), index_(cat),
          box_(Utf8ToCp437(opt.box)), category_(Utf8ToCp437(opt.category)), status_(Utf8ToCp437(opt.status)) {}
    // Whether an image with this SHA-1 is catalogued (or waits in this run's batch).
    bool Known(const std::string& sha1) {
        return !sha1.empty() && (thisRun_.count(sha1) != 0 || index_.Has(sha1));
    }

    // As which diskette an image with this SHA-1 is catalogued ("" when this
    // run's batch holds it still); none when it is not.
    std::optional<std::string> CataloguedAs(const std::string& sha1) {
        if (sha1.empty()) return std::nullopt;
        if (auto as = runAs_.find(sha1); as != runAs_.end()) return as->second;
        if (thisRun_.count(sha1) != 0) return std::string();
        if (auto found = index_.Find(sha1)) return BoxAndNumber(found->box, found->number);
        return std::nullopt;
    }

    // The number the next diskette of the box gets: the intake's proposal,
    // asked again whenever the catalogue grew behind this run's back (a batch
    // waiting to go out counts on from its own numbers).
    std::string NextNumber() {
        if (!proposed_ || staged_.empty()) {
            uint32_t count = 0;
            cat_.DiskCount(count);
            if (!proposed_ || count != expectedCount_) {
                next_ = WholeNumber(cat_.ProposeNumber(box_));
                expectedCount_ = count;
                proposed_ = true;
            }
        }
        return std::to_string(next_);
    }

    DiskRecord Record(const Item& item, const std::string& number) const {
        const media::DisketteTree& t = *item.read.tree;
        DiskRecord d;
        d.Box = box_;
        d.NumberInBox = number;
        d.ProgramName = Utf8ToCp437(item.id.program);
        if (item.id.program.empty()) {
            // A drive's diskette without a label: DISK and the running number it is expected to get.
            uint32_t count = 0;
            cat_.DiskCount(count);
            d.ProgramName = "DISK " + FourDigits(static_cast<int32_t>(count + planned_ + staged_.size() + 1));
        }
        d.Version = item.id.version.empty() ? std::string(catalog::DefaultVersion) : Utf8ToCp437(item.id.version);
        d.DiskOfSet = std::to_string(item.id.diskIndex) + "/" + std::to_string(item.id.diskCount);
        d.Reserved = "";
        if (!t.medium.empty()) {
            // Another machine's file system says its medium itself ("880", "170"),
            // padded to the field's four characters as the PC sizes are ("720 ").
            std::string medium = Utf8ToCp437(t.medium).substr(0, 4);
            d.Format = medium + std::string(4 - medium.size(), ' ');
        } else {
            d.Format = item.read.format ? *item.read.format : FormatOf(t.source);
        }
        if (item.read.described) {
            d.Remark1 = item.read.remark1;
            d.Remark2 = item.read.remark2;
        } else {
            d.Remark1 = Utf8ToCp437(item.id.remark1);
            d.Remark2 = Utf8ToCp437(item.id.remark2);
        }
        d.Category = category_;
        d.Status = status_;
        d.Label = t.label.empty() ? std::string(catalog::NoLabel) : t.label;
        return d;
    }

    // An image not read again: unchanged since it was catalogued as `as`.
    void TakeUnchanged(const std::string& shown, const std::string& as) {
        if (staged_.empty()) report_.Known(shown, as, false);
        else lines_.push_back({shown, std::string(), as, Line::Unchanged});
    }
    // A file that is no diskette, said in its place.
    void TakeOther(const std::string& shown) {
        if (staged_.empty()) report_.Other(shown, opt_.verbose);
        else lines_.push_back({shown, std::string(), std::string(), Line::Other});
    }

    // Takes one diskette into the batch (or, in a dry run, says what it would be).
    void Take(Item& item) {
        const std::string& shown = item.source.shown;
        const media::DisketteTree& t = *item.read.tree;
        std::optional<catalog::CataloguedImage> catalogued;
        if (!t.sha1.empty() && thisRun_.count(t.sha1) == 0) catalogued = index_.Find(t.sha1);
        if (catalogued || (!t.sha1.empty() && thisRun_.count(t.sha1) != 0)) {
            std::string as = catalogued ? BoxAndNumber(catalogued->box, catalogued->number) : std::string();
            if (catalogued && Moved(*catalogued, t)) as += " (moved here: its new path is stored)";
            // Said in input order: after the diskettes of the batch before it.
            Known(shown, t.sha1, as);
            for (const std::string& same : item.sameImage) Known(same, t.sha1, as);
            return;
        }
        catalog::StagedDiskette staged;
        staged.disk = Record(item, NextNumber());
        staged.numberIsProposal = true;
        staged.unlessCatalogued = true;
        ++next_;
        if (!t.sha1.empty()) thisRun_.insert(t.sha1);
        if (std::string what = DamageOf(t); !what.empty()) report_.Damaged(shown, what);
        if (opt_.dryRun) {
            // A dry run leaves the catalogue as it is: it counts what it would have added.
            report_.Catalogued(staged.disk, expectedCount_ + planned_ + 1, shown);
            ++planned_;
            const std::string as = BoxAndNumber(staged.disk.Box.View(), staged.disk.NumberInBox.View());
            if (!t.sha1.empty()) runAs_[t.sha1] = as;
            for (const std::string& same : item.sameImage) report_.Known(same, as);
            return;
        }
        for (const std::string& name : ContentNames(t)) staged.names.emplace_back(name);
        staged.details = t;
        if (staged_.empty()) firstTaken_ = std::chrono::steady_clock::now();
        entries_ += t.entries.size();
        staged_.push_back(std::move(staged));
        lines_.push_back({shown, t.sha1, std::string(), Line::Staged});
        for (const std::string& same : item.sameImage) lines_.push_back({same, t.sha1, std::string(), Line::Known});
        if (staged_.size() >= BatchSize || entries_ >= BatchEntries) Flush();
    }

    // How long the batch may still wait (a long time when there is none).
    std::chrono::milliseconds Due() const {
        if (staged_.empty()) return std::chrono::hours(1);
        auto left = BatchWait - (std::chrono::steady_clock::now() - firstTaken_);
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    void FlushIfDue() {
        if (!staged_.empty() && Due().count() == 0) Flush();
    }

    // Commits the waiting batch and reports its diskettes in input order:
    // those the commit found catalogued meanwhile as already catalogued, the
    // others with the numbers they got.
    void Flush() {
        if (staged_.empty() && lines_.empty()) return;
        uint32_t first = 0;
        catalog::Error e;
        catalog::CommitOutcome outcome;
        if (!staged_.empty()) e = cat_.CommitBatch(staged_, &first, std::nullopt, &outcome);
        std::vector<bool> leftOut(staged_.size(), false);
        for (size_t k : outcome.alreadyCatalogued) leftOut[k] = true;
        // StoreBehind: the batch is catalogued, but the details store could
        // not take its details (they follow at a later start). Said once;
        // the run then ends with "writing failed".
        const bool behind = e.code == catalog::StoreBehind;
        if (behind || e.code == catalog::StoreUnwritable) {
            if (!storeFailed_) std::fprintf(stderr, "floppothek ingest: %s\n", e.message.c_str());
            storeFailed_ = true;
        }
        if (behind) e = {};
        size_t i = 0;
        uint32_t placed = 0;
        for (const Line& line : lines_) {
            if (line.kind == Line::Other) {
                report_.Other(line.shown, opt_.verbose);
                continue;
            }
            if (line.kind != Line::Staged) {
                // The same image as a diskette of this run: said as that one's number.
                auto as = runAs_.find(line.sha1);
                report_.Known(line.shown, line.as.empty() && as != runAs_.end() ? as->second : line.as,
                              line.kind == Line::Known);
                continue;
            }
            catalog::StagedDiskette& s = staged_[i];
            if (e) {
                report_.Failed(line.shown, "not catalogued: " + e.message);
                thisRun_.erase(line.sha1);
            } else if (leftOut[i]) {
                report_.Known(line.shown, "");
            } else {
                if (i < outcome.numbers.size()) s.disk.NumberInBox = outcome.numbers[i];
                report_.Catalogued(s.disk, first + placed + 1, line.shown);
                if (!line.sha1.empty()) runAs_[line.sha1] = BoxAndNumber(s.disk.Box.View(), s.disk.NumberInBox.View());
                ++placed;
            }
            ++i;
        }
        // The next batch is numbered from the catalogue as it is then.
        if (!staged_.empty()) proposed_ = false;
        staged_.clear();
        lines_.clear();
        entries_ = 0;
    }
    // Whether the details store refused a batch or its details.
    bool StoreFailed() const { return storeFailed_; }

    // Stores the new paths of the catalogued images found moved (once, at the end).
    void StoreMoved() {
        if (moved_.empty()) return;
        if (catalog::Error e = catalog::StoreMovedImages(cat_, moved_)) {
            std::fprintf(stderr, "floppothek ingest: %s\n", e.message.c_str());
            storeFailed_ = true;
        }
        moved_.clear();
    }

private:
    // A diskette of the waiting batch, or an image found already catalogued between them.
    struct Line {
        std::string shown, sha1;
        std::string as;   // a known image: the diskette it is catalogued as, when known already
        // A diskette of the batch; an image read and found catalogued; one
        // known unchanged without reading; a file that is no diskette.
        enum Kind { Staged, Known, Unchanged, Other } kind;
    };

    void Known(const std::string& shown, const std::string& sha1, const std::string& as) {
        if (staged_.empty() && (!as.empty() || runAs_.count(sha1) != 0))
            report_.Known(shown, as.empty() ? runAs_[sha1] : as);
        else
            lines_.push_back({shown, sha1, as, Line::Known});
    }

    // Whether a catalogued image was read from a path that is gone and is
    // here now under another: its new path is stored at the end of the run,
    // so that extract finds it again.
    bool Moved(const catalog::CataloguedImage& known, const media::DisketteTree& t) {
        if (opt_.dryRun || known.source.empty() || known.source == t.source) return false;
        if (t.kind != media::SourceKind::Image && t.kind != media::SourceKind::ArchiveEntry) return false;
        std::string archive, entry;
        if (HostKindOf(known.source) != HostKind::Missing || media::SplitArchivePath(known.source, archive, entry))
            return false;
        for (const catalog::MovedImage& m : moved_)
            if (m.sha1 == t.sha1) return false;   // found twice: the first place counts
        moved_.push_back({t.sha1, known.source, t.source, t.imageMtime});
        return true;
    }

    catalog::Catalog& cat_;
    const Options& opt_;
    Reporter& report_;
    catalog::ImageIndex index_;
    std::unordered_set<std::string> thisRun_;
    std::unordered_map<std::string, std::string> runAs_;   // SHA-1 of an image catalogued in this run: as which diskette
    std::vector<catalog::MovedImage> moved_;
    std::string box_, category_, status_;
    bool proposed_ = false;
    uint32_t expectedCount_ = 0;   // the record count the catalogue should have now
    uint32_t planned_ = 0;         // a dry run: the diskettes it would have added
    int next_ = 1;
    std::vector<catalog::StagedDiskette> staged_;   // the waiting batch
    std::vector<Line> lines_;                        // what to report for it, in input order
    size_t entries_ = 0;                             // directory entries in the waiting batch
    bool storeFailed_ = false;
    std::chrono::steady_clock::time_point firstTaken_;
};

// Holds the diskettes read from one folder (up to HoldLimit of them) so that
// of two files there holding the same image the better named one is
// catalogued (catalog::BetterNamed); the other is reported with it as the
// same image. Duplicates further apart are found by their SHA-1 as usual.
class FolderHold {
public:
    static constexpr size_t HoldLimit = 256;

    // Takes the next diskette in input order; returns what may go on now.
    std::vector<Item> Add(Item item) {
        std::vector<Item> out;
        if (item.source.folder != folder_) {
            out = Release();
            folder_ = item.source.folder;
        }
        if (folder_.empty()) {
            out.push_back(std::move(item));
            return out;
        }
        const std::string sha1 = item.read.tree ? item.read.tree->sha1 : std::string();
        if (!sha1.empty()) {
            auto found = bySha1_.find(sha1);
            if (found != bySha1_.end()) {
                Item& kept = held_[found->second];
                if (catalog::BetterNamed(item.source.fileName, kept.source.fileName)) {
                    item.sameImage = std::move(kept.sameImage);
                    item.sameImage.push_back(kept.source.shown);
                    kept = std::move(item);
                } else {
                    kept.sameImage.push_back(item.source.shown);
                }
                return out;
            }
            bySha1_.emplace(sha1, held_.size());
        }
        held_.push_back(std::move(item));
        if (held_.size() >= HoldLimit) {
            std::vector<Item> more = Release();
            for (Item& m : more) out.push_back(std::move(m));
        }
        return out;
    }
    std::vector<Item> Release() {
        bySha1_.clear();
        return std::exchange(held_, {});
    }

private:
    std::string folder_;
    std::vector<Item> held_;
    std::unordered_map<std::string, size_t> bySha1_;
};

// ---- the two ways in --------------------------------------------------------------------

// Warns of sets that went into the catalogue without all their disks.
template <class Gatherer>
void ReportGaps(Gatherer& sets, Reporter& report) {
    for (const auto& gap : sets.TakeGaps()) {
        std::string name = gap.setKey;
        if (!name.empty() && name.front() == '\x01') name.erase(0, 1);   // an archive as a set: its name
        name = name.substr(0, name.find('\n'));                           // a DAT's game: its name
        std::string missing;
        for (int n : gap.missing) missing += (missing.empty() ? "" : ", ") + std::to_string(n);
        report.Problem("set \"" + name + "\": disk" + (gap.missing.size() == 1 ? " " : "s ") + missing + " of " +
                       std::to_string(gap.diskCount) + " missing; the others are catalogued without " +
                       (gap.missing.size() == 1 ? "it" : "them"));
    }
}

int IngestSources(const Options& opt, catalog::Catalog& cat, const catalog::DatIndex& dat) {
    media::FindOptions find;
    find.openArchives = false;   // each archive is unpacked by the worker that reads it
    find.classifyOthers = true;
    // What the store knows of image files read before (none with --rehash: every image is read).
    std::optional<catalog::KnownSources> known;
    if (!opt.rehash) known.emplace(cat);
    const catalog::KnownSources* unchanged = known && !known->Empty() ? &*known : nullptr;
    // Files found unchanged are not looked at, not even to tell an image from an archive.
    if (unchanged != nullptr) find.unchanged = [unchanged](const std::string& path) { return unchanged->UnchangedFile(path); };
    const std::vector<DisketteSource> sources = ExpandPaths(opt.paths, find);
    size_t files = 0;
    for (const DisketteSource& s : sources) files += s.other ? 0 : 1;
    Reporter report(files, IsTerminal(1), opt.dryRun);
    Committer committer(cat, opt, report);
    catalog::SetGatherer<Item> sets;
    FolderHold hold;

    OrderedPool<FileRead> pool(sources.size(), opt.jobs, [&](size_t i) {
        return ReadSourceFile(sources[i], dat, unchanged, opt.checksums);
    });
    // A diskette past the duplicate check: unchanged ones are said as known,
    // the others are named and go on to the sets and the catalogue.
    auto onward = [&](Item& item) {
        if (item.other) {
            committer.TakeOther(item.source.shown);
            return;
        }
        if (!item.unchangedAs.empty()) {
            committer.TakeUnchanged(item.source.shown, item.unchangedAs);
            return;
        }
        Identify(item, dat);
        const catalog::DiskIdentity id = item.id;
        for (Item& ready : sets.Add(std::move(item), id)) committer.Take(ready);
        ReportGaps(sets, report);
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        const DisketteSource& source = sources[i];
        // A batch waiting for a slow image goes out when its time is up.
        while (!pool.WaitFor(i, committer.Due())) committer.FlushIfDue();
        FileRead file = pool.Take(i);
        if (source.other) {
            // Through the hold, so that it is said in its place among the diskettes.
            Item item;
            item.source = source;
            item.other = true;
            for (Item& next : hold.Add(std::move(item))) onward(next);
            continue;
        }
        if (!file.error.empty()) {
            if (source.error.empty())
                report.Failed(source.shown, file.error);
            else
                report.Failed(file.error);   // the message names the file itself
            continue;
        }
        if (file.images.size() > 1) report.AddToTotal(file.images.size() - 1);
        for (Item& item : file.images) {
            if (item.unchangedAs.empty() && !item.read.tree) {
                report.Failed(item.source.shown, item.read.error);
                continue;
            }
            for (Item& next : hold.Add(std::move(item))) onward(next);
        }
    }
    for (Item& next : hold.Release()) onward(next);
    for (Item& ready : sets.Finish()) committer.Take(ready);
    ReportGaps(sets, report);
    committer.Flush();
    committer.StoreMoved();
    report.Summary();
    if (committer.StoreFailed()) return ExitCatalogueError;
    return report.Failures() > 0 ? ExitSomeSkipped : ExitOk;
}

// Where the image of a diskette is kept: BOX-NUMBER.img in the folder (a
// further one of the same name gets -2, -3, ...); characters a file name
// cannot carry become '_'.
fs::path ImageFile(const std::string& folder, const std::string& box, const std::string& number) {
    std::string stem = box + "-" + number;
    for (char& c : stem)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    fs::path file = fs::path(folder) / (stem + ".img");
    // A link counts as taken, whether or not it leads anywhere.
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(file, ec)); ++n)
        file = fs::path(folder) / (stem + "-" + std::to_string(n) + ".img");
    return file;
}

// A new file only: nothing there is overwritten, no link followed.
bool WriteImage(const fs::path& file, const std::vector<uint8_t>& bytes) {
    platform::HostFile out;
    return out.CreateNew(file.string()) == 0 && out.WriteAt(0, bytes.data(), bytes.size()) == 0;
}

// One diskette from the drive. With --save-images it is read whole, kept as
// an image in that folder and catalogued from the image (so it can later be
// extracted from); otherwise it is read in place.
void IngestFromDrive(const Options& opt, const DisketteSource& drive, const catalog::DatIndex& dat,
                     Committer& committer, Reporter& report) {
    Item item;
    item.source = drive;
    item.fromDrive = true;
    fs::path saved;
    // A dry run writes no image: it reads the diskette in place.
    if (opt.saveImages.empty() || opt.dryRun) {
        item.read = Prepare(drive.path, dat, opt.checksums);
    } else {
        auto whole = media::ReadWholeDiskette(drive.path);
        if (auto* error = std::get_if<media::TreeError>(&whole)) {
            report.Failed(drive.shown, Reason(*error, drive.path));
            return;
        }
        const media::WholeDiskette& disk = std::get<media::WholeDiskette>(whole);
        if (!disk.badSectors.empty())
            report.Problem(drive.shown + ": " + std::to_string(disk.badSectors.size()) +
                           " unreadable sector(s) zero-filled in the saved image: " + media::DescribeBadSectors(disk));
        const media::FileHashes sums = media::HashBytes(disk.bytes.data(), disk.bytes.size());
        if (std::optional<std::string> as = committer.CataloguedAs(sums.sha1)) {
            report.Known(drive.shown, *as);
            return;
        }
        saved = ImageFile(opt.saveImages, opt.box, committer.NextNumber());
        if (!WriteImage(saved, disk.bytes)) {
            report.Failed(drive.shown, "the image could not be written to " + saved.string());
            std::error_code ec;
            fs::remove(saved, ec);
            return;
        }
        item.read = Prepare(fs::absolute(saved).lexically_normal().string(), dat, true);
    }
    if (!item.read.tree) {
        report.Failed(drive.shown, item.read.error);
    } else {
        Identify(item, dat);
        committer.Take(item);
        committer.Flush();   // one diskette at a time from a drive: each is in before the next is asked for
    }
    // An image whose diskette was not catalogued is not kept.
    if (!saved.empty() && !committer.Known(item.read.tree ? item.read.tree->sha1 : "")) {
        std::error_code ec;
        fs::remove(saved, ec);
    }
}

int IngestDrive(const Options& opt, catalog::Catalog& cat, const catalog::DatIndex& dat) {
    DisketteSource drive;
    drive.path = fs::absolute(opt.paths.front()).lexically_normal().string();
    drive.shown = opt.paths.front();
    drive.fileName = fs::path(drive.path).filename().string();
    drive.device = true;
    Reporter report(1, false, opt.dryRun);
    Committer committer(cat, opt, report);
    for (int n = 1;; ++n) {
        IngestFromDrive(opt, drive, dat, committer, report);
        if (!opt.repeat) break;
        std::fprintf(stderr, "Put diskette %d in the drive and press Enter (q and Enter to stop): ", n + 1);
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer) || answer == "q" || answer == "Q") break;
        report.AddToTotal(1);
    }
    report.Summary();
    if (committer.StoreFailed()) return ExitCatalogueError;
    return report.Failures() > 0 ? ExitSomeSkipped : ExitOk;
}

}  // namespace

std::string DamageOf(const media::DisketteTree& tree) {
    size_t files = 0;
    for (const media::TreeEntry& e : tree.entries) files += e.damaged ? 1 : 0;
    std::string what;
    auto add = [&](size_t n, const char* one, const char* many) {
        if (n == 0) return;
        if (!what.empty()) what += ", ";
        what += std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(tree.unreadable.size(), "unreadable sector", "unreadable sectors");
    add(files, "damaged file", "damaged files");
    return what;
}

std::vector<std::string> ContentNames(const media::DisketteTree& tree) {
    std::vector<std::string> names;
    std::vector<std::string> dirs;
    auto listed = [](const media::TreeEntry& e) { return (e.attr & (faHidden | faSysFile | faVolumeId)) == 0; };
    for (const media::TreeEntry& e : tree.entries) {
        if (e.path.find('\\') != std::string::npos || !listed(e)) continue;
        names.push_back(e.path);
        if ((e.attr & faDirectory) != 0 && IsSubdirectoryCandidate(e.path)) dirs.push_back(e.path);
    }
    for (const std::string& dir : dirs) {
        names.emplace_back(".");
        names.emplace_back("..");
        const std::string prefix = dir + "\\";
        for (const media::TreeEntry& e : tree.entries) {
            if (e.path.size() <= prefix.size() || e.path.compare(0, prefix.size(), prefix) != 0) continue;
            std::string_view rest = std::string_view(e.path).substr(prefix.size());
            if (rest.find('\\') == std::string_view::npos && listed(e)) names.emplace_back(rest);
        }
    }
    return names;
}

int RunIngest(int argc, char** argv) {
    CLI::App app{
        "Reads many diskettes into the catalogue in one go: image files, archives, folders\n"
        "(searched recursively) or a diskette drive. Each diskette gets the next number in\n"
        "the box; program, version and set come from a DAT match, else from the file name\n"
        "(\"Title v1.2 (1993)(Maker)(Disk 1 of 3).img\"), remarks from FILE_ID.DIZ,\n"
        "DESCRIPT.ION or DESC.SDI on the diskette. Images already catalogued (same SHA-1)\n"
        "are skipped, so a run can be repeated.\n"
        "Exit codes: 0 everything read, 2 usage error, 3 some diskettes skipped as\n"
        "unreadable, 4 a DAT file could not be read, 5 the catalogue could not be opened\n"
        "or written (a full disk, a details store that may not be written)."};
    app.name("floppothek ingest");
    Options opt;
    opt.jobs = DefaultJobs();
    app.add_option("--box", opt.box, "the box the diskettes go into (1 to 4 characters)")->required();
    app.add_option("--category", opt.category, "kind of software (default: " + opt.category + ")");
    app.add_option("--status", opt.status, "program status (default: " + opt.status + ")");
    app.add_option("--dat", opt.dats, "a DAT file to identify images by; give it once per file")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("--jobs", opt.jobs, "images read at once (default: the cores)")->check(CLI::Range(1u, 256u));
    app.add_flag("--dry-run", opt.dryRun, "show what would be catalogued; write nothing");
    AddDataOption(app, opt.dataDir);
    app.add_flag("--repeat", opt.repeat, "drive: after each diskette ask for the next until q");
    app.add_option("--save-images", opt.saveImages, "drive: keep a raw image of each diskette in DIR")
        ->type_name("DIR");
    app.add_flag("--checksums", opt.checksums, "drive: read every file for its CRC32 (images always are)");
    app.add_flag("--rehash", opt.rehash,
                 "read every image again, also those unchanged (same path, size and time) since they were catalogued");
    app.add_flag("-v,--verbose", opt.verbose, "also name the files of folders that are no diskettes");
    app.add_option("PATH", opt.paths,
                   "image files, archives, folders, or one diskette drive; - reads the paths from standard input, "
                   "one a line")
        ->required();
    if (int rc = Parse(app, argc, argv, nullptr); rc >= 0) return rc;

    // "-": the paths come from standard input, one a line (as `find` writes them).
    std::vector<std::string> paths;
    for (const std::string& path : opt.paths) {
        if (path != "-") {
            paths.push_back(path);
            continue;
        }
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) paths.push_back(line);
        }
    }
    opt.paths = std::move(paths);
    if (opt.paths.empty()) {
        std::fprintf(stderr, "floppothek ingest: no paths on standard input\n");
        return ExitUsage;
    }

    const std::string box = Utf8ToCp437(opt.box);
    if (box.empty() || box.size() > decltype(DiskRecord::Box)::Capacity) {
        // A longer box would be cut in the record and never match itself again.
        std::fprintf(stderr, "floppothek ingest: --box takes 1 to 4 characters\n");
        return ExitUsage;
    }
    std::error_code ec;
    const bool drive = opt.repeat || !opt.saveImages.empty() ||
                       (opt.paths.size() == 1 && fs::is_block_file(opt.paths.front(), ec));
    if (drive && opt.paths.size() != 1) {
        std::fprintf(stderr, "floppothek ingest: --repeat and --save-images read one drive: give one PATH\n");
        return ExitUsage;
    }
    if (!opt.saveImages.empty() && !opt.dryRun) {
        // The folder is made when missing, as a printer's pdf:DIR is.
        fs::create_directories(opt.saveImages, ec);
        if (!fs::is_directory(opt.saveImages, ec)) {
            std::fprintf(stderr, "floppothek ingest: %s: the folder for the images cannot be made\n",
                         opt.saveImages.c_str());
            return ExitSomeSkipped;
        }
    }

    catalog::DatIndex dat;
    if (!LoadDats(opt.dats, dat, "ingest")) return ExitDatUnreadable;

    catalog::Catalog cat(fs::absolute(opt.dataDir, ec).string());
    if (!opt.dryRun) {
        if (catalog::Error e = cat.Recover()) {
            std::fprintf(stderr, "floppothek ingest: %s\n", e.message.c_str());
            return ExitCatalogueError;
        }
        std::string notice = cat.StoreNotice();
        if (!notice.empty()) std::fprintf(stderr, "floppothek ingest: %s\n", notice.c_str());
    }
    return drive ? IngestDrive(opt, cat, dat) : IngestSources(opt, cat, dat);
}

}  // namespace cli
