// The table of subcommands. Each command lives in a file of its own in this
// folder and is entered here by name.
#include "cli/cli.h"

#include <iterator>

#include "cli/identify.h"
#include "cli/ingest.h"

namespace cli {

namespace {

const Command Table[] = {
    {"ingest", "read many diskette images (or a drive) into the catalogue at once", RunIngest},
    {"identify", "tell which DAT entry each diskette image is", RunIdentify},
};

}  // namespace

const Command* FindCommand(std::string_view name) {
    for (const Command& c : Table)
        if (c.run != nullptr && c.name == name) return &c;
    return nullptr;
}

const Command* Commands(int& count) {
    count = static_cast<int>(std::size(Table));
    return Table;
}

}  // namespace cli
