/*
 * Gives every command the same command-line plumbing and the same view of the catalogue. Parse
 * sets the language from the environment and lets --lang override it while parsing. Fail and
 * CoreFailure turn each problem into one stderr line and an exit code. DataDir::Open enters the
 * data directory and reads the diskette records into disks_ while the catalogue holds still,
 * opening the details store in the same pass. Store, Details and RecordsOf then work on that
 * in-memory state, and Details keeps one looked-up diskette that Store drops when it swaps out a
 * failed store. The row builders lay records and stored files out in the order of FileColumns and
 * DisketteColumns, and WriteNewFile and ThroughStandardOutput write outputs through a temporary
 * file.
 */
#include "cli/common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/state.h"
#include "catalog/defaults.h"
#include "catalog/scan.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "ui/texts.h"

namespace cli {

namespace fs = std::filesystem;

// The numbers must stay in step with ExitNoCatalogue, ExitRefused and ExitWriteFailed (3, 4, 5)
// and with the shared codes that Parse and Fail return.
const char* const ExitCodeHelp =
    "Exit codes: 0 done, 1 nothing found, 2 usage error, 3 the catalogue cannot be read,\n"
    "4 refused (the message says why), 5 writing failed.";

void AddDataOption(CLI::App& app, std::string& dir) {
    // The option writes straight into the caller's dir, so dir must outlive app.parse; --data-home
    // below excludes it, so CLI11 rejects giving both.
    CLI::Option* data = app.add_option("--data", dir, "the catalogue's directory (default: the current directory)")
                            ->type_name("DIR");
    app.add_flag_callback(
           "--data-home",
           [&dir] {
               // UserDataHome is handed dir; a non-empty return is its error, which CLI11 raises
               // as a ParseError, so Parse prints it and exits with ExitUsage.
               std::string error = UserDataHome(dir);
               if (!error.empty()) throw CLI::ValidationError("--data-home", error);
           },
           "the catalogue of the desktop menu entry, in ~/.local/share/floppothek")
        ->excludes(data);
}

void AddFormatOption(CLI::App& app, Format& format) {
    // The checked transformer maps each word to its enum value and rejects any other word; the
    // empty description keeps CLI11 from appending the map to the help, since the option text
    // already names the choices.
    static const std::map<std::string, Format> Formats = {
        {"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};
    app.add_option("--format", format, "text (aligned columns), csv or json (default text)")
        ->type_name("FORMAT")
        ->transform(CLI::CheckedTransformer(Formats).description(""));
}

// The commands' language before --lang: FLOPPOTHEK_LANG, else the locale
// (LC_ALL, LC_MESSAGES, LANG, the first one set): English for "en...",
// German for anything else, as the catalogue's own texts are German.
void LanguageFromEnvironment() {
    // A rejected FLOPPOTHEK_LANG falls through to the locale, as an unset or empty one does.
    // Examples: FLOPPOTHEK_LANG=fr with LANG=en_US.UTF-8 gives English; LANG=C gives German; with
    // none of the four variables set, the language stays as it was.
    const char* chosen = std::getenv("FLOPPOTHEK_LANG");
    if (chosen != nullptr && chosen[0] != '\0' && SetLanguage(chosen)) return;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* locale = std::getenv(name);
        if (locale == nullptr || locale[0] == '\0') continue;
        // The first two bytes decide; a value shorter than two, such as "C", is compared whole and
        // so gives "de".
        SetLanguage(std::string_view(locale).substr(0, 2) == "en" ? "en" : "de");
        return;
    }
}

int Parse(CLI::App& app, int argc, char** argv, const char* footer) {
    if (footer != nullptr) app.footer(footer);
    // Runs before app.parse, because a --lang callback fires during parsing and must win over the
    // environment.
    LanguageFromEnvironment();
    // A command with a --lang of its own (the web pages' language) keeps it.
    if (app.get_option_no_throw("--lang") == nullptr) {
        app.add_option_function<std::string>(
               "--lang",
               [](const std::string& code) {
                   if (!SetLanguage(code)) throw CLI::ValidationError("--lang", "takes de or en");
               },
               "the language of categories and statuses shown: de or en (default FLOPPOTHEK_LANG, else the locale)")
            ->type_name("de|en");
    }
    // CLI::CallForHelp derives from CLI::ParseError, so its handler has to come first or --help
    // would be reported as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return ExitOk;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n(see %s --help)\n", app.get_name().c_str(), e.what(),
                     app.get_name().c_str());
        return ExitUsage;
    }
    // Callers go on only when the result is negative, which is why every real exit code is
    // non-negative.
    return -1;
}

