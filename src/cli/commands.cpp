// The table of subcommands. Each command lives in a file of its own in this
// folder and is entered here by name.
#include "cli/cli.h"

#include <iterator>

namespace cli {

namespace {

const Command Table[] = {
    {"", "", nullptr},   // placeholder until the first command is entered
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
