// floppothek export: the whole catalogue for other tools, as two CSV files,
// one JSON document or an SQLite database.
#include <array>
#include <cstdio>
#include <filesystem>

#include "catalog/exportdb.h"
#include "catalog/scan.h"
#include "cli/common.h"
#include "platform/fileio.h"
#include "platform/system.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The names inh.dat keeps, grouped by the diskette they belong to (the first
// diskette of their pair in file order, as the search takes it), in file
// order within a group; "." and ".." and records without a diskette left out.
struct ContentGroups {
    // Indexed by diskette record number. Each entry is the group that FirstDiskOf gives for the
    // diskette's box and number, and may be NoRecord. ExportAll checks it before using it.
    std::vector<uint32_t> groupOfDisk;            // per diskette: the group its pair reads
    // Holds disks + 1 prefix sums. Group g's names are order[start[g]] up to but not including
    // order[start[g + 1]], so an empty group has two equal entries.
    std::vector<uint32_t> start;                  // per group: first index into order; one more at the end
    std::vector<uint32_t> order;                  // content record numbers, grouped
    // Indexed by content record number. Byte 0 is the name's length and the following twelve bytes
    // are its text.
    std::vector<std::array<uint8_t, 13>> names;   // per content record: FileName as stored

    // The length byte is capped at 12, so a length byte of 200 still yields only the twelve stored
    // characters and never reads past the array.
    std::string_view Name(uint32_t content) const {
        const auto& n = names[content];
        return std::string_view(reinterpret_cast<const char*>(n.data() + 1), n[0] <= 12 ? n[0] : 12);
    }

    // Builds the groups as a counting sort. It maps each diskette to its group through the pair
    // index, counts the content records per group, turns the counts into starts, then places each
    // record in a second pass in record order. That order is what keeps file order within a group.
    void Load(const DataDir& data) {
        uint32_t disks = static_cast<uint32_t>(data.Disks().size());
        RecordStream diskStream;
        OpenStream(diskStream, DiskFileName, DiskRecordSize, false);
        PairIndex index;
        BuildPairIndex(index, diskStream);
        CloseStream(diskStream);
        groupOfDisk.resize(disks);
        for (uint32_t r = 0; r < disks; ++r)
            groupOfDisk[r] = FirstDiskOf(index, KeyOf(data.Disks()[r].Box, data.Disks()[r].NumberInBox));
        // Sized and zeroed even without contents. Every group then has an empty range, and
        // ExportAll can index start[g + 1] for any group below the diskette count.
        start.assign(size_t(disks) + 1, 0);
        // Without inh.dat, names and order stay empty.
        if (!data.HasContents()) return;

        RecordStream contents;
        OpenStream(contents, ContentFileName, ContentRecordSize, false);
        // NoRecord marks the content records that are left out, so the filling pass skips them.
        std::vector<uint32_t> groupOf(contents.count, NoRecord);
        names.resize(contents.count);
        while (const uint8_t* bytes = StreamNext(contents)) {
            uint32_t c = StreamLast(contents);
            // The name is copied into names before Name reads it, because Name reads from names
            // and not from the stream's bytes.
            std::memcpy(names[c].data(), bytes + offsetof(ContentRecord, FileName), 13);
            std::string_view name = Name(c);
            uint32_t g = FirstDiskOf(index, KeyOfRecord(bytes));
            // The g >= disks test keeps start[g + 1] within the disks + 1 entries.
            if (g == NoRecord || g >= disks || name == "." || name == "..") continue;
            groupOf[c] = g;
            // Counting into slot g + 1 lets the running sum below turn counts into starts. Counts
            // 2, 0, 3 for groups 0, 1, 2 give start 0, 2, 2, 5.
            ++start[g + 1];
        }
        CloseStream(contents);
        for (uint32_t g = 0; g < disks; ++g) start[g + 1] += start[g];
        order.resize(start[disks]);
        // Holds the next free slot of each group, starting at that group's start. The last entry
        // of start is only the total, so it is not copied.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t c = 0; c < groupOf.size(); ++c)
            if (groupOf[c] != NoRecord) order[fill[groupOf[c]]++] = c;
    }
};