// command is printed with a precision of its size because a string_view need not end in a NUL.
int Fail(std::string_view command, int code, const std::string& message) {
    // Flushing first keeps anything already sent to stdout, such as PickDiskette's list, ahead of
    // the error line when both streams reach one terminal.
    std::fflush(stdout);
    // One line, whatever names the message quotes.
    std::fprintf(stderr, "floppothek %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 ShownText(message).c_str());
    return code;
}

// With number given, the text is split at its first '/': "12/3/a" gives box "12" and number "3/a",
// and "/3" gives an empty box. Without number, the whole text, slashes included, becomes the box.
// Both parts are converted to code page 437 because RecordsOf compares them byte for byte with the
// records.
bool ParsePair(const std::string& arg, std::string& box, std::string* number) {
    size_t slash = arg.find('/');
    if (number == nullptr) {
        box = Utf8ToCp437(arg);
        return true;
    }
    if (slash == std::string::npos) return false;
    box = Utf8ToCp437(arg.substr(0, slash));
    *number = Utf8ToCp437(arg.substr(slash + 1));
    return true;
}

std::string DataDir::Open(const std::string& dir, const std::function<void()>& alongside) {
    std::error_code ec;
    // Made absolute before current_path changes, so path_ and the messages do not depend on the
    // directory the command started in.
    fs::path p = fs::absolute(dir.empty() ? fs::path(".") : fs::path(dir), ec);
    if (ec || !fs::is_directory(p, ec)) return "no such directory: " + dir;
    // The record files are opened by their bare names (DiskFileName, ContentFileName), so the
    // process must stand in the data directory before ReadRecords runs.
    fs::current_path(p, ec);
    if (ec) return "cannot enter " + p.string() + ": " + ec.message();
    path_ = p.lexically_normal().string();

    // Writers wait while this runs: it reads the diskette records into memory
    // and starts the store's read transaction, nothing more.
    catalog::Catalog catalogue(path_);
    catalogue.SetLockWait(10000);
    std::string problem;
    // The lambda always returns an empty Error, so e reports only HoldStill's own failure; reading
    // problems travel out through problem, and Open checks e first.
    catalog::Error e = catalogue.HoldStill([&] {
        problem = ReadRecords();
        // The details store and its companions: a FIFO or device there would
        // hold the reading forever, a link lead elsewhere.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            // Once one file fails, problem is no longer empty and the remaining suffixes are not
            // checked; a missing companion passes.
            const std::string db = catalogue.DbPath() + suffix;
            if (problem.empty() && platform::CheckRegularOrMissing(db) != 0) problem = db + ": not a regular file";
        }
        if (problem.empty()) {
            // Created only when the records and files passed, and inside HoldStill, so its read
            // transaction sees the same state as disks_; Store later reuses this instance instead
            // of creating its own.
            store_ = std::make_unique<catalog::DetailsQuery>(path_);
            if (alongside) alongside();
        }
        return catalog::Error{};
    });
    // An empty problem is the success result.
    if (e) return "no consistent view of the catalogue: " + e.message;
    return problem;
}

std::string DataDir::ReadRecords() {
    RecordFile file;
    if (int err = TryOpenExisting(file, DiskFileName, DiskRecordSize)) {
        return err == DosError::FileNotFound ? "no catalogue in " + path_ + " (ARCHDSK.DAT is missing)"
                                             : std::string("cannot open ARCHDSK.DAT: ") + RunErrorText(err);
    }
    uint32_t count = RecordCount(file);
    // Checked before resize, so a corrupt count cannot make disks_ allocate beyond what a
    // catalogue may hold; the file is closed on this path too.
    if (count > MaxDiskRecords) {
        TryClose(file);
        return "ARCHDSK.DAT holds " + std::to_string(count) + " records, more than a catalogue can: not read";
    }
    disks_.resize(count);
    uint32_t got = 0;
    // With a count of 0 no read happens and got stays 0, which passes. A short read without an
    // error code still fails, reported with code 100.
    int err = count ? TryReadRecords(file, disks_.data(), count, got) : 0;
    TryClose(file);
    if (err || got != count) return std::string("cannot read ARCHDSK.DAT: ") + RunErrorText(err ? err : 100);

    RecordFile contents;
    int contentsError = TryOpenExisting(contents, ContentFileName, ContentRecordSize);
    // inh.dat is only probed here and closed at once; FilesOfDiskette opens it again as a stream.
    // A missing inh.dat leaves hasContents_ false, while any other open error fails Open.
    hasContents_ = contentsError == 0;
    if (hasContents_) TryClose(contents);
    else if (contentsError != DosError::FileNotFound)
        return std::string("cannot open ") + ContentFileName + ": " + RunErrorText(contentsError);
    // The window's scans name the diskette file by this global.
    CatalogFileName = DiskFileName;
    return "";
}

