// The window's own writes to the data directory (the scan's staging file, the
// address file, the label list) take the same writer lock as the catalogue's
// changes: while another program holds it, the screen says who, and writes
// nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "diskimage.h"
#include "platform/fileio.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// Box 4 in drive A:, every other field kept; Enter at the prompt to leave the
// diskette in the drive starts the scan.
const std::string Intake = testkit::KeptForm("4") + "key Enter\n";

TEST(WriterLock, ScreensSayWhoHoldsTheLockInsteadOfWriting) {
    // A catalogue with one diskette in box 1 and an empty staging file.
    TempDir base;
    fs::path img = diskimage::Format(base, 1440, "d.img");
    diskimage::AddFile(base, img, "::README.TXT");
    auto first = testkit::RunScript(base.path, testkit::KeptForm("1") + "key s\n", "--drive-a d.img");
    ASSERT_EQ(first.exitCode, 98) << first.errors;
    ASSERT_EQ(ReadFile(base / "ARCHDSK.DAT").size(), 222u);
    ASSERT_EQ(ReadFile(base / "archdsk.tmp"), "");

    const struct {
        const char* what;
        std::string script;
        const char* file;     // the file the screen writes
        size_t writtenSize;   // its size when the lock is free
        const char* after;    // what the status line says after the holder
    } cases[] = {
        {"setup stores the address", "key Enter\nkey t\nkey Enter\n", "DISK.CFG", 46, " - Adresse nicht gespeichert"},
        {"scan stages the diskette", Intake + "key Enter\nkey h\nkey Enter\n", "archdsk.tmp", 235, "<\xE2\x94\x98"},
        {"label list", "key Enter\nkey d\ntype 1\nkey Enter\ntype 1\nkey Enter\nkey Enter\n", "archdsk.tmp", 235,
         " - kein Druck  ENTER weiter"},
    };
    const std::string holder = "Katalog belegt: Prozess " + std::to_string(platform::ProcessId()) + " (";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool locked : {true, false}) {
            TempDir run;
            fs::copy(base.path, run.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            const std::string catalogue = ReadFile(run / "ARCHDSK.DAT") + ReadFile(run / "inh.dat");
            catalog::WriterLock lock;
            if (locked) {
                ASSERT_FALSE(lock.Take(run.path.string()));
            }
            auto r = testkit::RunScript(run.path, c.script, "--drive-a d.img --printer file:out.prn");
            EXPECT_EQ(r.exitCode, 98) << r.errors;
            EXPECT_EQ(ReadFile(run / "ARCHDSK.DAT") + ReadFile(run / "inh.dat"), catalogue);
            const size_t size = fs::exists(run / c.file) ? fs::file_size(run / c.file) : 0;
            if (locked) {
                EXPECT_EQ(size, 0u) << c.file << " written under another program's lock";
                const size_t at = r.trace.find(holder);
                ASSERT_NE(at, std::string::npos) << "the holder is not named";
                const std::string line = r.trace.substr(at, r.trace.find('\n', at) - at);
                EXPECT_NE(line.find(c.after), std::string::npos) << line;
            } else {
                EXPECT_EQ(size, c.writtenSize) << c.file << " not written with the lock free";
                EXPECT_EQ(r.trace.find("Katalog belegt"), std::string::npos);
            }
        }
    }
}

// The window's save takes the number its form proposed. When another program
// has given that number to a diskette of the box meanwhile, the save takes
// the box's next number, decided again under the writer lock.
TEST(WriterLock, SaveProposesTheNumberAgainWhenAnotherProgramFilledTheBox) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "d.img");
    diskimage::AddFile(dir, img, "::README.TXT");
    auto commit = [&](const char* number, const char* name) {
        catalog::StagedDiskette s;
        s.disk.Box = "4";
        s.disk.NumberInBox = number;
        s.disk.ProgramName = name;
        return catalog::Catalog(dir.path.string()).Commit(s);
    };
    ASSERT_FALSE(commit("1", "ERSTE"));   // the form proposes 4/2
    ASSERT_EQ(::mkfifo((dir / "script").c_str(), 0600), 0);
    int rc = -1;
    std::thread window([&] {
        rc = testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && timeout 60 " + testkit::Quote(FLOPPO_BINARY) +
                            " --headless --script script --trace-text trace.txt --drive-a d.img >stdout.txt 2>stderr.txt");
    });
    {
        std::ofstream script(dir / "script");
        // Up to the save dialog; the shot says the window has got there.
        script << Intake << "shot dialog.png\n" << std::flush;
        for (int i = 0; i < 600 && !fs::exists(dir / "dialog.png"); ++i) ::usleep(50 * 1000);
        EXPECT_TRUE(fs::exists(dir / "dialog.png")) << "the window did not reach the save dialog";
        EXPECT_FALSE(commit("2", "ANDERE"));
        script << "key s\n" << std::flush;
    }
    window.join();
    EXPECT_EQ(rc, 98) << ReadFile(dir / "stderr.txt");
    std::vector<std::string> disks;
    EXPECT_FALSE(catalog::Catalog(dir.path.string()).ForEachDisk([&](uint32_t, const DiskRecord& d) {
        disks.push_back(d.Box.Str() + "/" + d.NumberInBox.Str() + " " + d.ProgramName.Str());
        return true;
    }));
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0], "4/1 ERSTE");
    EXPECT_EQ(disks[1], "4/2 ANDERE");
    EXPECT_EQ(disks[2].substr(0, 4), "4/3 ") << disks[2];
    // Its file names carry the number it got.
    std::vector<std::string> names;
    EXPECT_FALSE(catalog::Catalog(dir.path.string()).ForEachContent([&](uint32_t, const ContentRecord& c) {
        names.push_back(c.Box.Str() + "/" + c.NumberInBox.Str() + " " + c.FileName.Str());
        return true;
    }));
    EXPECT_EQ(names, std::vector<std::string>{"4/3 README.TXT"});
}

}  // namespace

