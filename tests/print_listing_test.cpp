// The box listing, end to end: a catalogue on disk, the box and start number
// typed in the print selection, and the exact bytes the printer receives.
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

// Boxes are matched as text, so "07" is not listed with box "7" and "12" not with "123". Box 7's
// lines keep catalogue order (3, 12, 1234, 5, 123), and the start number compares numerically: 5
// drops only 7/3, and 999 keeps only 1234.
const std::vector<Disk> Catalogue = {
    {"7", "3", "Textomat", "1.0", "1/1", "1.44", "Vierunddreissig Zeichen lang: Ende"},
    {"07", "1", "Nullsieben"},
    {"7", "12", "Rechner", "", "2/3", "1.2 ", "Fuenfunddreissig Zeichen lang: Ende"},
    {"123", "4", "Box123", "-", "1/1", "720 ", "r"},
    {"7", "1234", "ZwanzigZeichenNameXY", "1.0.", "10/12", "2.88", "x"},
    {"7", "5", "Alt", "-", "1/1", "360 ", "Gr\x94\xE1" "e"},
    {"7", "123", "Dreier", "-", "1/1", "720 ", ""},
    {"12", "99", "Zwoelf", "-", "1/1", "1.44", "w"},
};

const std::string Heading =
    "     Nummer   Name                 Version  Format   Diskzahl       Beschreibung";

// Box line, two blank lines, column heading and an 85-character rule; each page after a form feed
// repeats only this block.
std::string BoxHead(const std::string& box) {
    return "     Disketten-Box :  " + box + EOL + EOL + EOL + Heading + EOL + "     " + Rule(85) + EOL + BoldOff;
}

// The first page adds reset, the address over a 49-character rule and the double-width title
// before the box head.
std::string Header(const std::string& address, const std::string& box) {
    return Reset + BoldOn + CondensedOn + EOL + EOL + "     " + address + EOL + "  " + Rule(49) + EOL + EOL +
           CondensedOff + DoubleWidth + "               Disketten - Verzeichnis" + EOL + EOL + CR + BoldOn +
           BoxHead(box);
}

const std::string Line7_3 =
    "       7/3    Textomat               1.0    1.44 MB   1/1    Vierunddreissig Zeichen lang: Ende\r\n";
// The empty version leaves its column blank, and the 35-character description appears cut to its
// first 33 characters.
const std::string Line7_12 =
    "       7/12   Rechner                       1.2  MB   2/3    Fuenfunddreissig Zeichen lang: En\r\n";
// The four-digit number pushes the rest of the line one column right, and 2.88 is printed without
// a unit.
const std::string Line7_1234 = "       7/1234  ZwanzigZeichenNameXY   1.0.   2.88 10/12  x\r\n";
const std::string Line7_5 = "       7/5    Alt                    -      360  KB   1/1    Gr\x94\xE1" "e\r\n";
const std::string Line7_123 = "       7/123  Dreier                 -      720  KB   1/1    \r\n";
// The box is right-aligned, so "123/4" starts two columns left of "7/3".
const std::string Line123_4 = "     123/4    Box123                 -      720  KB   1/1    r\r\n";
const std::string Line12_99 = "      12/99   Zwoelf                 -      1.44 MB   1/1    w\r\n";

// Picks the listing in the print selection, types the box, gives startKeys at the start-number
// prompt, presses W at the printer prompt, then quits.
std::string ListingKeys(const std::string& box, const std::string& startKeys) {
    return OpenPrinting + "type 2\nkey Enter\ntype " + box + "\nkey Enter\n" + startKeys + "key w\n" + Quit;
}

TEST(PrintListing, ColumnsStartNumberAndAddress) {
    const std::string address = "Hans Muster, Diskettenweg 5, 12345 Stadt";
    const struct {
        const char* what;
        bool addressStored;
        std::string box;
        std::string start;  // keys at the start-number prompt
        std::string printed;
    } runs[] = {
        {"Esc lists the whole box", true, "7", "key Esc\n",
         Header(address, "7") + Line7_3 + Line7_12 + Line7_1234 + Line7_5 + Line7_123 + FormFeed},
        {"from number 5", true, "7", "type 5\nkey Enter\n",
         Header(address, "7") + Line7_12 + Line7_1234 + Line7_5 + Line7_123 + FormFeed},
        {"three-character box", true, "123", "type 1\nkey Enter\n", Header(address, "123") + Line123_4 + FormFeed},
        {"from number 0, two-character box", true, "12", "type 0\nkey Enter\n",
         Header(address, "12") + Line12_99 + FormFeed},
        {"from 999: only the four-digit number", true, "7", "type 999\nkey Enter\n",
         Header(address, "7") + Line7_1234 + FormFeed},
        {"start above every number", true, "123", "type 5\nkey Enter\n", Header(address, "123") + FormFeed},
        {"empty box, no DISK.CFG", false, "8", "key Enter\n", Header(DefaultLabelAddress, "8") + FormFeed},
    };
    for (const auto& run : runs) {
        TempDir dir;
        WriteCatalogue(dir.path, Catalogue);
        if (run.addressStored) WriteAddress(dir.path, address.c_str());
        auto r = RunScript(dir.path, ListingKeys(run.box, run.start), "--printer file:out.prn");
        ASSERT_EQ(r.exitCode, 0) << run.what << "\n" << r.errors;
        EXPECT_EQ(ReadFile(dir / "out.prn"), run.printed) << run.what;
    }
}

// Box 9 and the number padded to three characters: 7 gives "       9/7  ".
std::string NumberColumn(int n) {
    std::string number = std::to_string(n);
    return "       9/" + number + std::string(3 - number.size(), ' ');
}

TEST(PrintListing, PageBreakBeforeTheFiftySeventhLine) {
    const int count = 115;  // 56 on the first page, 57 on the second, 2 on the third
    std::vector<std::string> numbers;
    // numbers is filled completely before any c_str is taken, because growing it would move the
    // strings and leave earlier pointers dangling.
    for (int n = 1; n <= count; ++n) numbers.push_back(std::to_string(n));
    std::vector<Disk> disks;
    for (const std::string& n : numbers) disks.push_back({"9", n.c_str()});

    std::string expected = Header(DefaultLabelAddress, "9");
    for (int n = 1; n <= count; ++n) {
        if (n == 57 || n == 114) expected += FormFeed + BoldOn + EOL + EOL + BoxHead("9");
        expected += NumberColumn(n) + "  noName                 -      1.44 MB   1/1    Beschreibung" + EOL;
    }
    expected += FormFeed;

    TempDir dir;
    WriteCatalogue(dir.path, disks);
    // Esc at the start-number prompt lists the whole box, and without DISK.CFG the default address
    // is printed.
    auto r = RunScript(dir.path, ListingKeys("9", "key Esc\n"), "--printer file:out.prn");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(ReadFile(dir / "out.prn"), expected);
}

}  // namespace
