// The search, run headless on a catalogue that the intake read in from
// diskette images: the three criteria, the hits, the box dialog with its
// contents view and correction, and the ways out.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "diskimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Main menu to the search, and from the end of a pass out of the program.
const std::string Start = "key Enter\nkey s\n";
const std::string LeaveAndQuit = "key Enter\nkey h\nkey Esc\nkey Enter\n";

// The catalogue, read in once by the intake from three diskettes:
//   record 0, box 1 / 1: EDITOR, "ein editor zum editieren"; the root holds
//     README.TXT ABCTXT FILE.C FILE.PA README.EXE EDIT.COM DOCS, and DOCS
//     holds GUIDE.TXT and INDEX.DOC (with "." and ".." before them);
//   record 1, box 1 / 2: GAME, "spiel"; GAME.EXE NOTES.TXT;
//   record 2, box 1 / 1 again (the games diskette read in a second time).
class Search : public ::testing::Test {
protected:
    static inline TempDir* catalogue = nullptr;

    static void SetUpTestSuite() {
        catalogue = new TempDir;
        TempDir& dir = *catalogue;
        fs::path one = diskimage::Format(dir, 1440, "one.img");
        diskimage::Mtools("mlabel -i " + testkit::Quote(one.string()) + " ::EDITDISK");
        for (const char* f : {"::README.TXT", "::ABCTXT", "::FILE.C", "::FILE.PA", "::README.EXE", "::EDIT.COM"})
            diskimage::AddFile(dir, one, f);
        diskimage::MakeDir(one, "::DOCS");
        diskimage::AddFile(dir, one, "::DOCS/GUIDE.TXT");
        diskimage::AddFile(dir, one, "::DOCS/INDEX.DOC");
        fs::path two = diskimage::Format(dir, 720, "two.img");
        diskimage::AddFile(dir, two, "::GAME.EXE");
        diskimage::AddFile(dir, two, "::NOTES.TXT");

        const std::string script =
            "key Enter\nkey e\nkey a\n"
            "type 1\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"   // box 1, number 1, category, status
            "key Space\ntype editor\nkey Enter\n"                      // program name
            "key Space\ntype 2.0\nkey Enter\nkey Enter\n"              // version, one diskette
            "key Space\ntype ein editor zum editieren\nkey Enter\nkey Enter\n"
            "key Enter\nkey s\n"
            "insert A two.img\nkey a\n"
            "type 1\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"    // box 1, number 2
            "key Space\ntype game\nkey Enter\nkey Enter\nkey Enter\n"
            "key Space\ntype spiel\nkey Enter\nkey Enter\n"
            "key Enter\nkey s\n"
            "key a\n"                                                   // the same diskette again,
            "type 1\nkey Enter\nkey Space\ntype 1\nkey Enter\n"        // typed as box 1 / 1
            "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
            "key Enter\nkey s\n"
            "key Esc\nkey s\nkey Esc\nkey Enter\n";
        auto r = testkit::RunScript(dir.path, script, "--drive-a one.img");
        ASSERT_EQ(r.exitCode, 0) << r.errors;
    }
    static void TearDownTestSuite() {
        delete catalogue;
        catalogue = nullptr;
    }

    TempDir dir;
    void SetUp() override {
        ASSERT_TRUE(catalogue);
        for (const char* f : {"ARCHDSK.DAT", "inh.dat"}) fs::copy_file(catalogue->path / f, dir / f);
    }
    testkit::RunResult Run(const std::string& keys, int expectedExit = 0) {
        auto r = testkit::RunScript(dir.path, Start + keys);
        EXPECT_EQ(r.exitCode, expectedExit) << r.errors;
        return r;
    }
};

// ---- reading the trace ---------------------------------------------------------------