// Where the export goes; each call returns "" or the error.
class Sink {
public:
    virtual ~Sink() = default;
    // ExportAll calls Diskette once per diskette in record order, then File for each of its files,
    // then EndDiskette. details is null where the store does not know the diskette or it does not
    // belong.
    virtual std::string Diskette(uint32_t record, const DiskRecord& disk, const catalog::StoredDiskette* details) = 0;
    // A stored file, or (file == nullptr) a bare name from inh.dat.
    virtual std::string File(uint32_t record, uint32_t seq, const DiskRecord& disk, const catalog::StoredFile* file,
                             std::string_view cp437Name) = 0;
    // Does nothing by default; JsonSink overrides it to close the diskette's file array.
    virtual std::string EndDiskette() { return ""; }
    // Called once after every diskette is written. Each sink moves its output from the .part name
    // to the real path here.
    virtual std::string Finish() = 0;
};

// A file written through a large buffer to PATH.part, renamed to PATH at the end.
class OutFile {
public:
    // Records the final path and derives PATH.part from it. All writing goes to the .part file
    // until Close.
    std::string Open(const fs::path& path) {
        path_ = path;
        part_ = path;
        part_ += ".part";
        // Made anew: a leftover or a link planted there is removed, never followed.
        if (platform::RemoveFile(part_.string()) != 0 || file_.CreateNew(part_.string()) != 0)
            return "cannot write " + part_.string();
        return "";
    }
    // A file that is still open here was never closed by a complete Close, for instance after a
    // failed flush. Its .part file is removed, so no half-written output remains under either
    // name.
    ~OutFile() {
        if (file_.IsOpen()) {
            file_.Close();
            std::error_code ec;
            fs::remove(part_, ec);
        }
    }
    // Callers append text here directly. Nothing reaches the disk until Flush writes it.
    std::string buffer;
    std::string Flush(bool force) {
        // Below 1 << 18 bytes (256 KiB), and unless forced, the text stays buffered, so the file
        // is written in large pieces.
        if (buffer.size() < (1u << 18) && !force) return "";
        // Writes at the running offset, so each flush continues where the last one ended.
        bool ok = file_.WriteAt(written_, buffer.data(), buffer.size()) == 0;
        written_ += buffer.size();
        buffer.clear();
        return ok ? "" : "cannot write " + part_.string();
    }
    // On a failed final flush the function returns before closing, which leaves the destructor to
    // remove the .part file.
    std::string Close() {
        if (std::string e = Flush(true); !e.empty()) return e;
        file_.Close();
        std::error_code ec;
        // The rename comes only after the last bytes are written and the file is closed, so PATH
        // never holds a partial export.
        fs::rename(part_, path_, ec);
        return ec ? "cannot rename " + part_.string() + ": " + ec.message() : "";
    }

private:
    fs::path path_, part_;
    platform::HostFile file_;
    uint64_t written_ = 0;
};

// Eight hex digits.
void AppendHex(std::string& out, uint32_t value) {
    // Nine bytes hold the eight digits and the terminator. Leading zeros are kept: 0x1f becomes
    // 0000001f.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", value);
    out += hex;
}

// Converts the code page 437 text to UTF-8 in the caller's scratch string, then CSV-quotes it.
// Reusing scratch avoids a new string for each field.
void AppendCsvCp437(std::string& out, std::string_view cp437, std::string& scratch) {
    scratch.clear();
    AppendUtf8(scratch, cp437);
    AppendCsvField(out, scratch);
}

