// floppothek report: what the collection holds and what it lacks.
#include <filesystem>

#include "cli/common.h"
#include "web/pages.h"
#include "web/report.h"

namespace cli {

// Defined in publish.cpp, so --lang takes the same values and default in both commands.
void AddLangOption(CLI::App& app, web::Lang& lang);   // publish.cpp

namespace {

// The records' places as box/number joined by commas, e.g. A/1, A/3.
std::string Where(const web::Catalogue& c, const std::vector<uint32_t>& records) {
    std::string s;
    for (uint32_t r : records) {
        if (!s.empty()) s += ", ";
        const DiskRecord& d = c.Disks()[r].disk;
        s += Utf8Of(d.Box.View()) + "/" + Utf8Of(d.NumberInBox.View());
    }
    return s;
}

// One missing disk gives Disk 2 of 3 missing; several give Disks 2, 3 of 5 missing.
std::string MissingText(const web::IncompleteSet& s) {
    std::string t;
    if (s.missing.size() == 1) return "Disk " + std::to_string(s.missing[0]) + " of " + std::to_string(s.total) + " missing";
    for (int k : s.missing) t += (t.empty() ? "" : ", ") + std::to_string(k);
    return "Disks " + t + " of " + std::to_string(s.total) + " missing";
}

// The report as rows of four columns: section, item, count, detail.
std::vector<std::vector<std::string>> Rows(const web::Catalogue& c, const web::Report& report) {
    // Sections come in a fixed order: the counts per dimension, then incomplete, damaged,
    // duplicate and DAT rows; each section's rows are adjacent, which Html relies on.
    std::vector<std::vector<std::string>> rows;
    for (const auto& [dimension, counts] : report.counts)
        for (const auto& [value, n] : counts) rows.push_back({dimension, value, std::to_string(n), ""});
    for (const web::IncompleteSet& s : report.incomplete)
        rows.push_back({"incomplete", s.program + (s.version.empty() ? "" : " " + s.version),
                        std::to_string(s.present.size()), MissingText(s) + "; present: " + Where(c, s.present)});
    for (uint32_t r : report.damaged) {
        const DiskRecord& d = c.Disks()[r].disk;
        const web::DisketteExtra& e = c.Disks()[r].extra;
        // Each damaged diskette counts 1; the detail names the program and each kind of damage
        // found.
        rows.push_back({"damaged", Utf8Of(d.Box.View()) + "/" + Utf8Of(d.NumberInBox.View()), "1",
                        Utf8Of(d.ProgramName.View()) + (e.unreadable ? "; unreadable sectors" : "") +
                            (e.damagedFiles ? "; damaged files" : "")});
    }
    for (const auto& [sha1, records] : report.duplicates)
        rows.push_back({"duplicate", sha1, std::to_string(records.size()), Where(c, records)});
    for (const web::DatReport& dat : report.dats)
        for (const web::DatEntry& e : dat.entries)
            rows.push_back({e.found.empty() ? "dat-missing" : "dat-present", e.game + " / " + e.rom,
                            std::to_string(e.found.size()),
                            std::filesystem::path(dat.file).filename().string() +
                                (e.found.empty() ? "" : ": " + Where(c, e.found))});
    return rows;
}

std::string Html(const web::Catalogue& c, const web::Report& report, web::Lang lang) {
    std::string h = web::PageStart(lang, "Floppothek", "Report", "");
    h += "<h1>Report</h1>\n";
    std::string section;
    for (const auto& row : Rows(c, report)) {
        // A new section closes the previous table and opens a heading and a table; every text is
        // escaped, since names come from the catalogue.
        if (row[0] != section) {
            if (!section.empty()) h += "</table>\n";
            section = row[0];
            h += "<h2>" + web::Escape(section) + "</h2>\n<table>\n";
        }
        h += "<tr><td>" + web::Escape(row[1]) + "</td><td class=\"n\">" + web::Escape(row[2]) + "</td><td>" +
             web::Escape(row[3]) + "</td></tr>\n";
    }
    // Closes the last table, unless the report has no rows at all.
    if (!section.empty()) h += "</table>\n";
    return h + web::PageEnd();
}

}  // namespace

int RunReport(int argc, char** argv) {
    CLI::App app("Reports on the collection: diskettes counted by box, category, status, format,\n"
                 "machine and year of the newest file; sets with diskettes missing ('Disk 2 of 3\n"
                 "missing'); damaged diskettes; diskettes read from identical images. With --dat:\n"
                 "for each DAT entry whether the catalogue has it (by the image's SHA-1) and where;\n"
                 "--fixdat writes the missing entries as a DAT. Columns: section, item, count, detail.",
                 "floppothek report");
    std::string dataDir, format = "text", fixdat;
    std::vector<std::string> dats;
    bool force = false;
    web::Lang lang;
    app.add_option("--format", format, "text, csv, json or html (default text)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "csv", "json", "html"}));
    app.add_option("--dat", dats, "DAT files to compare with")->type_name("FILE")->expected(1, -1);
    app.add_option("--fixdat", fixdat, "write the DAT entries the catalogue lacks to this file")->type_name("OUT.dat");
    app.add_flag("--force", force, "replace an existing --fixdat file");
    AddLangOption(app, lang);
    AddDataOption(app, dataDir);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;
    if (!fixdat.empty() && dats.empty()) return Fail("report", ExitUsage, "--fixdat needs --dat");
    // The report itself goes to standard output; the DAT beside it needs a file of its own.
    if (fixdat == "-") return Fail("report", ExitUsage, "--fixdat - would mix the DAT into the report; name a file");

    std::filesystem::path startDir = std::filesystem::current_path();
    // DAT paths, the data folder and the --fixdat file are resolved against the folder the command
    // started in; an absolute path stays as it is, since operator/ keeps it.
    for (std::string& d : dats) d = (startDir / d).string();
    web::Catalogue catalogue;
    if (std::string err = catalogue.Open(dataDir.empty() ? startDir.string() : (startDir / dataDir).string());
        !err.empty())
        return Fail("report", ExitNoCatalogue, err);
    web::Report report;
    if (std::string err = web::MakeReport(catalogue, dats, report); !err.empty())
        return Fail("report", ExitNoCatalogue, err);

    // The fix DAT is written before the report, so failing to write it ends the command with no
    // report printed.
    if (!fixdat.empty()) {
        std::string x = web::FixDat(report), err;
        auto fill = [&](platform::HostFile& out, std::string& error) {
            // fill treats a zero return from WriteAt as success.
            if (out.WriteAt(0, x.data(), x.size()) == 0) return ExitOk;
            error = "cannot write " + fixdat;
            return ExitWriteFailed;
        };
        std::filesystem::path target = std::filesystem::path(fixdat).is_absolute() ? std::filesystem::path(fixdat) : startDir / fixdat;
        // WriteNewFile gets --force to decide what happens to an existing file.
        if (int rc = WriteNewFile(target, force, fill, err); rc != ExitOk) return Fail("report", rc, err);
    }
    // HTML is built whole in memory and written at once, outside RecordWriter.
    if (format == "html") {
        std::string h = Html(catalogue, report, lang);
        if (std::fwrite(h.data(), 1, h.size(), stdout) != h.size() || std::fflush(stdout) != 0)
            return Fail("report", ExitWriteFailed, "cannot write the output");
        return ExitOk;
    }
    // Only count is a number column: right-aligned in text and unquoted in JSON.
    static const std::vector<Column> Columns = {{"section"}, {"item"}, {"count", true}, {"detail"}};
    RecordWriter out(format == "csv" ? Format::Csv : format == "json" ? Format::Json : Format::Text, Columns, stdout);
    for (const auto& row : Rows(catalogue, report)) out.Row(row);
    // Finish returns false when a write or the flush of standard output failed.
    if (!out.Finish()) return Fail("report", ExitWriteFailed, "cannot write the output");
    return ExitOk;
}

}  // namespace cli
