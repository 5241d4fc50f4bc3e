// The table of subcommands. Each command lives in a file of its own in this
// folder and is entered here by name.
#include "cli/cli.h"

#include <iterator>

#include "cli/identify.h"
#include "cli/ingest.h"

namespace cli {

// Entry points the table below names; RunIngest and RunIdentify are declared in the included
// ingest and identify headers instead, and each one is called with argv[0] set to the subcommand's
// name.
int RunRender(int argc, char** argv);  // render.cpp
int RunFind(int argc, char** argv);
int RunList(int argc, char** argv);
int RunExport(int argc, char** argv);
int RunDelete(int argc, char** argv);
int RunMove(int argc, char** argv);
int RunDupes(int argc, char** argv);
int RunExtract(int argc, char** argv);
int RunConvert(int argc, char** argv);
int RunPublish(int argc, char** argv);   // publish.cpp
int RunServe(int argc, char** argv);     // serve.cpp
int RunReport(int argc, char** argv);    // report.cpp

namespace {

// Commands hands this array out as it is, so the order of its entries is the order callers walk
// them in.
const Command Table[] = {
    {"find", "find files and diskettes (--ext, --name, --box, --path)", RunFind},
    {"list", "list the diskettes, those of a box, or one diskette's files", RunList},
    {"export", "export the whole catalogue as CSV, JSON or an SQLite database", RunExport},
    {"dupes", "list files and images that are on more than one diskette", RunDupes},
    {"delete", "delete a diskette with its files and details", RunDelete},
    {"move", "give a diskette a new box and number", RunMove},
    {"extract", "copy a file out of the image a diskette was read from", RunExtract},
    {"convert", "write any diskette source (other formats, archives, flux) as a raw image", RunConvert},
    {"ingest", "read many diskette images (or a drive) into the catalogue at once", RunIngest},
    {"identify", "tell which DAT entry each diskette image is", RunIdentify},
    {"publish", "write the catalogue as a static web site", RunPublish},
    {"serve", "serve the catalogue's pages and a JSON API over HTTP (read-only)", RunServe},
    {"report", "counts, incomplete sets, damage, duplicates; compare with DAT files", RunReport},
    {"render", "lay a printer stream (ESC/P) out as a PDF or PNG pages", RunRender},
};

}  // namespace

// A linear search over the table: the comparison is of string contents and case-sensitive, so
// "Find" or an empty name yields nullptr, and the first matching entry wins.
const Command* FindCommand(std::string_view name) {
    // Entries without an entry point are skipped as if absent.
    for (const Command& c : Table)
        if (c.run != nullptr && c.name == name) return &c;
    return nullptr;
}

const Command* Commands(int& count) {
    // std::size counts the entries at compile time (14 here), so adding a row needs no other
    // change.
    count = static_cast<int>(std::size(Table));
    return Table;
}

}  // namespace cli
