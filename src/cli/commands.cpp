// The table of subcommands. Each command lives in a file of its own in this
// folder and is entered here by name.
#include "cli/cli.h"

#include <iterator>

namespace cli {

int RunRender(int argc, char** argv);  // render.cpp

namespace {

const Command Table[] = {
    {"render", "lay a printer stream (ESC/P) out as a PDF or PNG pages", RunRender},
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
