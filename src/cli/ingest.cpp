// floppothek ingest --box BOX [options] PATH...: reads every diskette image
// (files, archives, folders searched recursively) or a diskette drive into
// the catalogue, each diskette described by the ingest rules and committed
// all or nothing.
//
// Reading and hashing run on --jobs threads; the results come back in input
// order and only this thread touches the catalogue, so numbering and commit
// order never depend on timing. An image whose SHA-1 the details store
// already knows is skipped, which makes a rerun (after a kill, or on a grown
// folder) add only what is missing. The commit asks both again under the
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
#include <unordered_set>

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
    const DisketteSource* source = nullptr;
    Prepared read;
    catalog::DiskIdentity id;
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
Prepared PrepareFromArchive(const DisketteSource& source, ArchiveReading& archives, size_t i,
                            const catalog::DatIndex& dat) {
    Prepared out;
    auto bytes = archives.Take(i);
    if (auto* error = std::get_if<media::TreeError>(&bytes)) {
        out.error = Reason(*error, source.path);
        return out;
    }
    media::OpenedDiskette disk;
    if (auto error = disk.OpenArchiveEntry(source.archivePath, source.entry,
                                           std::move(std::get<std::vector<uint8_t>>(bytes)))) {
        out.error = Reason(*error, source.path);
        return out;
    }
    return PrepareOpened(disk, source.path, dat, true);
}

// ---- what the diskette is called -----------------------------------------------------