bool Starts(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

// Each hit shown, in order: "FILE NAME / PROGRAM NAME" ("-" when no file name was shown).
std::vector<std::string> Hits(const std::string& trace) {
    std::vector<std::string> hits;
    std::string name = "-", program;
    for (const std::string& l : testkit::Lines(trace)) {
        if (Starts(l, "50 300 1 ")) name = l.substr(9);
        if (Starts(l, "440 300 8 ")) program = l.substr(10);
        if (l == "180 467 9 ENTER weiter             ESC - Ende") {
            hits.push_back(name + " / " + program);
            name = "-";
        }
    }
    return hits;
}

TEST_F(Search, ExtensionIsTheLastThreeCharacters) {
    struct Case {
        const char* typed;
        std::string after;   // the keys for the hits
        std::vector<std::string> hits;
    } cases[] = {
        // NOTES.TXT of 1/1 shows the first record of the pair, EDITOR.
        {"txt", "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n",
         {"README.TXT / EDITOR", "ABCTXT / EDITOR", "GUIDE.TXT / EDITOR", "NOTES.TXT / GAME", "NOTES.TXT / EDITOR"}},
        {"txt", "key Enter\nkey Esc\n", {"README.TXT / EDITOR", "ABCTXT / EDITOR"}},   // Esc ends the hits
        {"c", "", {}},   // FILE.C ends in E.C
        {".pa", "key Enter\n", {"FILE.PA / EDITOR"}},
        {".", "key Enter\n", {". / EDITOR"}},   // the "." entry of DOCS
    };
    for (const Case& c : cases) {
        auto r = Run("key 1\ntype " + std::string(c.typed) + "\nkey Enter\n" + c.after + LeaveAndQuit);
        EXPECT_EQ(Hits(r.trace), c.hits) << c.typed;
        EXPECT_TRUE(testkit::TraceHasText(r.trace, "                    keine weiteren Datensätze vorhanden                "));
    }
}

TEST_F(Search, NameOverFileNamesThenProgramNamesAndRemarks) {
    struct Case {
        const char* keys;
        std::vector<std::string> hits;
    } cases[] = {
        // EDIT.COM of 1/1 once for each of its two records; then record 0 once
        // per occurrence: twice in "ein editor zum editieren", once in EDITOR.
        {"type edit\nkey Enter\n" "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n",
         {"EDIT.COM / EDITOR", "EDIT.COM / GAME", "- / EDITOR", "- / EDITOR", "- / EDITOR"}},
        // Esc at the first file hit ends the name search: no program-name hits.
        {"type edit\nkey Enter\nkey Esc\n", {"EDIT.COM / EDITOR"}},
    };
    for (const Case& c : cases) {
        auto r = Run(std::string("key 2\n") + c.keys + LeaveAndQuit);
        EXPECT_EQ(Hits(r.trace), c.hits) << c.keys;
    }
    // "." occurs in every name with an extension; the "." and ".." entries are never shown.
    std::string keys = "key 2\ntype .\nkey Enter\n";
    for (int i = 0; i < 20; ++i) keys += "key Enter\n";
    auto r = Run(keys + LeaveAndQuit);
    std::vector<std::string> hits = Hits(r.trace);
    EXPECT_EQ(hits.size(), 20u);
    for (const std::string& h : hits) EXPECT_FALSE(Starts(h, ". /") || Starts(h, ".. /")) << h;
    EXPECT_EQ(hits.front(), "README.TXT / EDITOR");
    EXPECT_EQ(hits.back(), "NOTES.TXT / GAME");
}

// The names drawn in the listing area, with their rows.
std::vector<std::string> Listed(const std::string& trace) {
    std::vector<std::string> out;
    for (const std::string& l : testkit::Lines(trace))
        if (Starts(l, "40 ") && l.find(" 14 ") != std::string::npos) out.push_back(l.substr(3));
    return out;
}

int Count(const std::string& trace, const std::string& line) {
    int n = 0;
    for (const std::string& l : testkit::Lines(trace)) n += l == line;
    return n;
}

TEST_F(Search, BoxHitShowsContentsPageByPage) {
    // Box 1 and number 1 as the stepper starts; J on the first hit (the second
    // page after Enter, the end of the view by a click on the status bar), a
    // click on "Nein" at the second.
    auto r = Run("key 3\nkey Enter\nkey Enter\n"
                 "key j\nkey Enter\nclick 300 470\n"
                 "click 160 195\n" + LeaveAndQuit);
    EXPECT_EQ(Listed(r.trace),
              (std::vector<std::string>{"350 14 README.TXT", "360 14 ABCTXT", "370 14 FILE.C", "380 14 FILE.PA",
                                        "390 14 README.EXE", "400 14 EDIT.COM", "410 14 DOCS", "420 14 GUIDE.TXT",
                                        "350 14 INDEX.DOC", "360 14 GAME.EXE", "370 14 NOTES.TXT"}));
    EXPECT_EQ(Count(r.trace, "296 467 9 weiter"), 1);
    EXPECT_TRUE(testkit::TraceHas(r.trace, 43, 222, 4, "Inhalt wird gezeigt"));
    // Both records of box 1 / 1 were offered, in file order.
    EXPECT_EQ(Count(r.trace, "28 160 8 Inhalt anschauen  J/N ?"), 2);
    EXPECT_TRUE(testkit::TraceHas(r.trace, 440, 300, 8, "GAME"));
}

TEST_F(Search, EscInTheBoxDialogEndsTheSearch) {
    auto r = Run("key 3\nkey Enter\nkey Enter\nkey Esc\n" + LeaveAndQuit);
    EXPECT_EQ(Count(r.trace, "28 160 8 Inhalt anschauen  J/N ?"), 1);
    EXPECT_FALSE(testkit::TraceHas(r.trace, 440, 300, 8, "GAME"));
}

TEST_F(Search, NumberStepper) {
    struct Case {
        const char* keys;   // box input, then number input (and Esc for the dialog of a hit)
        const char* box;
        const char* number;
        const char* stepped;   // the values the stepper showed, in order
    } cases[] = {
        {"key Right\nkey Right\nkey Left\nkey Enter\n" "key Space\ntype 12\nkey Enter\n", "2", "12", "1 2 3 2 1"},
        // The keyboard arrow stops at 1, the mouse arrow at 0; M and K act as the arrows.
        {"key Left\nkey Enter\n" "click 50 215\nclick 50 215\nclick 140 215\nkey m\nkey k\nkey k\nclick 180 215\n"
         "key Esc\n", "1", "1", "1 1 1 0 0 1 2 1 1"},
        // Typed text that is no number gives 0.
        {"click 50 215\nclick 180 215\n" "key Space\ntype x\nkey Enter\n", "0", "0", "1 0 1"},
        // Esc and the close box end an input like Enter.
        {"key Esc\n" "click 15 20\n" "key Esc\n", "1", "1", "1 1"},
    };
    for (const Case& c : cases) {
        auto r = Run(std::string("key 3\n") + c.keys + LeaveAndQuit);
        EXPECT_TRUE(testkit::TraceHas(r.trace, 45, 180, 8, c.box)) << c.keys;
        EXPECT_TRUE(testkit::TraceHas(r.trace, 45, 180, 8, c.number)) << c.keys;
        // The number input draws its value last.
        std::vector<std::string> lines = testkit::Lines(r.trace);
        std::string last;
        for (const std::string& l : lines)
            if (Starts(l, "45 180 8 ")) last = l.substr(9);
        EXPECT_EQ(last, c.number) << c.keys;
        std::string stepped;
        for (const std::string& l : lines)
            if (Starts(l, "90 213 8 ")) stepped += (stepped.empty() ? "" : " ") + l.substr(9);
        EXPECT_EQ(stepped, c.stepped) << c.keys;
    }
}

// The colour numbers of a screenshot (the 4-bit palette PNG the headless backend writes).
std::vector<uint8_t> Pixels(const std::string& png) {
    std::string packed;
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t len = (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
                       uint8_t(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0) packed += png.substr(at + 8, len);
        at += 12 + len;
    }
    const size_t rowBytes = 1 + 320;
    std::vector<uint8_t> raw(480 * rowBytes);
    uLongf rawSize = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(packed.data()), packed.size()), Z_OK);
    std::vector<uint8_t> pixels;
    for (size_t y = 0; y < 480; ++y)
        for (size_t b = 1; b < rowBytes; ++b) {
            pixels.push_back(raw[y * rowBytes + b] >> 4);
            pixels.push_back(raw[y * rowBytes + b] & 0x0F);
        }
    return pixels;
}

