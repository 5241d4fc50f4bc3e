// floppothek move: gives a diskette a new box and number, its content
// records and details with it, all or nothing.
#include "catalog/catalog.h"
#include "cli/common.h"
#include "platform/system.h"

namespace cli {

int RunMove(int argc, char** argv) {
    CLI::App app("Moves a diskette to a new box and number (1 to 4 characters each) that no\n"
                 "other diskette has; its file names and details go with it. Where several\n"
                 "diskettes share the old box and number, they are listed and nothing is moved:\n"
                 "--record N picks one; the file names then stay with the diskettes that keep\n"
                 "the old box and number.",
                 "floppothek move");
    std::string dataDir, which, target;
    std::optional<uint32_t> record;
    app.add_option("diskette", which, "the diskette")->type_name("BOX/NUMBER")->required();
    app.add_option("target", target, "its new box and number")->type_name("NEWBOX/NEWNUMBER")->required();
    app.add_option("--record", record, "the record number (the running number, from 1), where several diskettes share BOX/NUMBER")
        ->type_name("N");
    AddDataOption(app, dataDir);
    // Parse returns a non-negative exit code when the command ends here, and a negative one to go
    // on.
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    std::string box, number;
    // Checked before the catalogue is opened: a target such as A/12 passes, while A/ or ABCDE/1 is
    // refused as a usage error.
    if (!ParsePair(target, box, &number) || box.empty() || number.empty() || box.size() > 4 || number.size() > 4)
        return Fail("move", ExitUsage, "the new place is NEWBOX/NEWNUMBER, each 1 to 4 characters");

    DataDir data;
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("move", ExitNoCatalogue, err);
    // PickDiskette reports its own error and returns the exit code negated, so -3 becomes exit
    // code 3; otherwise the value is the record index used below.
    int64_t picked = PickDiskette("move", data, which, record);
    if (picked < 0) return static_cast<int>(-picked);
    // A box and number name one diskette: moving onto one that is taken would make two share it.
    if (std::vector<uint32_t> taken = data.RecordsOf(box, number); !taken.empty())
        return Fail("move", ExitRefused, target + " is already diskette record " + std::to_string(ShownRecord(taken[0])) +
                                             " (" + Utf8Of(data.Disks()[taken[0]].ProgramName.View()) + ")");

    // Taken before the move, so the summary still names the old box and number.
    std::string what = DisketteSummary(data, static_cast<uint32_t>(picked), false);
    // The core checks under its lock that the record is still the one picked here.
    catalog::Catalog catalog(data.Path());
    catalog::ContentsMove moved = catalog::ContentsMove::None;
    // Passing the record as it was read lets Move detect a change made meanwhile; on success moved
    // tells what became of the file names.
    if (catalog::Error e = catalog.Move(static_cast<uint32_t>(picked), box, number, &moved, &data.Disks()[picked]))
        return CoreFailure("move", e.code, e.message);
    if (std::string notice = catalog.StoreNotice(); !notice.empty()) std::fprintf(stderr, "floppothek: %s\n", notice.c_str());
    // KeptShared happens when other diskettes still have the old place, so the notice names that
    // old place, not the new one.
    if (moved == catalog::ContentsMove::KeptShared)
        std::fprintf(stderr,
                     "floppothek move: the file names stay with the other diskette of %s; the moved "
                     "diskette has none in the contents file\n",
                     which.c_str());
    // Box and number are code page 437 text and go through ShownText, so no control character
    // reaches the terminal.
    std::printf("moved %s to %s/%s\n", ShownText(what).c_str(), ShownText(Utf8Of(box)).c_str(), ShownText(Utf8Of(number)).c_str());
    return ExitOk;
}

}  // namespace cli
