// Disk labels, end to end: a catalogue on disk, the label list of a box,
// the range dialog, and the exact bytes the printer receives.
#include <gtest/gtest.h>

#include <string>

#include "app/state.h"
#include "print_catalogue.h"
#include "testkit.h"

namespace {

using namespace printtest;
using testkit::ReadFile;
using testkit::RunScript;
using testkit::TempDir;

// Box 3 lists five diskettes: 3/2 is taken once (the later record), and 3/5
// is left out because the next record, of box 4, has number 5 as well.
const std::vector<Disk> BoxThree = {
    {"3", "1", "", "1.0", "1/1", "1.44", "Eine Beschreibung mit vierzig Zeichen!!!", "no label"},
    {"3", "2", "skipped", "-", "1/2", "720 ", "never printed", "OLD"},
    {"3", "2", "textprogram", "2.1", "2/2", "1.2 ", "Kurz", "VOL2"},
    {"4", "1", "other box"},
    {"3", "5", "hidden"},
    {"4", "5", "next box"},
    {"3", "6", "abcdefghijklmno", "-", "1/1", "720 ", "Genau siebenundzwanzig Zch.", "MYDISK.VOL"},
    {"3", "7", "abcdefghijklmnop", "1.0.", "3/3", "360 ", "Pr\x81" "fung", "no label"},
    {"3", "8", "f\x81r", "-", "1/1", "1.44", "", "A"},
};

std::string Head(const std::string& address) {
    return CondensedOn + "     " + address + EOL + Rule(49) + EOL + CondensedOff + BoldOn + DoubleWidth;
}

// The labels of list numbers 1 to 5 of box 3, after the address line.
const std::string Labels[] = {
    EOL + BoldOff + CR + BoldOn + "Eine Beschreibung mit vierz     V.1.0" + EOL + BoldOff +
        "Format   : 1.44 MByte " + EOL + "Label    :  " + EOL + "Disk     : 1/1      Box : 3/1" + EOL + EOL + EOL,
    " TEXTPROGRAM" + EOL + BoldOff + CR + BoldOn + "Kurz     V.2.1" + EOL + BoldOff +
        "Format   : 1.2  MByte " + EOL + "Label    : VOL2" + EOL + "Disk     : 2/2      Box : 3/2" + EOL + EOL + EOL,
    " ABCDEFGHIJKLMNO" + EOL + BoldOff + CR + BoldOn + "Genau siebenundzwanzig Zch.     V.-" + EOL + BoldOff +
        "Format   : 720  kByte " + EOL + "Label    : MYDISK.VOL" + EOL + "Disk     : 1/1      Box : 3/6" + EOL + EOL +
        EOL,
    "ABCDEFGHIJKLMNOP" + EOL + BoldOff + CR + BoldOn + "Pr\x81" "fung     V.1.0." + EOL + BoldOff +
        "Format   : 360  kByte " + EOL + "Label    :  " + EOL + "Disk     : 3/3      Box : 3/7" + EOL + EOL + EOL,
    "     F\x81R" + EOL + BoldOff + CR + BoldOn + "     V.-" + EOL + BoldOff + "Format   : 1.44 MByte " + EOL +
        "Label    : A" + EOL + "Disk     : 1/1      Box : 3/8" + EOL + EOL + EOL,
};

const std::string ChooseBoxThree = OpenPrinting + "type 1\nkey Enter\ntype 3\nkey Enter\n";

TEST(PrintLabels, ByteExactLabelsForARange) {
    const std::string address = "Test-Adresse, Musterstadt";
    const std::string all = Head(address) + Labels[0] + Head(address) + Labels[1] + Head(address) + Labels[2] +
                            Head(address) + Labels[3] + Head(address) + Labels[4];
    const struct {
        const char* what;
        bool addressStored;
        std::string range;  // keys from the from-number prompt to the printer's W
        std::string printed;
    } runs[] = {
        // 6 is beyond the list and asked again; N at the confirmation asks the range anew.
        {"all five", true,
         "type 6\nkey Enter\ntype 1\nkey Enter\ntype 5\nkey Enter\nkey n\n"
         "type 1\nkey Enter\ntype 5\nkey Enter\nkey j\nkey w\n",
         Reset + all},
        {"one, without DISK.CFG", false, "type 2\nkey Enter\ntype 2\nkey Enter\nkey j\nkey w\n",
         Reset + Head(DefaultLabelAddress) + Labels[1]},
        {"to below from", true, "type 4\nkey Enter\ntype 2\nkey Enter\nkey j\nkey w\n", Reset},
        // Box/number of listed diskettes; 3/5 is not in the list and 4/1 is another box's: asked again.
        {"by box and number", true,
         "type 3/5\nkey Enter\ntype 4/1\nkey Enter\ntype 3/2\nkey Enter\ntype 3/6\nkey Enter\nkey j\nkey w\n",
         Reset + Head(address) + Labels[1] + Head(address) + Labels[2]},
    };
    for (const auto& run : runs) {
        TempDir dir;
        WriteCatalogue(dir.path, BoxThree);
        if (run.addressStored) WriteAddress(dir.path, address.c_str());
        auto r = RunScript(dir.path, ChooseBoxThree + run.range + Quit, "--printer file:out.prn");
        ASSERT_EQ(r.exitCode, 0) << run.what << "\n" << r.errors;
        EXPECT_EQ(ReadFile(dir / "out.prn"), run.printed) << run.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "archdsk.tmp")) << run.what;
        if (!run.addressStored) {
            EXPECT_FALSE(std::filesystem::exists(dir / "DISK.CFG")) << run.what;
        }
    }
}