class CsvSink : public Sink {
public:
    // Creates the folder and any missing parents, then both files. The header lines only go into
    // the buffers and reach the disk with the first flush.
    std::string Open(const fs::path& folder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return "cannot make the folder " + folder.string() + ": " + ec.message();
        if (std::string e = disks_.Open(folder / "diskettes.csv"); !e.empty()) return e;
        if (std::string e = files_.Open(folder / "files.csv"); !e.empty()) return e;
        // A comma follows every diskette column name because source, sha1, system and unreadable
        // come after them.
        for (size_t i = 0; i < RecordColumnCount; ++i) disks_.buffer += std::string(DisketteColumns[i].name) + ",";
        disks_.buffer += "source,sha1,system,unreadable\n";
        // The header has to match what File writes: record, the FileColumns, crc32 and attributes.
        files_.buffer += "record";
        for (const Column& c : FileColumns) files_.buffer += "," + std::string(c.name);
        files_.buffer += ",crc32,attributes\n";
        return "";
    }
    std::string Diskette(uint32_t record, const DiskRecord& d, const catalog::StoredDiskette* details) override {
        std::string& o = disks_.buffer;
        o += std::to_string(ShownRecord(record));
        auto field = [&](std::string_view cp437) {
            o += ',';
            AppendCsvCp437(o, cp437, scratch_);
        };
        field(d.Box.View());
        field(d.NumberInBox.View());
        // append returns the string itself, so the comma and the quoted field go in as one
        // expression. Label and format are written through ExportedLabel and ExportedFormat, not
        // the code page conversion.
        AppendCsvField(o.append(1, ','), ExportedLabel(d.Label.View()));
        AppendCsvField(o.append(1, ','), ExportedFormat(d.Format.View()));
        field(d.ProgramName.View());
        field(d.Version.View());
        field(d.DiskOfSet.View());
        field(d.Category.View());
        field(d.Status.View());
        field(d.Remark1.View());
        field(d.Remark2.View());
        // Without details the four fields stay empty but keep their commas, so every row has the
        // same column count. sha1 is written unquoted.
        o += ',';
        if (details) AppendCsvField(o, details->source);
        o += ',';
        if (details) o += details->sha1;
        o += ',';
        if (details) AppendCsvField(o, details->system);
        o += ',';
        if (details) AppendCsvField(o, details->unreadable);
        o += '\n';
        // The columns every file row of this diskette begins with.
        prefix_ = std::to_string(ShownRecord(record));
        for (std::string_view t : {d.Box.View(), d.NumberInBox.View()}) {
            prefix_ += ',';
            AppendCsvCp437(prefix_, t, scratch_);
        }
        // The trailing comma lets File add the path directly after the prefix.
        prefix_ += ',';
        AppendCsvField(prefix_, ExportedLabel(d.Label.View()));
        prefix_ += ',';
        AppendCsvCp437(prefix_, d.ProgramName.View(), scratch_);
        prefix_ += ',';
        return disks_.Flush(false);
    }
    // Relies on prefix_ from the latest Diskette call, so it must only follow that diskette's
    // Diskette call. The record and seq arguments are not used.
    std::string File(uint32_t, uint32_t, const DiskRecord&, const catalog::StoredFile* file,
                     std::string_view cp437Name) override {
        std::string& o = files_.buffer;
        o += prefix_;
        if (file) {
            AppendCsvField(o, file->path);
            o += ',';
            o += std::to_string(file->size);
            o += ',';
            o += file->modified;
            o += file->damaged ? ",damaged," : ",,";
            AppendCsvField(o, file->longPath);
            o += ',';
            AppendCsvField(o, file->type);
            o += ',';
            if (file->crc32) AppendHex(o, *file->crc32);
            o += ',';
            o += std::to_string(file->attr);
            o += '\n';
        } else {
            AppendCsvCp437(o, cp437Name, scratch_);
            // The seven commas leave size, modified, damaged, long_path, type, crc32 and
            // attributes empty.
            o += ",,,,,,,\n";
        }
        return files_.Flush(false);
    }
    // If the diskettes file fails to close, files_ is never closed, and its destructor removes its
    // .part file.
    std::string Finish() override {
        if (std::string e = disks_.Close(); !e.empty()) return e;
        return files_.Close();
    }

private:
    OutFile disks_, files_;
    std::string prefix_, scratch_;
};

