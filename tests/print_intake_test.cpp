// A diskette read in by the intake, an address stored by the setup, then
// its label and its box listing: the whole road to the printer in one run.
#include <gtest/gtest.h>

#include <string>

#include "diskimage.h"
#include "print_catalogue.h"
#include "testkit.h"

namespace {

using namespace printtest;
using testkit::Quote;

TEST(PrintAfterIntake, LabelAndListingOfAReadInDiskette) {
    testkit::TempDir dir;
    std::filesystem::path img = diskimage::Format(dir, 1200);
    diskimage::Mtools("mlabel -i " + Quote(img.string()) + " ::MYDISK");
    diskimage::AddFile(dir, img, "::README.TXT");

    const std::string script =
        "key Enter\n"
        // Intake from drive A: box 3, number proposed, category and status kept,
        // name, version, one diskette, first remark typed, second kept.
        "key e\nkey a\ntype 3\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
        "key x\ntype textprogram\nkey Enter\nkey x\ntype 2.1\nkey Enter\nkey Enter\n"
        "key x\ntype Kurz beschrieben\nkey Enter\nkey Enter\n"
        // Leave the diskette in, save, close the intake.
        "key Enter\nkey s\nkey Esc\nkey s\n"
        // The address in the setup.
        "key t\nkey Space\ntype Erika Muster, Bonn\nkey Enter\nkey Enter\n"
        // The label of list number 1 of box 3, then the listing of box 3.
        "key d\ntype 1\nkey Enter\ntype 3\nkey Enter\ntype 1\nkey Enter\ntype 1\nkey Enter\nkey j\nkey w\n"
        "key d\ntype 2\nkey Enter\ntype 3\nkey Enter\nkey Esc\nkey w\n" +
        Quit;
    auto r = testkit::RunScript(dir.path, script, "--drive-a disk.img --printer file:out.prn");
    ASSERT_EQ(r.exitCode, 0) << r.errors;

    const std::string address = "Erika Muster, Bonn";
    const std::string label = Reset + CondensedOn + "     " + address + EOL + Rule(49) + EOL + CondensedOff + BoldOn +
                              DoubleWidth + " TEXTPROGRAM" + EOL + BoldOff + CR + BoldOn +
                              "Kurz beschrieben     V.2.1" + EOL + BoldOff + "Format   : 1.2  MByte " + EOL +
                              "Label    : MYDISK" + EOL + "Disk     : 1/1      Box : 3/1" + EOL + EOL + EOL;
    const std::string listing =
        Reset + BoldOn + CondensedOn + EOL + EOL + "     " + address + EOL + "  " + Rule(49) + EOL + EOL +
        CondensedOff + DoubleWidth + "               Disketten - Verzeichnis" + EOL + EOL + CR + BoldOn +
        "     Disketten-Box :  3" + EOL + EOL + EOL +
        "     Nummer   Name                 Version  Format   Diskzahl       Beschreibung" + EOL + "     " +
        Rule(85) + EOL + BoldOff +
        "       3/1    TEXTPROGRAM            2.1    1.2  MB   1/1    Kurz beschrieben" + EOL + FormFeed;
    EXPECT_EQ(testkit::ReadFile(dir / "out.prn"), label + listing);
}

}  // namespace
