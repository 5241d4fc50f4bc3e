// The process entry: reads the command line into the platform's settings,
// puts the diskette sources into the drives and runs the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program.h"
#include "cli/cli.h"
#include "media/formats.h"
#include "platform/backend.h"
#include "dos/dos.h"
#include "platform/graph.h"
#include "platform/paths.h"
#include "dos/printer.h"
#include "platform/system.h"
#include "ui/texts.h"

namespace {

// The defaults this text names for --drive-a and --drive-b are the initial values of driveA and
// driveB below, so a change to one needs the other.
const char* const Usage =
    "Usage: floppothek [--drive-a PATH] [--drive-b PATH] [--printer TARGET] [--paper SIZE]\n"
    "                  [--scale N] [--renderer software|accelerated] [--lang de|en] [--data-home]\n"
    "                  [--headless --script FILE [--trace-text FILE]]\n"
    "       floppothek --dir SOURCE\n"
    "       floppothek COMMAND [OPTIONS]   (the commands are listed below)\n"
    "\n"
    "Floppothek keeps a catalogue of floppy diskettes in the current directory.\n"
    "\n"
    "  --drive-a PATH     diskette source for drive A: (image file in any supported format,\n"
    "                     archive, ARCHIVE#ENTRY, block device or folder; default /dev/fd0)\n"
    "  --drive-b PATH     the same for drive B: (default /dev/fd1)\n"
    "  --printer TARGET   file:PATH, dev:PATH, cmd:PROGRAM ARGS... or pdf:DIR (every job a\n"
    "                     new PDF in DIR); default: the file LPT1.PRN in the start directory\n"
    "  --paper SIZE       a4 (default) or letter: the sheets of pdf: print jobs\n"
    "  --scale N          window scale factor (default 2)\n"
    "  --renderer KIND    window: software (default) or accelerated\n"
    "  --headless         run without a window, driven by --script FILE\n"
    "  --script FILE      the script of a headless run\n"
    "  --trace-text FILE  write every text drawn as a line X Y COLOUR TEXT\n"
    "  --lang de|en       language of the screens and printouts (default German, or\n"
    "                     FLOPPOTHEK_LANG)\n"
    "  --data-home        keep the catalogue in ~/.local/share/floppothek (created when\n"
    "                     missing) instead of the current directory\n"
    "  --dir SOURCE       list a diskette source as the program sees it, then exit\n"
    "  --help             this text\n"
    "  --version          the program's version\n";

// Every command-line mistake ends here: the message goes to stderr with a pointer to --help, and
// the process exits with status 2. A data-home failure further down exits with 1 instead.
[[noreturn]] void BadCommandLine(const std::string& what) {
    std::fprintf(stderr, "floppothek: %s\n(see floppothek --help)\n", what.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write past it fails with EFBIG and goes the
    // program's own way (error 101, a printer error) instead of ending the
    // process in the middle of a record.
    std::signal(SIGXFSZ, SIG_IGN);
    // What the window and the script hand on goes to the drives and the printer port.
    MachineHooks hooks;
    // The window and script layer reach the drives and the printer port only through these
    // function pointers. They are installed before the command word is looked at, so subcommands
    // run with them wired too.
    hooks.insertDiskette = InsertDiskette;
    hooks.ejectDiskette = EjectDiskette;
    hooks.driveSource = DriveSource;
    hooks.drivesGeneration = DrivesGeneration;
    hooks.setPrinterStatus = SetPrinterStatus;
    SetMachineHooks(hooks);
    // A first word that is no option names a subcommand.
    if (argc > 1 && argv[1][0] != '-') {
        // Only argv[1] is tested for a command word. With an option first, as in "--lang en list",
        // the word "list" reaches the option loop and is refused as an unknown option. The command
        // gets argv shifted by one, so its own argv[0] is its name.
        const cli::Command* command = cli::FindCommand(argv[1]);
        if (command == nullptr) BadCommandLine(std::string("unknown command ") + argv[1]);
        return command->run(argc - 1, argv + 1);
    }
    // These are the drive sources used when no --drive-a or --drive-b is given; dirSource is set
    // only by --dir.
    std::string driveA = "/dev/fd0";
    std::string driveB = "/dev/fd1";
    std::string dirSource;
    // The language: FLOPPOTHEK_LANG, overridden by --lang. A variable set for
    // the whole desktop must not stop the program: an unknown value is named
    // and German stays.
    if (const char* lang = std::getenv("FLOPPOTHEK_LANG"); lang != nullptr && lang[0] != '\0') {
        // An empty variable is passed over without a word. An unknown value is only reported, and
        // because the option loop runs afterwards, a valid --lang still replaces whatever the
        // variable set.
        if (!SetLanguage(lang))
            std::fprintf(stderr, "floppothek: FLOPPOTHEK_LANG=%s is neither de nor en; German it is\n", lang);
    }
    bool listDir = false;
    bool dataHome = false;
    // Options are taken strictly in order, so a later --drive-a or --printer overrides an earlier
    // one. --version and --help end the run where they stand, before later arguments are checked:
    // "--help --scale 99" prints the help and exits 0.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i past it, so the loop does
        // not read it again. An option in last place is refused instead of reading past argv.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) BadCommandLine("option " + arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--version") {
            std::puts("floppothek " FLOPPO_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            // Only entries with a run function are listed. The %-10.*s and %.*s formats take
            // explicit lengths because name and summary are views and need no terminating NUL; the
            // name is padded to ten columns.
            int count = 0;
            const cli::Command* commands = cli::Commands(count);
            std::fputs("\nCommands (floppothek COMMAND --help for each):\n", stdout);
            for (int c = 0; c < count; ++c)
                if (commands[c].run != nullptr)
                    std::printf("  %-10.*s %.*s\n", static_cast<int>(commands[c].name.size()),
                                commands[c].name.data(), static_cast<int>(commands[c].summary.size()),
                                commands[c].summary.data());
            return 0;
        } else if (arg == "--drive-a") {
            driveA = value();
        } else if (arg == "--drive-b") {
            driveB = value();
        } else if (arg == "--printer") {
            Options.printer = value();
            // The kind keeps its colon: "pdf:out" gives "pdf:". Without any colon the kind is
            // empty and refused. named needs a non-blank character after the colon, so "file:" and
            // "cmd:  " are refused as well.
            const size_t colon = Options.printer.find(':');
            const std::string kind = Options.printer.substr(0, colon == std::string::npos ? 0 : colon + 1);
            const bool named = colon != std::string::npos &&
                               Options.printer.find_first_not_of(" \t", colon + 1) != std::string::npos;
            if ((kind != "file:" && kind != "dev:" && kind != "cmd:" && kind != "pdf:") || !named)
                BadCommandLine("--printer takes file:PATH, dev:PATH, cmd:PROGRAM ARGS... or pdf:DIR");
        } else if (arg == "--paper") {
            std::string v = value();
            if (v != "a4" && v != "letter") BadCommandLine("--paper takes a4 or letter");
            Options.letter = v == "letter";
        } else if (arg == "--scale") {
            std::string v = value();
            char* end = nullptr;
            // The end-pointer test refuses an empty value and trailing text ("2x"), and the range
            // test refuses 0 and 9. For example, "3" gives a scale of 3.
            long n = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 1 || n > 8)
                BadCommandLine("--scale takes a whole number from 1 to 8");
            Options.scale = static_cast<int>(n);
        } else if (arg == "--renderer") {
            Options.renderer = value();
            if (Options.renderer != "software" && Options.renderer != "accelerated")
                BadCommandLine("--renderer takes software or accelerated");
        } else if (arg == "--headless") {
            Options.headless = true;
        } else if (arg == "--script") {
            Options.script = value();
        } else if (arg == "--trace-text") {
            Options.traceText = value();
        } else if (arg == "--lang") {
            std::string code = value();
            // A valid code here replaces any language taken from FLOPPOTHEK_LANG above.
            if (!SetLanguage(code)) BadCommandLine("--lang takes de or en");
        } else if (arg == "--data-home") {
            dataHome = true;
        } else if (arg == "--dir") {
            dirSource = value();
            listDir = true;
        } else {
            BadCommandLine("unknown option " + arg);
        }
    }
    // The message translation is installed only after the loop, once both the variable and --lang
    // have settled the language.
    if (UiLanguage == Language::English) SetMessageTranslation(Tx);
    // --dir lists its source and returns before the headless checks, the trace file, the data home
    // and the drive insertion, so none of those apply to it.
    if (listDir) return PrintDirListing(dirSource);
    // These two checks wait until the whole command line is read, because --headless and --script
    // may come in either order.
    if (Options.headless && Options.script.empty()) BadCommandLine("--headless needs --script FILE");
    if (!Options.headless && !Options.script.empty()) BadCommandLine("--script goes with --headless");
    if (!Options.traceText.empty()) {
        // The trace file is opened once, before the data home is entered and before the drives are
        // filled. A file that cannot be opened is treated as a command-line error.
        std::FILE* trace = std::fopen(Options.traceText.c_str(), "w");
        if (trace == nullptr) BadCommandLine("cannot write the trace file " + Options.traceText);
        SetTextTrace(trace);
    }
    if (dataHome) {
        // An empty string means the data home was entered. Any other string is the reason it was
        // not, and the run ends with status 1.
        std::string error = EnterUserDataHome();
        if (!error.empty()) {
            std::fprintf(stderr, "floppothek: %s\n", error.c_str());
            return 1;
        }
    }
    // Each drive gets its source even when only the default path was set.
    InsertDiskette('A', driveA);
    InsertDiskette('B', driveB);
    InstallTerminationHandlers();
    // The program proper runs inside ProgramMain; after it returns, the run ends through
    // EndProgram with code 0.
    ProgramMain();
    EndProgram(0);
}