catalog::DetailsQuery& DataDir::Store() {
    // Store is created lazily with path_, so it is usable only after Open has set that path.
    if (!store_) store_ = std::make_unique<catalog::DetailsQuery>(path_);
    // The check runs on the first call and again whenever the current store reports a problem, so
    // a store that fails after opening is also reported.
    if (!storeChecked_ || !store_->Problem().empty()) {
        storeChecked_ = true;
        if (!store_->Problem().empty()) {
            std::fprintf(stderr, "floppothek: %s\n", store_->Problem().c_str());
            // Told once.
            store_ = std::make_unique<catalog::DetailsQuery>();
            // The cached diskette came from the failed store, so it and its record number are
            // dropped, and the next Details call queries again.
            details_.reset();
            detailsRecord_ = UINT32_MAX;
        }
    }
    return *store_;
}

bool DataDir::Belongs(const catalog::StoredDiskette& d) const {
    // Record numbers shift when a diskette before them is deleted, so a stored row may name a
    // record that now holds another diskette or lies past the end; only an exact box and number
    // match counts.
    if (d.record >= disks_.size()) return false;
    const DiskRecord& disk = disks_[d.record];
    return d.box == Utf8Of(disk.Box.View()) && d.number == Utf8Of(disk.NumberInBox.View());
}

const catalog::StoredDiskette* DataDir::Details(uint32_t record) {
    // A repeated call for the same record while the store is available returns the kept row:
    // Details(5), Details(5) runs one query, and Details(5), Details(6), Details(5) runs three.
    // Each new lookup overwrites details_, invalidating the pointer returned before.
    if (record != detailsRecord_ || !store_ || !store_->Available()) {
        details_ = Store().Diskette(record);
        // A store that failed meanwhile is told of and reads as none.
        if (!Store().Available()) details_.reset();
        if (details_ && !Belongs(*details_)) details_.reset();
        detailsRecord_ = record;
    }
    return details_ ? &*details_ : nullptr;
}

// A linear scan over all records comparing code page 437 bytes; it returns every match, so callers
// such as PickDiskette see duplicates.
std::vector<uint32_t> DataDir::RecordsOf(std::string_view box, std::string_view number) const {
    std::vector<uint32_t> out;
    for (uint32_t r = 0; r < disks_.size(); ++r)
        if (disks_[r].Box == box && disks_[r].NumberInBox == number) out.push_back(r);
    return out;
}

// Ten columns whose order must match the ten strings each of FileRow, NameRow and DiskOnlyRow
// returns.
const std::vector<Column> FileColumns = {{"box"},  {"number"}, {"label"},        {"program"},
                                         {"path"}, {"size", true}, {"modified", false, true},
                                         {"damaged"}, {"long_path", false, true}, {"type", false, true}};

std::vector<std::string> FileRow(const DiskRecord& disk, const catalog::StoredFile& file) {
    return {Utf8Of(disk.Box.View()),   Utf8Of(disk.NumberInBox.View()), Utf8Of(disk.Label.View()),
            Utf8Of(disk.ProgramName.View()), file.path, std::to_string(file.size), file.modified,
            file.damaged ? "damaged" : "", file.longPath, file.type};
}

// The bare name fills the path column; size, modified, damaged, long_path and type stay empty.
std::vector<std::string> NameRow(const DiskRecord& disk, std::string_view cp437Name) {
    return {Utf8Of(disk.Box.View()),   Utf8Of(disk.NumberInBox.View()), Utf8Of(disk.Label.View()),
            Utf8Of(disk.ProgramName.View()), Utf8Of(cp437Name), "", "", "", "", ""};
}

std::vector<std::string> DiskOnlyRow(const DiskRecord& disk) { return NameRow(disk, ""); }

