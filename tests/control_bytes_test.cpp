// Bytes below 20h taken from a diskette never reach the printer: they are
// stored, shown and printed as the placeholder FEh (a small square).
#include <gtest/gtest.h>

#include <string>

#include "catalog_bytes.h"
#include "diskimage.h"
#include "print_catalogue.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// ESC @, three form feeds, ESC W 1: a volume label that would reset the
// printer, eject three pages and switch to double width.
const std::string Hostile = "\x1B\x40\x0C\x0C\x0C\x1B\x57\x31";
const std::string Shown = "\xFE@\xFE\xFE\xFE\xFEW1";

TEST(ControlBytes, LabelOfACatalogueIsPrintedWithPlaceholders) {
    TempDir dir;
    printtest::WriteCatalogue(dir.path, {{"3", "1", "Prog", "1.0", "1/1", "1.44", "r", Hostile.c_str()}});
    auto r = testkit::RunScript(dir.path,
                                printtest::OpenPrinting + "type 1\nkey Enter\ntype 3\nkey Enter\n"
                                                          "type 1\nkey Enter\ntype 1\nkey Enter\nkey j\nkey w\n" +
                                    printtest::Quit,
                                "--printer file:out.prn");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const std::string out = ReadFile(dir / "out.prn");
    EXPECT_NE(out.find("Label    : " + Shown + "\r\n"), std::string::npos);
    EXPECT_EQ(out.find("\x0C\x0C"), std::string::npos);
    EXPECT_EQ(out.find("\x1BW"), std::string::npos);
    EXPECT_TRUE(testkit::TraceHas(r.trace, 200, 300, 1, "■@■■■■W1")) << "the label list on the screen";
}

TEST(ControlBytes, DisketteNamesAreStoredAndShownWithPlaceholders) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 720, "hostile.img");
    diskimage::Mtools("mlabel -i " + testkit::Quote(img.string()) + " ::ABCDEFGHIJK");
    diskimage::AddFile(dir, img, "::BELL.TXT");
    std::vector<uint8_t> bytes = diskimage::Bytes(img);
    // The label's entry in the root directory (behind the boot sector's copy).
    const size_t label = std::string(bytes.begin(), bytes.end()).find("ABCDEFGHIJK", 512);
    ASSERT_NE(label, std::string::npos);
    std::copy(Hostile.begin(), Hostile.end(), bytes.begin() + static_cast<long>(label));
    bytes[diskimage::FindEntry(bytes, "BELL    TXT") + 1] = 0x07;
    diskimage::Store(img, bytes);

    auto r = testkit::RunScript(dir.path,
                                testkit::KeptForm("3") +
                                "key s\nkey Esc\nkey s\nkey Esc\nkey Enter\n",
                                "--drive-a hostile.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const std::string disk = ReadFile(dir / "ARCHDSK.DAT");
    ASSERT_EQ(disk.size(), 222u);
    EXPECT_EQ(disk.substr(209, 13), catalogbytes::Field(Shown + ".IJK", 12));
    EXPECT_EQ(ReadFile(dir / "inh.dat").substr(10, 13), catalogbytes::Field("B\xFELL.TXT", 12));
    EXPECT_TRUE(testkit::TraceHas(r.trace, 435, 220, 8, "■@■■■■W1.IJK"));
}

}  // namespace
