// floppothek dupes: the same file on several diskettes (equal size and
// CRC32) and diskettes read from identical images (equal SHA-1), from the
// details store.
#include <cinttypes>
#include <map>
#include <set>

#include "cli/common.h"

namespace cli {

int RunDupes(int argc, char** argv) {
    CLI::App app("Lists files that lie on more than one diskette (equal size and CRC32; empty\n"
                 "files and folders are left out) and diskettes whose images are identical\n"
                 "(equal SHA-1). Each group lists its places. Only diskettes the details store\n"
                 "knows take part. Columns: group, kind (file or image), box, number, path (the\n"
                 "image's source for an image), size, checksum (CRC32 or SHA-1, in hex).",
                 "floppothek dupes");
    std::string dataDir;
    Format format = Format::Text;
    AddDataOption(app, dataDir);
    AddFormatOption(app, format);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    DataDir data;
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("dupes", ExitNoCatalogue, err);
    catalog::DetailsQuery& store = data.Store();

    const std::vector<Column> columns = {{"group", true}, {"kind"}, {"box"}, {"number"},
                                         {"path"},        {"size", true}, {"checksum"}};
    RecordWriter out(format, columns, stdout);
    int group = 0;
    auto place = [&](const char* kind, uint32_t record, const std::string& path, const std::string& size,
                     const std::string& checksum) {
        const DiskRecord& d = data.Disks()[record];
        out.Row({std::to_string(group), kind, Utf8Of(d.Box.View()), Utf8Of(d.NumberInBox.View()), path, size,
                 checksum});
    };

    // Files: the rows come ordered by size and CRC32; a run of equal ones is a
    // group when it spans more than one diskette still in the catalogue.
    std::vector<catalog::StoredFile> files = store.FilesSharingContents();
    for (size_t i = 0; i < files.size();) {
        size_t j = i;
        std::set<uint32_t> disks;
        std::vector<const catalog::StoredFile*> places;
        for (; j < files.size() && files[j].size == files[i].size && files[j].crc32 == files[i].crc32; ++j) {
            if (data.Details(files[j].record) == nullptr) continue;
            disks.insert(files[j].record);
            places.push_back(&files[j]);
        }
        if (disks.size() > 1) {
            ++group;
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08" PRIx32, *files[i].crc32);
            for (const catalog::StoredFile* f : places) place("file", f->record, f->path, std::to_string(f->size), crc);
        }
        i = j;
    }

    // Images: diskettes with the same SHA-1.
    std::map<std::string, std::vector<uint32_t>> bySha1;
    for (uint32_t r = 0; r < data.Disks().size(); ++r)
        if (const catalog::StoredDiskette* d = data.Details(r); d && !d->sha1.empty()) bySha1[d->sha1].push_back(r);
    for (const auto& [sha1, records] : bySha1) {
        if (records.size() < 2) continue;
        ++group;
        for (uint32_t r : records) {
            const catalog::StoredDiskette* d = data.Details(r);
            place("image", r, d->source, d->imageSize ? std::to_string(*d->imageSize) : "", sha1);
        }
    }
    if (!out.Finish()) return Fail("dupes", ExitWriteFailed, "cannot write the output");
    return out.Rows() ? ExitOk : ExitNothingFound;
}

}  // namespace cli