TEST(PrintLabels, ListShowsTheSelectedDiskettes) {
    TempDir dir;
    WriteCatalogue(dir.path, BoxThree);
    auto r = RunScript(dir.path, ChooseBoxThree);
    ASSERT_EQ(r.exitCode, 98) << r.errors;
    EXPECT_TRUE(testkit::TraceHas(r.trace, 40, 280, 8,
                                  "Nr.  Box  Diskette  Disk-Label  Programm-Name     Version   Format "));
    const struct {
        int x;
        int colour;
        const char* text;
    } line2[] = {{45, 15, "2"},  {90, 1, "3"},   {140, 1, "2"},   {200, 1, "VOL2"},
                 {310, 1, "textprogram"}, {460, 1, "2.1"}, {530, 1, "1.2 "}};
    for (const auto& t : line2) EXPECT_TRUE(testkit::TraceHas(r.trace, t.x, 310, t.colour, t.text)) << t.text;
    EXPECT_TRUE(testkit::TraceHas(r.trace, 310, 340, 1, "für"));
    EXPECT_FALSE(testkit::TraceHasText(r.trace, "skipped"));
    EXPECT_FALSE(testkit::TraceHasText(r.trace, "hidden"));
    EXPECT_TRUE(testkit::TraceHasText(r.trace, "Bitte Nummer eingeben !"));
    // The list is staged for printing, one record per list number.
    EXPECT_EQ(ReadFile(dir / "archdsk.tmp").size(), 5u * StagingRecordSize);
}

// Ten diskettes in box 5: the list waits after the ninth; D there takes
// the whole box to the range question.
TEST(PrintLabels, PageWaitAfterNineLines) {
    std::vector<Disk> ten;
    const char* numbers[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    for (const char* n : numbers) ten.push_back({"5", n});
    const std::string toWait = OpenPrinting + "type 1\nkey Enter\ntype 5\nkey Enter\n";
    const struct {
        const char* what;
        std::string keys;
        bool tenthShown;
        size_t staged;      // records in archdsk.tmp when the script ends
        bool rangeAsked;
    } runs[] = {
        {"Enter", "key Enter\n", true, 10, true},
        {"D", "key d\n", false, 10, true},
        {"click on Drucken", "click 240 425\n", false, 10, true},
        {"Esc", "key Esc\n", false, 0, false},
    };
    for (const auto& run : runs) {
        TempDir dir;
        WriteCatalogue(dir.path, ten);
        // 11 is beyond the box and asked again: the script ends there. D
        // goes straight to the range with the whole box listed, unshown.
        auto r = RunScript(dir.path, toWait + run.keys + "type 11\nkey Enter\n");
        ASSERT_EQ(r.exitCode, 98) << run.what << "\n" << r.errors;
        EXPECT_TRUE(testkit::TraceHas(r.trace, 45, 380, 15, "9")) << run.what;
        EXPECT_TRUE(testkit::TraceHasText(r.trace, "ENTER - weitermachen     D - Druck     ESC - Ende "));
        EXPECT_EQ(testkit::TraceHas(r.trace, 45, 300, 15, "10"), run.tenthShown) << run.what;
        EXPECT_EQ(ReadFile(dir / "archdsk.tmp").size(), run.staged * StagingRecordSize) << run.what;
        EXPECT_EQ(testkit::TraceHasText(r.trace, "Bitte Nummer eingeben !"), run.rangeAsked) << run.what;
    }
}

TEST(PrintLabels, EmptyBoxAndEscapesEndQuietly) {
    const struct {
        const char* what;
        std::string keys;
        bool stagingKept;
    } runs[] = {
        {"box without diskettes", OpenPrinting + "type 1\nkey Enter\ntype 9\nkey Enter\n", false},
        {"Esc at the box", OpenPrinting + "type 1\nkey Enter\nkey Esc\n", false},
        {"Esc at the from-number", ChooseBoxThree + "key Esc\n", true},
        {"Esc at the confirmation", ChooseBoxThree + "type 1\nkey Enter\ntype 1\nkey Enter\nkey Esc\n", false},
        {"Q at the ready prompt", ChooseBoxThree + "type 1\nkey Enter\ntype 1\nkey Enter\nkey j\nkey q\n", false},
    };
    for (const auto& run : runs) {
        TempDir dir;
        WriteCatalogue(dir.path, BoxThree);
        auto r = RunScript(dir.path, run.keys + Quit, "--printer file:out.prn");
        ASSERT_EQ(r.exitCode, 0) << run.what << "\n" << r.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.prn")) << run.what;
        EXPECT_EQ(std::filesystem::exists(dir / "archdsk.tmp"), run.stagingKept) << run.what;
    }
}

}  // namespace