void Identify(Item& item, const catalog::DatIndex& dat) {
    const media::DisketteTree& t = *item.read.tree;
    if (auto match = dat.Match(t.sha1, item.read.imageCrc, t.imageSize)) {
        item.id = catalog::IdentityFromDat(*match);
        return;
    }
    const DisketteSource& s = *item.source;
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
        if (!bar_)
            Line(std::string(dryRun_ ? "would catalogue " : "catalogued ") +
                 FourDigits(static_cast<int32_t>(running)) + "  " + Cp437ToUtf8(d.Box.View()) + "/" +
                 Cp437ToUtf8(d.NumberInBox.View()) + "  " + Cp437ToUtf8(d.ProgramName.View()) + "  " +
                 Cp437ToUtf8(d.Version.View()) + "  " + Cp437ToUtf8(d.DiskOfSet.View()) + "  <- " + shown);
        Step();
    }
    void Known(const std::string& shown) {
        ++known_;
        if (!bar_) Line("already catalogued  <- " + shown);
        Step();
    }
    void Failed(const std::string& shown, const std::string& why) { Failed(shown + ": " + why); }
    // A message that names the source itself.
    void Failed(const std::string& message) {
        ++failed_;
        Problem(message + " (skipped)");
        Step();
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
        std::printf("%s%zu catalogued, %zu already catalogued, %zu skipped (unreadable) in %.1f s",
                    dryRun_ ? "dry run, nothing written: " : "", catalogued_, known_, failed_, secs);
        if (secs > 0 && Count() > 0) std::printf(", %.1f diskettes/s", static_cast<double>(Count()) / secs);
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
    size_t catalogued_ = 0, known_ = 0, failed_ = 0;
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
        d.Version = item.id.version.empty() ? std::string(catalog::DefaultVersion) : Utf8ToCp437(item.id.version);
        d.DiskOfSet = std::to_string(item.id.diskIndex) + "/" + std::to_string(item.id.diskCount);
        d.Reserved = "";
        d.Format = item.read.format ? *item.read.format : FormatOf(t.source);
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

    // Takes one diskette into the batch (or, in a dry run, says what it would be).
    void Take(Item& item) {
        const std::string& shown = item.source->shown;
        const media::DisketteTree& t = *item.read.tree;
        if (Known(t.sha1)) {
            // Said in input order: after the diskettes of the batch before it.
            if (staged_.empty()) report_.Known(shown);
            else lines_.push_back({shown, std::string(), false});
            return;
        }
        catalog::StagedDiskette staged;
        staged.disk = Record(item, NextNumber());
        staged.numberIsProposal = true;
        staged.unlessCatalogued = true;
        ++next_;
        if (!t.sha1.empty()) thisRun_.insert(t.sha1);
        if (opt_.dryRun) {
            // A dry run leaves the catalogue as it is: it counts what it would have added.
            report_.Catalogued(staged.disk, expectedCount_ + planned_ + 1, shown);
            ++planned_;
            return;
        }
        for (const std::string& name : ContentNames(t)) staged.names.emplace_back(name);
        staged.details = t;
        if (staged_.empty()) firstTaken_ = std::chrono::steady_clock::now();
        entries_ += t.entries.size();
        staged_.push_back(std::move(staged));
        lines_.push_back({shown, t.sha1, true});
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
            if (!line.staged) {
                report_.Known(line.shown);
                continue;
            }
            catalog::StagedDiskette& s = staged_[i];
            if (e) {
                report_.Failed(line.shown, "not catalogued: " + e.message);
                thisRun_.erase(line.sha1);
            } else if (leftOut[i]) {
                report_.Known(line.shown);
            } else {
                if (i < outcome.numbers.size()) s.disk.NumberInBox = outcome.numbers[i];
                report_.Catalogued(s.disk, first + placed + 1, line.shown);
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

private:
    // A diskette of the waiting batch, or an image found already catalogued between them.
    struct Line {
        std::string shown, sha1;
        bool staged;
    };

    catalog::Catalog& cat_;
    const Options& opt_;
    Reporter& report_;
    catalog::ImageIndex index_;
    std::unordered_set<std::string> thisRun_;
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

// ---- the two ways in --------------------------------------------------------------------

int IngestSources(const Options& opt, catalog::Catalog& cat, const catalog::DatIndex& dat) {
    const std::vector<DisketteSource> sources = ExpandPaths(opt.paths);
    Reporter report(sources.size(), IsTerminal(1), opt.dryRun);
    Committer committer(cat, opt, report);
    catalog::SetGatherer<Item> sets;

    ArchiveReading archives(sources);

    OrderedPool<Prepared> pool(sources.size(), opt.jobs, [&](size_t i) {
        if (!sources[i].error.empty()) {
            Prepared failed;
            failed.error = sources[i].error;
            return failed;
        }
        if (archives.Has(i)) return PrepareFromArchive(sources[i], archives, i, dat);
        return Prepare(sources[i].path, dat, sources[i].device ? opt.checksums : true);
    });
    for (size_t i = 0; i < sources.size(); ++i) {
        Item item;
        item.source = &sources[i];
        // A batch waiting for a slow image goes out when its time is up.
        while (!pool.WaitFor(i, committer.Due())) committer.FlushIfDue();
        item.read = pool.Take(i);
        if (!item.read.tree) {
            if (item.source->error.empty())
                report.Failed(item.source->shown, item.read.error);
            else
                report.Failed(item.read.error);
            continue;
        }
        Identify(item, dat);
        const catalog::DiskIdentity id = item.id;
        for (Item& ready : sets.Add(std::move(item), id)) committer.Take(ready);
    }
    for (Item& ready : sets.Finish()) committer.Take(ready);
    committer.Flush();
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
    item.source = &drive;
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
        if (committer.Known(sums.sha1)) {
            report.Known(drive.shown);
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
    app.add_option("--data", opt.dataDir, "the data directory (default: the current directory)");
    app.add_flag("--repeat", opt.repeat, "drive: after each diskette ask for the next until q");
    app.add_option("--save-images", opt.saveImages, "drive: keep a raw image of each diskette in DIR")
        ->type_name("DIR");
    app.add_flag("--checksums", opt.checksums, "drive: read every file for its CRC32 (images always are)");
    app.add_option("PATH", opt.paths, "image files, archives, folders, or one diskette drive")->required();
    if (int rc = Parse(app, argc, argv, nullptr); rc >= 0) return rc;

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
    if (!opt.saveImages.empty() && !fs::is_directory(opt.saveImages, ec)) {
        std::fprintf(stderr, "floppothek ingest: %s: no such folder\n", opt.saveImages.c_str());
        return ExitUsage;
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
