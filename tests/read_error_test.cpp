// A diskette that cannot be read whole is never catalogued: a read error
// anywhere in the scan shows the read-error message and commits nothing;
// only a diskette read whole and found empty is committed empty.
#include <gtest/gtest.h>

#include <string>

#include "diskimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// Box 4, every other field kept; the diskette stays in the drive.
const std::string Form = testkit::KeptForm("4");
const std::string ReadError = "Lesefehler auf der Diskette";

TEST(ReadError, DamagedDiskettesAreNotCommitted) {
    TempDir dir;
    fs::path whole = diskimage::Format(dir, 1440, "whole.img");
    diskimage::AddFile(dir, whole, "::README.TXT");
    diskimage::MakeDir(whole, "::GAMES");
    diskimage::AddFile(dir, whole, "::GAMES/TETRIS.EXE");
    const std::vector<uint8_t> bytes = diskimage::Bytes(whole);
    // The subdirectory's first cluster lies outside the volume.
    std::vector<uint8_t> badDir = bytes;
    diskimage::SetLe16(badDir, diskimage::FindEntry(badDir, "GAMES      ") + 26, 0xFF0);
    const struct {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"cut after the boot sector", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512)},
        {"cut inside the root directory", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9792)},
        {"subdirectory outside the volume", badDir},
    };
    for (const auto& c : cases) {
        TempDir run;
        diskimage::Store(run / "t.img", c.image);
        // The message, Enter to try again (the same error), then H gives up and leaves the intake.
        auto r = testkit::RunScript(run.path,
                                    Form + "key Enter\nkey Enter\nkey Enter\nkey h\nkey Enter\nkey e\n"
                                           "key Esc\nkey p\nkey s\nkey Esc\nkey Esc\nkey s\nkey Esc\nkey Enter\n",
                                    "--drive-a t.img");
        EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.errors;
        EXPECT_NE(r.trace.find(ReadError), std::string::npos) << c.what;
        EXPECT_TRUE(testkit::TraceHasText(
            r.trace, " Diskette wird nicht gespeichert !!!!           *> Einlesen wird beendet <*"))
            << c.what;
        // P in the close confirmation finds nothing to save either.
        EXPECT_TRUE(testkit::TraceHasText(r.trace, "Keine eingelesene Diskette - es wird nichts gespeichert       ESC - Ende"))
            << c.what;
        EXPECT_EQ(ReadFile(run / "ARCHDSK.DAT"), "") << c.what;
        EXPECT_EQ(ReadFile(run / "inh.dat"), "") << c.what;
    }
}

TEST(ReadError, EmptyDisketteReadWholeIsCommittedEmpty) {
    TempDir dir;
    diskimage::Format(dir, 720, "empty.img");
    auto r = testkit::RunScript(dir.path, Form + "key s\nkey Esc\nkey s\nkey Esc\nkey Enter\n", "--drive-a empty.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.trace.find(ReadError), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "ARCHDSK.DAT").size(), 222u);
    EXPECT_EQ(ReadFile(dir / "inh.dat"), "");
}

}  // namespace
