// floppothek find: the window search's three criteria from a shell, and a
// search of the full paths the details store keeps.
#include <array>
#include <cstdio>
#include <iterator>

#include "catalog/scan.h"
#include "cli/common.h"
#include "platform/system.h"

namespace cli {

namespace {

// The stored file a content record's bare name stands for, when the details
// store knows the diskette and exactly one of its entries on the first two
// levels (the levels inh.dat records) carries that name.
class StoredNames {
public:
    explicit StoredNames(DataDir& data) : data_(data) {}

    const catalog::StoredFile* Lookup(uint32_t record, std::string_view cp437Name) {
        if (!data_.Store().Available() || data_.Details(record) == nullptr) return nullptr;
        // The one name asked is looked up: nothing of the diskette is kept.
        found_ = data_.Store().UniqueNearTop(record, Utf8Of(cp437Name));
        return found_ ? &*found_ : nullptr;
    }

private:
    DataDir& data_;
    std::optional<catalog::StoredFile> found_;
};

// Whether the content records hold this stored file under a name that
// holds text (upper-cased code page 437, as the window's search takes it):
// they keep the short names of the first two levels.
bool ContentRecordsHold(const catalog::StoredFile& f, const std::string& text) {
    size_t slash = f.path.find('\\');
    if (slash != std::string::npos && f.path.find('\\', slash + 1) != std::string::npos) return false;
    std::string base = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    return Utf8ToCp437(base).find(text) != std::string::npos;
}

// The rows of content hits: tens of thousands for a common name. A
// diskette's columns are converted once for its hits in a row, the name into
// a reused buffer, so that a hit costs no allocation.
class HitRows {
public:
    HitRows(RecordWriter& out, DataDir& data) : out_(out), data_(data), stored_(data) {}

    void Add(const ContentHit& hit) {
        const DiskRecord& disk = data_.Disks()[hit.diskRecord];
        if (const catalog::StoredFile* f = stored_.Lookup(hit.diskRecord, hit.fileName.View())) {
            out_.Row(FileRow(disk, *f));
            return;
        }
        if (hit.diskRecord != diskRecord_) {
            diskRecord_ = hit.diskRecord;
            const std::string_view fields[] = {disk.Box.View(), disk.NumberInBox.View(), disk.Label.View(),
                                               disk.ProgramName.View()};
            for (size_t i = 0; i < diskColumns_.size(); ++i) {
                diskColumns_[i].clear();
                AppendUtf8(diskColumns_[i], fields[i]);
            }
        }
        name_.clear();
        AppendUtf8(name_, hit.fileName.View());
        // box, number, label, program, path; size and modified unknown.
        const std::string_view row[] = {diskColumns_[0], diskColumns_[1], diskColumns_[2], diskColumns_[3], name_};
        out_.Row(row, std::size(row));
    }

    // One content scan of inh.dat (by extension or by name), every hit a row.
    void Scan(void (*start)(ContentScan&, std::string_view), bool (*next)(ContentScan&, ContentHit&),
              std::string_view text) {
        ContentScan scan;
        start(scan, text);
        ContentHit hit;
        while (next(scan, hit)) Add(hit);
        EndContentScan(scan);
    }

private:
    RecordWriter& out_;
    DataDir& data_;
    StoredNames stored_;
    uint32_t diskRecord_ = UINT32_MAX;
    std::array<std::string, 4> diskColumns_;   // box, number, label, program
    std::string name_;
};

// The rows gathered in a temporary file, to standard output.
bool CopyToOutput(std::FILE* rows) {
    std::rewind(rows);
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, rows)) > 0)
        if (std::fwrite(buffer, 1, n, stdout) != n) return false;
    return !std::ferror(rows) && std::fflush(stdout) == 0;
}

}  // namespace