// Rows x1..x2 of lines y1..y2 of a screenshot.
std::vector<uint8_t> Area(const std::vector<uint8_t>& pixels, int x1, int y1, int x2, int y2) {
    std::vector<uint8_t> out;
    for (int y = y1; y <= y2; ++y)
        out.insert(out.end(), pixels.begin() + y * 640 + x1, pixels.begin() + y * 640 + x2 + 1);
    return out;
}

DiskRecord RecordOf(const std::string& file, size_t r) {
    DiskRecord d;
    RecordFromBytes(d, file.data() + r * DiskRecordSize);
    return d;
}

std::string BytesOf(const DiskRecord& d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); }

// K on the first hit of box 1 / 1: the record changes in place; its number
// in box, format and label stay, whatever the form asked. The contents stay,
// since a second diskette is 1 / 1 too, and the status line says so.
TEST_F(Search, CorrectionWritesTheRecordInPlace) {
    const std::string before = testkit::ReadFile(dir / "ARCHDSK.DAT");
    auto r = Run("key 3\nkey Enter\nkey Enter\n"
                 "shot offer.png\nkey k\n"
                 "type 5\nkey Enter\n"                      // box 5
                 "key Space\ntype 9\nkey Enter\n"          // number in box 9: not taken over
                 "key Space\nkey Down\nkey Enter\n"        // category from the list
                 "shot picked.png\n"
                 "key Enter\n"                               // status kept
                 "key Space\ntype neu\nkey Enter\n"        // program name
                 "key Enter\n"                               // version kept
                 "key Space\ntype 3\nkey Enter\n"          // three diskettes
                 "key Enter\nkey Enter\n"                   // remarks kept
                 "key Enter\n"                               // the contents stay: a message
                 "key Esc\n" +                               // the second hit of 1 / 1
                 LeaveAndQuit);
    const std::string after = testkit::ReadFile(dir / "ARCHDSK.DAT");
    ASSERT_EQ(after.size(), before.size());
    DiskRecord expected = RecordOf(before, 0);
    expected.Box = "5";
    expected.Category = "Betriebssystem";
    expected.ProgramName = "NEU";
    expected.DiskOfSet = "1/3";
    expected.ZeroTails();
    EXPECT_EQ(after.substr(0, DiskRecordSize), BytesOf(expected));
    DiskRecord written = RecordOf(after, 0);
    EXPECT_EQ(written.NumberInBox, "1");
    EXPECT_EQ(written.Format, "1.44");
    EXPECT_EQ(written.Label, "EDITDISK");
    EXPECT_EQ(written.Version, "2.0");
    EXPECT_EQ(after.substr(DiskRecordSize), before.substr(DiskRecordSize));
    EXPECT_EQ(testkit::ReadFile(dir / "inh.dat"), testkit::ReadFile(catalogue->path / "inh.dat"));
    EXPECT_TRUE(testkit::TraceHasText(r.trace, "Inhalt bleibt bei Box 1 Nr. 1 (noch eine Diskette dort)   ENTER weiter"));

    // After the choice the picker put the search's own left column back.
    std::vector<uint8_t> offer = Pixels(testkit::ReadFile(dir / "offer.png"));
    std::vector<uint8_t> picked = Pixels(testkit::ReadFile(dir / "picked.png"));
    EXPECT_TRUE(Area(offer, 20, 135, 225, 450) == Area(picked, 20, 135, 225, 450));
    EXPECT_FALSE(Area(offer, 230, 140, 610, 450) == Area(picked, 230, 140, 610, 450));
}

