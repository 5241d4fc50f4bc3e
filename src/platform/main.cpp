// The process entry: reads the command line into the platform's settings,
// puts the diskette sources into the drives and runs the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program.h"
#include "cli/cli.h"
#include "media/formats.h"
#include "platform/dos.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace {

// Printed to stdout by --help; errors point the user here instead.
const char* const Usage =
    "Usage: floppothek [--drive-a PATH] [--drive-b PATH] [--printer TARGET] [--scale N]\n"
    "                  [--headless --script FILE [--trace-text FILE]]\n"
    "       floppothek --dir SOURCE\n"
    "\n"
    "Floppothek keeps a catalogue of floppy diskettes in the current directory.\n"
    "\n"
    "  --drive-a PATH     diskette source for drive A: (image file in any supported format,\n"
    "                     archive, ARCHIVE#ENTRY, block device or folder; default /dev/fd0)\n"
    "  --drive-b PATH     the same for drive B: (default /dev/fd1)\n"
    "  --printer TARGET   file:PATH, dev:PATH or cmd:PROGRAM ARGS... (default: the file\n"
    "                     LPT1.PRN in the start directory)\n"
    "  --scale N          window scale factor (default 2)\n"
    "  --headless         run without a window, driven by --script FILE\n"
    "  --script FILE      the script of a headless run\n"
    "  --trace-text FILE  write every text drawn as a line X Y COLOUR TEXT\n"
    "  --dir SOURCE       list a diskette source as the program sees it, then exit\n"
    "  --help             this text\n";

// Exit code 64 is the sysexits usage-error code, used for every command-line mistake.
[[noreturn]] void BadCommandLine(const std::string& what) {
    std::fprintf(stderr, "floppothek: %s\n(see floppothek --help)\n", what.c_str());
    std::exit(64);
}

}  // namespace

// Options are read in any order; conflicting combinations are only checked after the whole loop,
// so a later option may still satisfy an earlier one.
int main(int argc, char** argv) {
    // Images in other formats and archives go into the drives like raw images.
    media::RegisterImageOpeners();
    // A first word that is no option names a subcommand.
    if (argc > 1 && argv[1][0] != '-') {
        // The command sees the argument list shifted by one, so its own argv[0] is the command
        // name.
        const cli::Command* command = cli::FindCommand(argv[1]);
        if (command == nullptr) BadCommandLine(std::string("unknown command ") + argv[1]);
        return command->run(argc - 1, argv + 1);
    }
    std::string driveA = "/dev/fd0";
    std::string driveB = "/dev/fd1";
    std::string dirSource;
    bool listDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i so the loop skips it; an
        // option at the end without a value is a usage error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) BadCommandLine("option " + arg + " needs a value");
            return argv[++i];
        };
        // --help stops at once, ignoring later arguments; a bad option before it has already ended
        // the run.
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--drive-a") {
            driveA = value();
        } else if (arg == "--drive-b") {
            driveB = value();
        } else if (arg == "--printer") {
            Options.printer = value();
            // rfind(prefix, 0) == 0 is a starts-with test on each of the three allowed prefixes.
            if (Options.printer.rfind("file:", 0) != 0 && Options.printer.rfind("dev:", 0) != 0 &&
                Options.printer.rfind("cmd:", 0) != 0)
                BadCommandLine("--printer takes file:PATH, dev:PATH or cmd:PROGRAM ARGS...");
        } else if (arg == "--scale") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // end == start rejects an empty or non-numeric value, and *end != '\0' rejects
            // trailing text: "3" passes, while "2x", "0" and "9" are refused.
            if (end == v.c_str() || *end != '\0' || n < 1 || n > 8)
                BadCommandLine("--scale takes a whole number from 1 to 8");
            Options.scale = static_cast<int>(n);
        } else if (arg == "--headless") {
            Options.headless = true;
        } else if (arg == "--script") {
            Options.script = value();
        } else if (arg == "--trace-text") {
            Options.traceText = value();
        } else if (arg == "--dir") {
            dirSource = value();
            listDir = true;
        } else {
            BadCommandLine("unknown option " + arg);
        }
    }
    // --dir lists and returns before the headless and script checks, so those options go unchecked
    // then, and no diskette is inserted.
    if (listDir) return PrintDirListing(dirSource);
    if (Options.headless && Options.script.empty()) BadCommandLine("--headless needs --script FILE");
    if (!Options.headless && !Options.script.empty()) BadCommandLine("--script goes with --headless");
    // The trace file is opened before any drawing, and failing to open it counts as a usage error
    // with code 64.
    if (!Options.traceText.empty()) {
        std::FILE* trace = std::fopen(Options.traceText.c_str(), "w");
        if (trace == nullptr) BadCommandLine("cannot write the trace file " + Options.traceText);
        SetTextTrace(trace);
    }
    // Each drive defaults to /dev/fd0 or /dev/fd1 unless --drive-a or --drive-b replaced it.
    InsertDiskette('A', driveA);
    InsertDiskette('B', driveB);
    ProgramMain();
    // Ends the run with code 0 once ProgramMain returns.
    EndProgram(0);
}