class JsonSink : public Sink {
public:
    // Opens the root object and the diskettes array. Both stay open until Finish.
    std::string Open(const fs::path& path) {
        if (std::string e = out_.Open(path); !e.empty()) return e;
        out_.buffer += "{\"diskettes\": [";
        return "";
    }
    std::string Diskette(uint32_t record, const DiskRecord& d, const catalog::StoredDiskette* details) override {
        std::string& o = out_.buffer;
        // disks_ counts the diskettes written, and a comma is written only before the second and
        // later ones.
        o += disks_++ ? ",\n  {" : "\n  {";
        std::vector<std::string> row = DisketteRow(record, d, nullptr, true);
        for (size_t i = 0; i < RecordColumnCount; ++i) {
            if (i) o += ", ";
            AppendJsonString(o, DisketteColumns[i].name);
            o += ": ";
            // Columns marked as numbers are written bare; all others become JSON strings.
            if (DisketteColumns[i].number)
                o += row[i];
            else
                AppendJsonString(o, row[i]);
        }
        o += ", \"source\": ";
        // An empty value becomes null, not "".
        if (details && !details->source.empty())
            AppendJsonString(o, details->source);
        else
            o += "null";
        o += ", \"sha1\": ";
        if (details && !details->sha1.empty())
            AppendJsonString(o, details->sha1);
        else
            o += "null";
        o += ", \"system\": ";
        if (details && !details->system.empty())
            AppendJsonString(o, details->system);
        else
            o += "null";
        o += ", \"unreadable\": ";
        if (details && !details->unreadable.empty())
            AppendJsonString(o, details->unreadable);
        else
            o += "null";
        // Opens the diskette's files array, which EndDiskette closes. files_ restarts at zero for
        // each diskette.
        o += ", \"files\": [";
        files_ = 0;
        return out_.Flush(false);
    }
    std::string File(uint32_t, uint32_t, const DiskRecord&, const catalog::StoredFile* file,
                     std::string_view cp437Name) override {
        std::string& o = out_.buffer;
        o += files_++ ? ",\n    {\"path\": " : "\n    {\"path\": ";
        if (file) {
            AppendJsonString(o, file->path);
            o += ", \"size\": " + std::to_string(file->size) + ", \"modified\": ";
            if (file->modified.empty())
                o += "null";
            else
                AppendJsonString(o, file->modified);
            o += file->damaged ? ", \"damaged\": true, \"long_path\": " : ", \"damaged\": false, \"long_path\": ";
            if (file->longPath.empty())
                o += "null";
            else
                AppendJsonString(o, file->longPath);
            o += ", \"type\": ";
            if (file->type.empty())
                o += "null";
            else
                AppendJsonString(o, file->type);
            o += ", \"crc32\": ";
            if (file->crc32) {
                o += '"';
                AppendHex(o, *file->crc32);
                o += '"';
            } else {
                o += "null";
            }
            o += ", \"attributes\": " + std::to_string(file->attr);
        } else {
            // A bare name carries every other key as null, so every file object has the same keys.
            AppendJsonString(o, Utf8Of(cp437Name));
            o += ", \"size\": null, \"modified\": null, \"damaged\": null, \"long_path\": null, \"type\": null,"
                 " \"crc32\": null, \"attributes\": null";
        }
        o += '}';
        return out_.Flush(false);
    }
    std::string EndDiskette() override {
        // Without files the array closes directly as "files": []}. Otherwise the closing bracket
        // goes on a new line.
        out_.buffer += files_ ? "\n  ]}" : "]}";
        return "";
    }
    std::string Finish() override {
        // The same rule applies to the diskettes array.
        out_.buffer += disks_ ? "\n]}\n" : "]}\n";
        return out_.Close();
    }

private:
    OutFile out_;
    size_t disks_ = 0, files_ = 0;
};