TEST_F(Search, CorrectionKeepsTheSetPositionOnEnter) {
    // Record 0 as diskette 2 of a set of 2; a correction with Enter at every field.
    std::string bytes = testkit::ReadFile(dir / "ARCHDSK.DAT");
    DiskRecord first = RecordOf(bytes, 0);
    first.DiskOfSet = "2/2";
    first.ZeroTails();
    testkit::WriteFile(dir / "ARCHDSK.DAT", BytesOf(first) + bytes.substr(DiskRecordSize));
    Run("key 3\nkey Enter\nkey Enter\nkey k\ntype 1\nkey Enter\n"
        "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
        "key Esc\n" + LeaveAndQuit);
    EXPECT_EQ(RecordOf(testkit::ReadFile(dir / "ARCHDSK.DAT"), 0).DiskOfSet, "2/2");
}

TEST_F(Search, CancelledCorrectionWritesNothing) {
    const std::string before = testkit::ReadFile(dir / "ARCHDSK.DAT");
    auto r = Run("key 3\nkey Enter\nkey Enter\n"
                 "key k\ntype 5\nkey Enter\nkey Enter\n"
                 "key Space\nkey Esc\n"     // Esc in the category list cancels the form
                 "key Enter\n"               // the loss message
                 "key n\n" + LeaveAndQuit);
    EXPECT_TRUE(testkit::TraceHasText(r.trace, "                         Ihre Daten gehen verloren !!!"));
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), before);
    // The box scan went on with the next record of the pair.
    EXPECT_EQ(Count(r.trace, "28 160 8 Inhalt anschauen  J/N ?"), 2);
}

