// floppothek dupes: the same file on several diskettes (equal size and
// CRC32) and diskettes read from identical images (equal SHA-1), from the
// details store.
#include <cinttypes>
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
    // group when it spans more than one diskette still in the catalogue. Only
    // the run at hand is kept.
    std::vector<catalog::StoredFile> run;
    auto endRun = [&] {
        std::set<uint32_t> disks;
        for (const catalog::StoredFile& f : run) disks.insert(f.record);
        if (disks.size() > 1) {
            ++group;
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08" PRIx32, *run.front().crc32);
            for (const catalog::StoredFile& f : run) place("file", f.record, f.path, std::to_string(f.size), crc);
        }
        run.clear();
    };
    bool read = store.ForEachSharingContents([&](const catalog::StoredFile& f) {
        if (!run.empty() && (f.size != run.front().size || f.crc32 != run.front().crc32)) endRun();
        if (data.Details(f.record) != nullptr) run.push_back(f);
        return true;
    });
    endRun();

    // Images: diskettes with the same SHA-1, in runs as well.
    std::vector<catalog::StoredDiskette> images;
    auto endImages = [&] {
        if (images.size() > 1) {
            ++group;
            for (const catalog::StoredDiskette& d : images)
                place("image", d.record, d.source, d.imageSize ? std::to_string(*d.imageSize) : "", d.sha1);
        }
        images.clear();
    };
    read = read && store.ForEachSharingImage([&](const catalog::StoredDiskette& d) {
        if (!images.empty() && d.sha1 != images.front().sha1) endImages();
        if (data.Belongs(d)) images.push_back(d);
        return true;
    });
    endImages();
    if (!read) return Fail("dupes", ExitNoCatalogue, "the details store failed while it was read");
    if (!out.Finish()) return Fail("dupes", ExitWriteFailed, "cannot write the output");
    return out.Rows() ? ExitOk : ExitNothingFound;
}

}  // namespace cli