namespace {

// A number typed in the form that `floppothek ingest` gives to another
// diskette of the box while the form is open: the save refuses it, says so
// and shows the form again with the box's next free number; no box and
// number is taken twice.
TEST(WriterLock, TypedNumberTakenByAnIngestIsOfferedAnew) {
    TempDir dir;
    fs::path mine = diskimage::Format(dir, 1440, "d.img");
    diskimage::AddFile(dir, mine, "::README.TXT");
    fs::create_directories(dir / "in");
    fs::path other = diskimage::Format(dir, 720, "in/other.img");
    diskimage::AddFile(dir, other, "::OTHER.TXT");
    ASSERT_EQ(::mkfifo((dir / "script").c_str(), 0600), 0);
    int rc = -1;
    std::thread window([&] {
        rc = testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && timeout 120 " + testkit::Quote(FLOPPO_BINARY) +
                            " --headless --script script --trace-text trace.txt --drive-a d.img >stdout.txt 2>stderr.txt");
    });
    {
        std::ofstream script(dir / "script");
        // Box 4 typed, the form now waits for the number; the shot says it is there.
        script << "key Enter\nkey e\nkey a\ntype 4\nkey Enter\nshot form.png\n" << std::flush;
        for (int i = 0; i < 600 && !fs::exists(dir / "form.png"); ++i) ::usleep(50 * 1000);
        ASSERT_TRUE(fs::exists(dir / "form.png")) << "the window did not reach the form";
        // Another program fills 4/1 while the user types 1.
        auto ingest = testkit::Cli(dir.path, "ingest --box 4 in");
        EXPECT_EQ(ingest.exitCode, 0) << ingest.err;
        script << "key Space\ntype 1\nkey Enter\n";
        for (int i = 0; i < 8; ++i) script << "key Enter\n";
        script << "key Enter\nkey s\n"     // the scan, then S: refused, said on the status line
               << "key Enter\n"            // the form again
               << "type 4\nkey Enter\nkey Enter\n";   // box 4, the number it proposes now
        for (int i = 0; i < 8; ++i) script << "key Enter\n";
        script << "key Enter\nkey s\n" << std::flush;
    }
    window.join();
    EXPECT_EQ(rc, 98) << ReadFile(dir / "stderr.txt");
    const std::string trace = ReadFile(dir / "trace.txt");
    EXPECT_NE(trace.find("Nr. 1 in Box 4 inzwischen vergeben - nächste freie Nr.: 2    ENTER"), std::string::npos)
        << trace;
    std::vector<std::string> disks;
    EXPECT_FALSE(catalog::Catalog(dir.path.string()).ForEachDisk([&](uint32_t, const DiskRecord& d) {
        disks.push_back(d.Box.Str() + "/" + d.NumberInBox.Str() + " " + d.Label.Str());
        return true;
    }));
    EXPECT_EQ(disks, (std::vector<std::string>{"4/1 no label", "4/2 no label"}));
    std::vector<std::string> names;
    EXPECT_FALSE(catalog::Catalog(dir.path.string()).ForEachContent([&](uint32_t, const ContentRecord& c) {
        names.push_back(c.Box.Str() + "/" + c.NumberInBox.Str() + " " + c.FileName.Str());
        return true;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"4/1 OTHER.TXT", "4/2 README.TXT"}));
}

}  // namespace