// The ways out of a pass: from the closing panel and from the selection.
TEST_F(Search, ClosingPanelAndCloseConfirm) {
    const std::string pass = "key 1\ntype c\nkey Enter\nkey Enter\n";   // a pass without hits
    const std::string leaveFromSelection = "key Esc\nkey s\n";
    struct Case {
        const char* what;
        std::string keys;
        int passes;
    } cases[] = {
        {"Enter: a new pass", pass + "key Enter\n" + leaveFromSelection, 2},
        {"click on ENTER: a new pass", pass + "click 440 405\n" + leaveFromSelection, 2},
        {"H: leave", pass + "key h\n", 1},
        {"click on AbbrucH: leave", pass + "click 300 405\n", 1},
        {"A: a new pass", pass + "key a\n" + leaveFromSelection, 2},
        {"Esc, S: leave", pass + "key Esc\nkey s\n", 1},
        {"Esc, Esc: leave", pass + "key Esc\nkey Esc\n", 1},
        {"Esc, Z: a new pass", pass + "key Esc\nkey z\n" + leaveFromSelection, 2},
        {"Esc, Enter: a new pass", pass + "key Esc\nkey Enter\n" + leaveFromSelection, 2},
        {"close box, S: leave", pass + "click 15 12\nkey s\n", 1},
        {"selection Esc, Z: the selection again", "key Esc\nkey z\n" + leaveFromSelection, 2},
        {"selection Esc, Esc: leave", "key Esc\nkey Esc\n", 1},
        {"selection close box, S: leave", "click 15 20\nkey s\n", 1},
    };
    for (const Case& c : cases) {
        auto r = Run(c.keys + "key Esc\nkey Enter\n");
        EXPECT_EQ(Count(r.trace, "36 467 9  Auswahl       1 - Extension           2 - Name          3 - Boxnummer "),
                  c.passes) << c.what;
        // Back in the main menu: its prompt, and the "Suchen" button raised again.
        std::vector<std::string> lines = testkit::Lines(r.trace);
        auto menu = std::find(lines.rbegin(), lines.rend(), "176 467 9    Bitte wählen Sie eine Funktion  !");
        auto raised = std::find(lines.rbegin(), lines.rend(), "291 83 15 S");
        EXPECT_TRUE(menu != lines.rend() && raised != lines.rend() && raised > menu) << c.what;
    }
}

// Golden pictures of the search's screens. FLOPPO_UPDATE_GOLDEN=1 writes them
// anew (look at every changed one before committing it).
TEST_F(Search, GoldenScreens) {
    struct Golden {
        const char* name;
        const char* keys;
    } screens[] = {
        {"search-selection.png", ""},
        {"search-hit.png", "key 1\ntype txt\nkey Enter\n"},
        {"search-stepper.png", "key 3\nkey Right\n"},
        {"search-box-dialog.png", "key 3\nkey Enter\nkey Enter\n"},
        {"search-contents.png", "key 3\nkey Enter\nkey Enter\nkey j\n"},
    };
    // Each in German (NAME) and in English (en-NAME).
    for (const Golden& g : screens)
    for (const std::string lang : {"", "en-"}) {
        TempDir run;
        for (const char* f : {"ARCHDSK.DAT", "inh.dat"}) fs::copy_file(catalogue->path / f, run / f);
        auto r = testkit::RunScript(run.path, Start + g.keys + "shot shot.png\n", lang.empty() ? "" : "--lang en");
        ASSERT_EQ(r.exitCode, 98) << g.name << "\n" << r.errors;
        EXPECT_TRUE(testkit::MatchesGolden(testkit::ReadFile(run / "shot.png"), lang + g.name));
    }
}

}  // namespace