class SqliteSink : public Sink {
public:
    // Removes any leftover .part file, then creates the database under that name.
    std::string Open(const fs::path& path) {
        path_ = path;
        part_ = path;
        part_ += ".part";
        std::error_code ec;
        fs::remove(part_, ec);
        return db_.Create(part_.string());
    }
    // Until Finish has renamed the database, the .part file is removed when the sink goes away.
    ~SqliteSink() override {
        if (!done_) {
            std::error_code ec;
            fs::remove(part_, ec);
        }
    }
    std::string Diskette(uint32_t record, const DiskRecord& d, const catalog::StoredDiskette* details) override {
        return db_.AddDiskette(ShownRecord(record), DisketteRow(record, d, nullptr, true), details);
    }
    std::string File(uint32_t record, uint32_t seq, const DiskRecord& d, const catalog::StoredFile* file,
                     std::string_view cp437Name) override {
        // The diskette's columns are converted once for all its files.
        if (record != rowRecord_) {
            // Index 4 of the row is the path column. Only that slot changes from one file to the
            // next.
            row_ = NameRow(d, "");
            rowRecord_ = record;
        }
        if (file) {
            row_[4] = file->path;
            return db_.AddFile(ShownRecord(record), seq, row_, file);
        }
        // Cleared and refilled so the string's buffer is reused for the bare name in UTF-8.
        row_[4].clear();
        AppendUtf8(row_[4], cp437Name);
        return db_.AddFile(ShownRecord(record), seq, row_, nullptr);
    }
    std::string Finish() override {
        if (std::string e = db_.Finish(); !e.empty()) return e;
        std::error_code ec;
        fs::rename(part_, path_, ec);
        if (ec) return "cannot rename " + part_.string() + ": " + ec.message();
        // done_ is set only after the rename succeeds, so a failed finish still leaves the
        // destructor to remove the .part file.
        done_ = true;
        return "";
    }

private:
    catalog::ExportDatabase db_;
    std::vector<std::string> row_;
    // No record matches NoRecord, so the first File call always builds the row.
    uint32_t rowRecord_ = NoRecord;
    fs::path path_, part_;
    bool done_ = false;
};

// Every diskette in record order with its files: the stored ones where the
// details store knows the diskette, else the names inh.dat keeps for its pair.
std::string ExportAll(DataDir& data, const ContentGroups& groups, Sink& sink) {
    catalog::DetailsQuery& store = data.Store();
    // The store's diskettes and files come by record number beside the records.
    std::unique_ptr<catalog::DisketteCursor> diskettes = store.AllDiskettes();
    catalog::StoredDiskette stored;
    // False when the store gives no cursor or no diskettes. The cursors are advanced alongside r
    // as a merge over record numbers.
    bool moreDisks = diskettes && diskettes->Next(stored);
    std::unique_ptr<catalog::FileCursor> cursor = store.AllFiles();
    catalog::StoredFile file;
    bool more = cursor && cursor->Next(file);
    const std::vector<DiskRecord>& disks = data.Disks();
    for (uint32_t r = 0; r < disks.size(); ++r) {
        while (moreDisks && stored.record < r) moreDisks = diskettes->Next(stored);
        const catalog::StoredDiskette* details =
            moreDisks && stored.record == r && data.Belongs(stored) ? &stored : nullptr;
        if (std::string e = sink.Diskette(r, disks[r], details); !e.empty()) return e;
        if (details) {
            while (more && file.record < r) more = cursor->Next(file);
            for (; more && file.record == r; more = cursor->Next(file))
                if (std::string e = sink.File(r, file.seq, disks[r], &file, ""); !e.empty()) return e;
        } else if (uint32_t g = groups.groupOfDisk[r]; g != NoRecord && g + 1 < groups.start.size()) {
            // Bare names are numbered from 0 in group order.
            uint32_t seq = 0;
            for (uint32_t i = groups.start[g]; i < groups.start[g + 1]; ++i)
                if (std::string e = sink.File(r, seq++, disks[r], nullptr, groups.Name(groups.order[i])); !e.empty())
                    return e;
        }
        if (std::string e = sink.EndDiskette(); !e.empty()) return e;
    }
    // Next returning false can mean either the end or a failure, so both cursors are checked. On
    // failure Finish is not called, and the sink's destructor removes its .part output.
    if ((cursor && cursor->Failed()) || (diskettes && diskettes->Failed()))
        return "the details store failed while it was read";
    return sink.Finish();
}

}  // namespace