// record must index Disks(); it is not checked here.
bool FilesOfDiskette(DataDir& data, uint32_t record, const std::function<void(const std::vector<std::string>&)>& row) {
    const DiskRecord& disk = data.Disks()[record];
    if (data.Details(record) != nullptr)
        return data.Store().ForEachOf(record, [&](const catalog::StoredFile& f) {
            row(FileRow(disk, f));
            return true;
        });
    // Without stored details and without inh.dat the diskette has no rows, which is not a failure.
    if (!data.HasContents()) return true;
    RecordStream contents;
    StartListing(contents);
    ShortString<12> name;
    while (NextListedName(contents, disk.Box.View(), disk.NumberInBox.View(), name)) row(NameRow(disk, name.View()));
    CloseStream(contents);
    return true;
}

std::string DisketteSummary(DataDir& data, uint32_t record, bool withFiles) {
    const DiskRecord& d = data.Disks()[record];
    std::string text = Utf8Of(d.Box.View()) + "/" + Utf8Of(d.NumberInBox.View()) + " \"" +
                       Utf8Of(d.ProgramName.View()) + "\"";
    // The file count needs the details store; without it, or when withFiles is false, the text
    // stays like 7/1 "DBASE".
    if (!withFiles || data.Details(record) == nullptr) return text;
    size_t files = 0;
    data.Store().ForEachOf(record, [&files](const catalog::StoredFile& f) {
        // Entries with attribute bit 0x10 set, the FAT directory flag, are not counted: 12 files
        // and 2 folders give "with 12 files", and one file gives "with 1 file".
        if (!(f.attr & 0x10)) ++files;
        return true;
    });
    return text + " with " + std::to_string(files) + (files == 1 ? " file" : " files");
}

// Fourteen columns: the first twelve come from the record (RecordColumnCount), the last two from
// the details store, in the order DisketteRow fills them.
const std::vector<Column> DisketteColumns = {
    {"record", true}, {"box"},    {"number"},   {"label"},  {"format"},  {"program"},
    {"version"},      {"set"},    {"category"}, {"status"}, {"remark1"}, {"remark2"},
    {"system", false, true}, {"damaged"}};

std::string ExportedLabel(std::string_view cp437Label) {
    // A diskette whose label equals catalog::NoLabel exports an empty label.
    return cp437Label == catalog::NoLabel ? std::string() : Utf8Of(cp437Label);
}

std::string ExportedFormat(std::string_view cp437Format) {
    // Trailing blanks are trimmed, so "720K  " gives "720K"; an empty or all-blank format gives
    // "".
    size_t end = cp437Format.find_last_not_of(' ');
    return Utf8Of(end == std::string_view::npos ? std::string_view() : cp437Format.substr(0, end + 1));
}

std::vector<std::string> DisketteRow(uint32_t record, const DiskRecord& d, const catalog::StoredDiskette* details,
                                     bool exported) {
    // For an export the stored code is kept as it is; otherwise it goes through Tx before
    // conversion to UTF-8.
    auto shown = [exported](std::string_view code) { return Utf8Of(exported ? code : Tx(code)); };
    // Record 0 is shown as "1"; PickDiskette matches --record N against the same ShownRecord
    // value.
    return {std::to_string(ShownRecord(record)),
            Utf8Of(d.Box.View()),
            Utf8Of(d.NumberInBox.View()),
            exported ? ExportedLabel(d.Label.View()) : Utf8Of(d.Label.View()),
            exported ? ExportedFormat(d.Format.View()) : Utf8Of(d.Format.View()),
            Utf8Of(d.ProgramName.View()),
            Utf8Of(d.Version.View()),
            Utf8Of(d.DiskOfSet.View()),
            shown(d.Category.View()),
            shown(d.Status.View()),
            Utf8Of(d.Remark1.View()),
            Utf8Of(d.Remark2.View()),
            details ? details->system : "",
            details && !details->unreadable.empty() ? "damaged" : ""};
}

}  // namespace cli

