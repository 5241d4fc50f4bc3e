// The subcommands of floppothek (`floppothek find ...`, `floppothek list ...`):
// small tools over the catalogue core that start without the window libraries.
//
// Exit codes shared by every command: 0 success, 1 a search found nothing,
// 2 a usage error; any other failure prints one line on stderr and returns
// a code of its own (documented in the command's --help).
#pragma once
#include <string_view>

namespace cli {

constexpr int ExitOk = 0;
constexpr int ExitNothingFound = 1;
constexpr int ExitUsage = 2;

// One subcommand: its name, a one-line summary for `floppothek --help`, and
// its entry point, called with argv[0] = the subcommand's name.
struct Command {
    std::string_view name;
    std::string_view summary;
    int (*run)(int argc, char** argv);
};

// The command named `name`, or nullptr.
const Command* FindCommand(std::string_view name);
// The table of commands, for the program's --help.
const Command* Commands(int& count);

}  // namespace cli
