// The printing screens: the status dialog in the status line, a job that
// fails on its way to the printer, and golden pictures of the print
// selection, the label list at its page wait and the range dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "print_catalogue.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace printtest;
using testkit::ReadFile;
using testkit::RunScript;
using testkit::TempDir;

const std::string NotReady = " ** Drucker nicht bereit ──> überprüfen **    <B> - weiter  <Q> - Quit";
const std::string Ready = " *** Drucker bereit ***    <W> - weiter  <Q> - Quit";
const std::string Working = "             ******* D r u c k e r     a r b e i t e t *******";
const std::string Failed = " ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter";

// Lines of the trace that write text at (x, y) in colour.
int TraceCount(const std::string& trace, int x, int y, int colour, const std::string& text) {
    std::string line = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(colour) + " " + text;
    std::istringstream in(trace);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += l == line;
    return n;
}

// Box 7 with one diskette, listed from the start: the listing's job begins
// with the status dialog.
const std::string StartListing = OpenPrinting + "type 2\nkey Enter\ntype 7\nkey Enter\nkey Esc\n";
const std::vector<Disk> OneDisk = {{"7", "1", "Textomat"}};

TEST(PrintStatusDialog, NotReadyAndReadyPrompts) {
    const struct {
        const char* what;
        std::string status;  // script line before the job
        std::string keys;    // keys in the dialog
        int notReadyShown;
        bool readyShown;
        bool printed;
    } cases[] = {
        {"busy, B while still busy, then ready", "printer 0x10\n", "key w\nkey b\nprinter 0x90\nkey b\nkey w\n", 2,
         true, true},
        {"out of paper, Q", "printer 0xB0\n", "key q\n", 1, false, false},
        {"I/O error, Q", "printer 0x98\n", "key Q\n", 1, false, false},
        {"not selected, Q", "printer 0x80\n", "key q\n", 1, false, false},
        {"acknowledge does not count", "printer 0xD0\n", "key b\nkey W\n", 0, true, true},
        {"ready, Q", "", "key q\n", 0, true, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteCatalogue(dir.path, OneDisk);
        auto r = RunScript(dir.path, c.status + StartListing + c.keys + Quit, "--printer file:out.prn");
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.errors;
        EXPECT_EQ(TraceCount(r.trace, 40, 465, 15, NotReady), c.notReadyShown) << c.what;
        EXPECT_EQ(testkit::TraceHas(r.trace, 40, 465, 15, Ready), c.readyShown) << c.what;
        EXPECT_EQ(testkit::TraceHas(r.trace, 40, 465, 15, Working), c.printed) << c.what;
        std::string out = ReadFile(dir / "out.prn");
        if (c.printed) {
            EXPECT_EQ(out.substr(0, 2), Reset) << c.what;
            EXPECT_EQ(out.back(), '\f') << c.what;
        } else {
            EXPECT_FALSE(fs::exists(dir / "out.prn")) << c.what;
        }
    }
}

TEST(PrintStatusDialog, FailedJobStopsAndTheProgramGoesOn) {
    const std::string labelOne = OpenPrinting + "type 1\nkey Enter\ntype 7\nkey Enter\n" +
                                 "type 1\nkey Enter\ntype 1\nkey Enter\nkey j\n";
    const struct {
        const char* what;
        std::string printer;
        std::string keys;
    } cases[] = {
        {"command fails", "cmd:false", StartListing + "key w\n"},
        {"command missing", "cmd:/no/such/printer-program", labelOne + "key w\n"},
        {"file cannot be written", "file:no/such/dir/out.prn", labelOne + "key w\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteCatalogue(dir.path, OneDisk);
        // After the message Enter goes back to the menu; Esc and Enter there end the run.
        auto r = RunScript(dir.path, c.keys + "key Enter\n" + Quit, "--printer '" + c.printer + "'");
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.errors;
        EXPECT_TRUE(testkit::TraceHas(r.trace, 40, 465, 15, Failed)) << c.what;
        EXPECT_FALSE(fs::exists(dir / "archdsk.tmp")) << c.what;
    }
    // Esc while the "D r u c k e r" message shows gives up a command that hangs.
    {
        TempDir dir;
        WriteCatalogue(dir.path, OneDisk);
        auto r = RunScript(dir.path, StartListing + "key w\nkey Esc\nkey Enter\n" + Quit,
                           "--printer 'cmd:sleep infinity'");
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        EXPECT_TRUE(testkit::TraceHas(r.trace, 40, 465, 15, Failed));
    }
    // A missing printer device is a printer that is not ready.
    TempDir dir;
    WriteCatalogue(dir.path, OneDisk);
    auto r = RunScript(dir.path, StartListing + "key q\n" + Quit, "--printer dev:" + (dir / "lp9").string());
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(testkit::TraceHas(r.trace, 40, 465, 15, NotReady));
}

// The label list's page wait shows nine lines of a varied box.
const std::vector<Disk> BoxFive = {
    {"5", "1", "Textomat", "1.0", "1/1", "1.44", "r", "TEXTOMAT"},
    {"5", "2", "Rechenblatt", "2.01", "1/2", "720 ", "r", "no label"},
    {"5", "2", "Rechenblatt", "2.01", "2/2", "720 ", "r", "no label"},
    {"5", "3", "ZwanzigZeichenNameXY", "-", "1/1", "1.2 ", "r", "ZWANZIG.ZZZ"},
    {"5", "4", "f\x81r alle", "3", "1/1", "360 ", "r", "ALLE"},
    {"5", "5"}, {"5", "6"}, {"5", "7"}, {"5", "8"}, {"5", "9"}, {"5", "10"},
};

TEST(PrintScreens, Golden) {
    const std::string labelList = OpenPrinting + "type 1\nkey Enter\ntype 5\nkey Enter\n";
    const struct {
        const char* name;
        std::string script;
    } screens[] = {
        {"print-select.png", OpenPrinting},
        {"print-label-list.png", labelList},
        {"print-range.png", labelList + "key d\ntype 2\nkey Enter\ntype 9\nkey Enter\n"},
    };
    // Each in German (NAME) and in English (en-NAME).
    for (const auto& s : screens)
    for (const std::string lang : {"", "en-"}) {
        TempDir dir;
        WriteCatalogue(dir.path, BoxFive);
        auto r = RunScript(dir.path, s.script + "shot shot.png\n", lang.empty() ? "" : "--lang en");
        ASSERT_EQ(r.exitCode, 98) << s.name << "\n" << r.errors;
        EXPECT_TRUE(testkit::MatchesGolden(ReadFile(dir / "shot.png"), lang + s.name));
    }
}

}  // namespace