namespace cli {

// The result is int64_t so that every uint32_t record number and a negated exit code both fit.
// Example: if 12/3 is at records 4 and 9, --record 10 returns 9, --record 6 is refused, and
// without --record both rows are listed and the result is -ExitRefused.
int64_t PickDiskette(std::string_view command, const DataDir& data, const std::string& pairArg,
                     std::optional<uint32_t> record) {
    std::string box, number;
    if (!ParsePair(pairArg, box, &number))
        return -Fail(command, ExitUsage, "a diskette is given as BOX/NUMBER, e.g. 12/3");
    std::vector<uint32_t> records = data.RecordsOf(box, number);
    if (records.empty()) return -Fail(command, ExitNothingFound, "no diskette " + pairArg);
    if (record) {
        for (uint32_t r : records)
            if (ShownRecord(r) == *record) return r;
        return -Fail(command, ExitRefused, "record " + std::to_string(*record) + " is not diskette " + pairArg);
    }
    if (records.size() == 1) return records[0];
    // The list goes to stdout in text format; Fail flushes stdout, so the list appears before the
    // refusal line.
    RecordWriter out(Format::Text, DisketteColumns, stdout);
    for (uint32_t r : records) out.Row(DisketteRow(r, data.Disks()[r]));
    out.Finish();
    return -Fail(command, ExitRefused,
                 std::to_string(records.size()) + " diskettes are " + pairArg +
                     " (listed above); pick one with --record N");
}

// Codes not named here, including any unknown one, are reported as ExitWriteFailed.
int CoreFailure(std::string_view command, int code, const std::string& message) {
    if (code == catalog::NotFound) return Fail(command, ExitNothingFound, message);
    // A catalogue file that is no regular file, or a damaged journal.
    if (code == catalog::BadFile) return Fail(command, ExitNoCatalogue, message);
    if (code == catalog::LockBusy || code == catalog::Ambiguous || code == catalog::BadText ||
        code == catalog::Changed)
        return Fail(command, ExitRefused, message);
    return Fail(command, ExitWriteFailed, message);
}

namespace {

// Shared by the check before writing and by a no-replace rename that finds the path taken, so both
// give the same message and ExitRefused.
int RefuseExisting(const std::filesystem::path& path, std::string& error) {
    error = path.string() + " exists; name another output or replace it with --force";
    return ExitRefused;
}

}  // namespace

// The temporary name carries up to nine random digits and falls back to /tmp when no temporary
// directory is known. It is removed in every case, even when write failed before creating it, and
// rc changes only when copying to stdout fails.
int ThroughStandardOutput(const std::function<int(const std::filesystem::path&)>& write, std::string& error) {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    temp /= "floppothek-out-" + std::to_string(platform::RandomId() % 1000000000);
    int rc = write(temp);
    if (rc == ExitOk) {
        std::FILE* in = std::fopen(temp.c_str(), "rb");
        char buffer[65536];
        size_t n = 0;
        bool ok = in != nullptr;
        while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = std::fwrite(buffer, 1, n, stdout) == n;
        if (in != nullptr) {
            ok = ok && !std::ferror(in);
            std::fclose(in);
        }
        if (!ok || std::fflush(stdout) != 0) {
            error = "cannot write to stdout";
            rc = ExitWriteFailed;
        }
    }
    platform::RemoveFile(temp.string());
    return rc;
}

int WriteNewFile(const std::filesystem::path& path, bool force, const FillFile& fill, std::string& error) {
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as existing; a status error also
    // yields a type other than not_found and is refused.
    if (!force && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
        return RefuseExisting(path, error);
    std::filesystem::path part = path;
    // The part file sits beside the target, e.g. out.img.part-123456789, so the rename stays
    // within one directory.
    part += ".part-" + std::to_string(platform::RandomId() % 1000000000);
    platform::HostFile file;
    if (file.CreateNew(part.string()) != 0) {
        error = "cannot write " + part.string();
        return ExitWriteFailed;
    }
    int rc = fill(file, error);
    // Synced only after a successful fill, so the contents are on disk before the rename makes
    // them visible under the path.
    if (rc == ExitOk && file.Sync() != 0) rc = ExitWriteFailed, error = "cannot write " + path.string();
    file.Close();
    if (rc == ExitOk) {
        int err = force ? platform::RenameFile(part.string(), path.string())
                        : platform::RenameNoReplace(part.string(), path.string());
        // Code 80 from the rename takes the refusal path, so a path that appeared after the first
        // check still gives ExitRefused; any other nonzero code is a write failure.
        if (err == 80) rc = RefuseExisting(path, error);
        else if (err != 0) rc = ExitWriteFailed, error = "cannot write " + path.string();
    }
    // The part file is removed after any failure, whether from fill, sync or the rename.
    if (rc != ExitOk) platform::RemoveFile(part.string());
    return rc;
}

}  // namespace cli