int RunExport(int argc, char** argv) {
    CLI::App app("Exports the whole catalogue. csv: OUTPUT is a folder that receives diskettes.csv\n"
                 "and files.csv; json: one document {\"diskettes\": [{..., \"files\": [{...}]}]};\n"
                 "sqlite: a new database with the tables diskettes and files. Diskettes carry\n"
                 "record, box, number, label, format, program, version, set, category, status,\n"
                 "remark1, remark2, source and sha1 (of the image read in, where known), system\n"
                 "(the file system) and unreadable (the sectors that could not be read); files\n"
                 "carry record, box, number, label, program, path, size, modified, damaged,\n"
                 "long_path, type, crc32 and attributes. A file is written under a temporary\n"
                 "name and takes its own only when complete.",
                 "floppothek export");
    std::string dataDir, output, format;
    AddDataOption(app, dataDir);
    // IsMember admits only the three names, so every later branch that is neither csv nor json is
    // sqlite.
    app.add_option("--format", format, "csv, json or sqlite")
        ->type_name("FORMAT")
        ->required()
        ->check(CLI::IsMember({"csv", "json", "sqlite"}).description(""));
    app.add_option("--output", output, "the folder (csv) or file (json, sqlite; - for stdout) to write")
        ->type_name("PATH")
        ->required();
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    // The output path counts from where the command was given, not from the data directory.
    fs::path target = fs::absolute(output);
    // The names inh.dat keeps are read with the diskette records and the store, as one state.
    DataDir data;
    ContentGroups groups;
    // The callback runs while Open holds the catalogue, so the groups match the diskette records
    // that were loaded.
    if (std::string err = data.Open(dataDir, [&] { groups.Load(data); }); !err.empty())
        return Fail("export", ExitNoCatalogue, err);

    if (output == "-") {
        // Refused because csv writes two files into a folder, which cannot go to one stream.
        if (format == "csv") return Fail("export", ExitUsage, "csv writes a folder; --output - is for json and sqlite");
        std::string err;
        // The sink writes to the temporary path that ThroughStandardOutput gives it, and err
        // carries any message out of the lambda.
        int rc = ThroughStandardOutput(
            [&](const fs::path& temp) {
                std::unique_ptr<Sink> sink;
                if (format == "json") {
                    auto s = std::make_unique<JsonSink>();
                    err = s->Open(temp);
                    sink = std::move(s);
                } else {
                    auto s = std::make_unique<SqliteSink>();
                    err = s->Open(temp);
                    sink = std::move(s);
                }
                if (err.empty()) err = ExportAll(data, groups, *sink);
                return err.empty() ? ExitOk : ExitWriteFailed;
            },
            err);
        return rc == ExitOk ? ExitOk : Fail("export", rc, err);
    }
    std::unique_ptr<Sink> sink;
    std::string err;
    if (format == "csv") {
        auto s = std::make_unique<CsvSink>();
        err = s->Open(target);
        sink = std::move(s);
    } else if (format == "json") {
        auto s = std::make_unique<JsonSink>();
        err = s->Open(target);
        sink = std::move(s);
    } else {
        auto s = std::make_unique<SqliteSink>();
        err = s->Open(target);
        sink = std::move(s);
    }
    // Any failure, in opening or in the export, is ExitWriteFailed. The sink is destroyed on
    // return, which removes its .part output.
    if (err.empty()) err = ExportAll(data, groups, *sink);
    if (!err.empty()) return Fail("export", ExitWriteFailed, err);
    return ExitOk;
}

}  // namespace cli
