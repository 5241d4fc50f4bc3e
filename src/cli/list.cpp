// floppothek list: the diskettes of the catalogue or of one box, or the
// files of one diskette.
#include "cli/common.h"

namespace cli {

// Lists the files of each diskette matching BOX/NUMBER when the argument holds a slash, otherwise
// one row per diskette of the whole catalogue or of one box, and returns the exit code.
int RunList(int argc, char** argv) {
    CLI::App app("Lists all diskettes, the diskettes of a box (BOX), or the files of one diskette\n"
                 "(BOX/NUMBER). Diskette columns: record, box, number, label, format, program,\n"
                 "version, set, category, status, remark1, remark2, then from the details store the\n"
                 "file system and \"damaged\" where sectors could not be read. File columns as in\n"
                 "find: every entry at every depth where the details store knows the diskette,\n"
                 "else the names of the catalogue's contents file.",
                 "floppothek list");
    std::string dataDir, which;
    Format format = Format::Text;
    app.add_option("which", which, "a box, or a diskette by box and number")->type_name("BOX[/NUMBER]");
    AddDataOption(app, dataDir);
    AddFormatOption(app, format);
    // A result of zero or more ends the run with that code; only a negative one goes on to list.
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    bool oneDiskette = which.find('/') != std::string::npos;
    std::string box, number;
    // Without a slash only the box is filled, so "7" lists box 7, while an empty argument leaves
    // box empty and every diskette is listed.
    ParsePair(which, box, oneDiskette ? &number : nullptr);

    DataDir data;
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("list", ExitNoCatalogue, err);

    if (oneDiskette) {
        std::vector<uint32_t> records = data.RecordsOf(box, number);
        if (records.empty()) return Fail("list", ExitNothingFound, "no diskette " + which);
        RecordWriter out(format, FileColumns, stdout);
        // Diskettes that share box and number are listed one after the other.
        for (uint32_t r : records)
            if (!FilesOfDiskette(data, r, [&](const std::vector<std::string>& row) { out.Row(row); }))
                return Fail("list", ExitNoCatalogue, "the details store failed while it was read");
        if (!out.Finish()) return Fail("list", ExitWriteFailed, "cannot write the output");
        return ExitOk;
    }
    RecordWriter out(format, DisketteColumns, stdout);
    const std::vector<DiskRecord>& disks = data.Disks();
    // The store's diskette rows come by record number beside the records.
    std::unique_ptr<catalog::DisketteCursor> stored = data.Store().AllDiskettes();
    catalog::StoredDiskette details;
    bool more = stored && stored->Next(details);
    for (uint32_t r = 0; r < disks.size(); ++r) {
        while (more && details.record < r) more = stored->Next(details);
        if (which.empty() || disks[r].Box == box)
            out.Row(DisketteRow(r, disks[r], more && details.record == r && data.Belongs(details) ? &details : nullptr));
    }
    // A cursor failure is checked only after the loop, so rows written before it stay in the
    // output.
    if (stored && stored->Failed()) return Fail("list", ExitNoCatalogue, "the details store failed while it was read");
    if (!out.Finish()) return Fail("list", ExitWriteFailed, "cannot write the output");
    // A named box with no diskette counts as nothing found.
    if (!which.empty() && out.Rows() == 0) return Fail("list", ExitNothingFound, "no diskette in box " + which);
    return ExitOk;
}

}  // namespace cli