int RunFind(int argc, char** argv) {
    CLI::App app("Finds files and diskettes in the catalogue. --ext, --name and --box follow the\n"
                 "search of the window program: the text is upper-cased (a to z only); --ext\n"
                 "matches the last three characters of a name, --name any part of a file name\n"
                 "and then of the program name and remark lines (a diskette once per place the\n"
                 "text stands), then the files only the details store knows (deeper folders, long\n"
                 "names: any case), each with its folder; --box one diskette. --path matches the\n"
                 "full paths and long paths the details store keeps (case-insensitive, * and ? as\n"
                 "wildcards, / or \\ between folders). Columns: box, number, label, program, path,\n"
                 "size, modified, damaged, long_path, type.",
                 "floppothek find");
    std::string dataDir, ext, name, box, path;
    Format format = Format::Text;
    auto* group = app.add_option_group("criterion");
    CLI::Option* extOpt = group->add_option("--ext", ext, "extension (at most 3 characters), e.g. TXT")->type_name("TEXT");
    CLI::Option* nameOpt = group->add_option("--name", name, "part of a file or program name")->type_name("TEXT");
    CLI::Option* boxOpt = group->add_option("--box", box, "a diskette by box and number")->type_name("BOX/NUMBER");
    group->add_option("--path", path, "full path pattern, e.g. '*\\SUB\\*.TXT'")->type_name("PATTERN");
    group->require_option(1);
    AddDataOption(app, dataDir);
    AddFormatOption(app, format);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    std::string boxText, numberText;
    if (boxOpt->count() && !ParsePair(box, boxText, &numberText))
        return Fail("find", ExitUsage, "--box takes BOX/NUMBER, e.g. 12/3");
    std::string text = UpcaseLetters(Utf8ToCp437(extOpt->count() ? ext : name));
    if (extOpt->count() && text.size() > 3)
        return Fail("find", ExitUsage, "--ext takes at most 3 characters");

    // The record files are searched while the catalogue holds still, so that
    // every hit's diskette is the one the records named at that moment (a
    // delete by another program meanwhile would shift them). The rows go to a
    // temporary file meanwhile and to the output after, so that a slow reader
    // of the output never keeps writers waiting.
    std::FILE* rows = std::tmpfile();
    if (rows == nullptr) return Fail("find", ExitWriteFailed, "cannot make a temporary file for the rows");
    RecordWriter out(format, FileColumns, rows);
    DataDir data;
    bool storeRead = true;
    auto search = [&] {
        HitRows hits(out, data);
        if (extOpt->count()) {
            if (data.HasContents()) hits.Scan(StartExtensionScan, NextExtensionHit, text);
        } else if (nameOpt->count()) {
            // First the file names, then the program names and remark lines.
            if (data.HasContents()) hits.Scan(StartFileNameScan, NextFileNameHit, text);
            DiskScan scan;
            StartProgramNameScan(scan, text);
            DiskRecord record;
            uint32_t r;
            while (NextProgramNameHit(scan, record, r)) out.Row(DiskOnlyRow(record));
            EndDiskScan(scan);
            // Then the files only the details store knows: deeper down, or
            // by a long name that holds the text where the short one does not.
            storeRead = data.Store().ForEachNameHolding(name, data.HasContents(), [&](const catalog::StoredFile& f) {
                if (!(data.HasContents() && ContentRecordsHold(f, text)) && data.Details(f.record) != nullptr)
                    out.Row(FileRow(data.Disks()[f.record], f));
                return true;
            });
        } else if (boxOpt->count()) {
            DiskScan scan;
            StartBoxScan(scan, boxText, numberText);
            DiskRecord record;
            uint32_t r;
            while (NextBoxHit(scan, record, r)) out.Row(DiskOnlyRow(record));
            EndDiskScan(scan);
        } else {
            storeRead = data.Store().ForEachMatching(path, [&](const catalog::StoredFile& f) {
                if (data.Details(f.record) != nullptr) out.Row(FileRow(data.Disks()[f.record], f));
                return true;
            });
        }
    };
    if (std::string err = data.Open(dataDir, search); !err.empty()) {
        std::fclose(rows);
        return Fail("find", ExitNoCatalogue, err);
    }
    if (!storeRead) {
        std::fclose(rows);
        return Fail("find", ExitNoCatalogue, "the details store failed while it was read");
    }
    bool written = out.Finish() && std::fflush(rows) == 0 && CopyToOutput(rows);
    std::fclose(rows);
    if (!written) return Fail("find", ExitWriteFailed, "cannot write the output");
    return out.Rows() ? ExitOk : ExitNothingFound;
}

}  // namespace cli
