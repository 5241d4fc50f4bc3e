// floppothek delete: takes a diskette out of the catalogue, with its
// content records and its details, all or nothing.
#include "catalog/catalog.h"
#include "cli/common.h"

namespace cli {

int RunDelete(int argc, char** argv) {
    CLI::App app("Deletes a diskette from the catalogue, with its file names and its details.\n"
                 "The diskettes behind it move up one record number. Where several diskettes\n"
                 "share the box and number, they are listed and nothing is deleted: --record N\n"
                 "picks one. The file names stay while another diskette shares its box and number.",
                 "floppothek delete");
    std::string dataDir, which;
    std::optional<uint32_t> record;
    app.add_option("diskette", which, "the diskette")->type_name("BOX/NUMBER")->required();
    app.add_option("--record", record, "the record number (the running number, from 1), where several diskettes share BOX/NUMBER")
        ->type_name("N");
    AddDataOption(app, dataDir);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    DataDir data;
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("delete", ExitNoCatalogue, err);
    int64_t picked = PickDiskette("delete", data, which, record);
    if (picked < 0) return static_cast<int>(-picked);

    std::string what = DisketteSummary(data, static_cast<uint32_t>(picked), true);
    // The core checks under its lock that the record is still the one picked here.
    catalog::Catalog catalog(data.Path());
    if (catalog::Error e = catalog.Delete(static_cast<uint32_t>(picked), &data.Disks()[picked]))
        return CoreFailure("delete", e.code, e.message);
    if (std::string notice = catalog.StoreNotice(); !notice.empty()) std::fprintf(stderr, "floppothek: %s\n", notice.c_str());
    std::printf("deleted %s\n", ShownText(what).c_str());
    return ExitOk;
}

}  // namespace cli
