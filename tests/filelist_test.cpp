// The window's view of what the details store knows: the file list of a
// diskette (F3 at a hit, "Dateien" in the box dialog), the viewer and the
// extraction of its files, deleting a diskette, and the notice at the intake
// for a diskette catalogued already. Run headless on a catalogue that
// `floppothek ingest` made from an mtools image with long names and files
// three folders deep.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>
#include <stdlib.h>

#include "catalog/catalog.h"
#include "catalog/records.h"
#include "diskimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// Runs sql on the details store of dir.
void StoreSql(const fs::path& dir, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "floppothek.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Box 7 / 1, label SAMMLUNG: README.TXT (two text lines), PROGRAMM.EXE
// (the bytes 0 to 255), "Spiele Sammlung\Level Daten\Gespeichert\Spielstand
// 1.sav" three folders deep, "Eine lange Beschreibung.txt" in the root. The
// image is the same in every run (serial number and times fixed), and lies in
// a folder of a fixed name, so that the pictures, which show its path and
// SHA-1, stay the same.
class FileList : public ::testing::Test {
protected:
    static inline fs::path base;

    static inline int lock = -1;

    static void SetUpTestSuite() {
        // The folder is one for every run: the tests of this suite, each a
        // process of its own under ctest, take turns with it.
        lock = ::open((fs::temp_directory_path() / "floppothek-filelist.lock").c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        base = fs::temp_directory_path() / "floppothek-filelist";
        fs::remove_all(base);
        fs::create_directories(base);
        ::setenv("SOURCE_DATE_EPOCH", "770000000", 1);
        const std::string img = testkit::Quote((base / "disk.img").string());
        const std::string i = " -i " + img + " ";
        diskimage::Mtools("mformat -C -f 1440 -N 19940527 -v SAMMLUNG" + i + "::");
        testkit::WriteFile(base / "readme.txt", "Hallo Welt\r\nZweite Zeile\r\n");
        std::string binary;
        for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
        testkit::WriteFile(base / "prog.bin", binary);
        testkit::WriteFile(base / "save.bin", std::string(300, 's'));
        diskimage::Mtools("mcopy" + i + testkit::Quote((base / "readme.txt").string()) + " ::README.TXT");
        diskimage::Mtools("mcopy" + i + testkit::Quote((base / "prog.bin").string()) + " ::PROGRAMM.EXE");
        diskimage::Mtools("mmd" + i + "'::Spiele Sammlung'");
        diskimage::Mtools("mmd" + i + "'::Spiele Sammlung/Level Daten'");
        diskimage::Mtools("mmd" + i + "'::Spiele Sammlung/Level Daten/Gespeichert'");
        diskimage::Mtools("mcopy" + i + testkit::Quote((base / "save.bin").string()) +
                          " '::Spiele Sammlung/Level Daten/Gespeichert/Spielstand 1.sav'");
        diskimage::Mtools("mcopy" + i + testkit::Quote((base / "readme.txt").string()) + " '::Eine lange Beschreibung.txt'");
        ::unsetenv("SOURCE_DATE_EPOCH");
        auto r = testkit::Cli(base, "ingest --box 7 disk.img");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static void TearDownTestSuite() {
        if (lock >= 0) ::close(lock);   // gives the folder to the next one
        lock = -1;
    }

    // A copy of the catalogue to run in (the image stays where it was read from).
    static void Copy(const TempDir& run) {
        for (const char* f : {"ARCHDSK.DAT", "inh.dat", "floppothek.db", "floppothek.db-wal"})
            if (fs::exists(base / f)) fs::copy_file(base / f, run / f);
    }
};

// Main menu, search by box 7 number 1: the box dialog.
const std::string BoxDialog = "key Enter\nkey s\nkey 3\nkey Space\ntype 7\nkey Enter\nkey Enter\n";

TEST_F(FileList, ListsEveryFileAtEveryDepth) {
    TempDir run;
    Copy(run);
    auto r = testkit::RunScript(run.path, BoxDialog + "key F3\n");
    ASSERT_EQ(r.exitCode, 98) << r.errors;
    for (const char* text : {"Dateien der Diskette 7/1", "Quelle : ", "SHA-1  : ", "Spiele Sammlung\\Level Daten\\"})
        EXPECT_NE(r.trace.find(text), std::string::npos) << text;
    // The deepest file, its path shortened from the left, with its size,
    // date, time, attributes and CRC32.
    EXPECT_NE(r.trace.find("...\\Gespeichert\\Spielstand 1.sav       300 27.05.1994 00:53 A--- "),
              std::string::npos)
        << r.trace;
}

// The store keeps long paths beside the DOS paths (from the FAT's long
// names): the list shows the long path where there is one, else the DOS path.
TEST_F(FileList, ShowsTheLongPathWhereTheStoreKeepsOne) {
    TempDir run;
    Copy(run);
    auto r = testkit::RunScript(run.path, BoxDialog + "key F3\n");
    ASSERT_EQ(r.exitCode, 98) << r.errors;
    EXPECT_NE(r.trace.find("...\\Gespeichert\\Spielstand 1.sav       300 27.05.1994"), std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("Eine lange Beschreibung.txt"), std::string::npos);
    EXPECT_NE(r.trace.find("README.TXT"), std::string::npos);   // no long name: the DOS name
}

// The viewer reads the file from the image the diskette was read from, and
// refuses when that image is gone or no longer the one read (its SHA-1).
TEST_F(FileList, ViewerReadsTheImageOnlyWhileItIsTheSame) {
    const struct {
        const char* what;
        void (*change)(const fs::path& image);
        const char* shown;
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, "Hallo Welt"},
        {"changed", [](const fs::path& img) { testkit::WriteFile(img, ReadFile(img) + "x"); },
         "Das Abbild wurde verändert (SHA-1 anders)     ENTER"},
        {"gone", [](const fs::path& img) { fs::remove(img); }, "Das Abbild der Diskette ist nicht mehr da     ENTER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        Copy(run);
        fs::copy_file(base / "disk.img", run / "disk.img");
        StoreSql(run.path, "UPDATE diskettes SET source = '" + (run / "disk.img").string() + "'");
        c.change(run / "disk.img");
        auto r = testkit::RunScript(run.path, BoxDialog + "key F3\nkey Enter\n");
        ASSERT_EQ(r.exitCode, 98) << r.errors;
        EXPECT_NE(r.trace.find(c.shown), std::string::npos) << r.trace;
    }
}

// E extracts the chosen file, or a folder with everything below it, into the
// directory typed (the start directory unless changed); a file already there
// is replaced only after a yes.
TEST_F(FileList, ExtractsFilesAndFoldersWithoutOverwritingUnasked) {
    TempDir run;
    Copy(run);
    testkit::WriteFile(run / "README.TXT", "alt");
    // README.TXT: no; README.TXT again: yes; then the folder "Spiele Sammlung" (third
    // row), written under its long names.
    auto r = testkit::RunScript(run.path, BoxDialog + "key F3\nkey e\nkey Enter\nkey n\nkey Enter\n"
                                                      "key e\nkey Enter\nkey j\nkey Enter\n"
                                                      "key Down\nkey Down\nkey F5\nkey Enter\nkey Enter\n");
    ASSERT_EQ(r.exitCode, 98) << r.errors;
    EXPECT_EQ(ReadFile(run / "README.TXT"), "Hallo Welt\r\nZweite Zeile\r\n");
    EXPECT_EQ(ReadFile(run / "Spiele Sammlung" / "Level Daten" / "Gespeichert" / "Spielstand 1.sav"), std::string(300, 's'));
    EXPECT_NE(r.trace.find("0 Datei(en) entpackt"), std::string::npos);   // the "no"
    EXPECT_NE(r.trace.find("1 Datei(en) entpackt"), std::string::npos);
}

// Del in the box dialog deletes the diskette with its details after a yes,
// through the catalogue, and the search goes on with the next diskette of
// the same box and number.
TEST_F(FileList, DeleteInTheBoxDialog) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        TempDir run;
        Copy(run);
        catalog::StagedDiskette second;
        second.disk.Box = "7";
        second.disk.NumberInBox = "1";
        second.disk.ProgramName = "ZWEITE";
        ASSERT_FALSE(catalog::Catalog(run.path.string()).Commit(second));
        auto r = testkit::RunScript(run.path, BoxDialog + "key Del\n" + (yes ? "key j\n" : "key n\n"));
        ASSERT_EQ(r.exitCode, 98) << r.errors;
        std::vector<std::string> names;
        EXPECT_FALSE(catalog::Catalog(run.path.string()).ForEachDisk([&](uint32_t, const DiskRecord& d) {
            names.push_back(d.ProgramName.Str());
            return true;
        }));
        const std::vector<std::string> left = yes ? std::vector<std::string>{"ZWEITE"}
                                                  : std::vector<std::string>{"DISK", "ZWEITE"};
        EXPECT_EQ(names, left);
        EXPECT_EQ(catalog::Catalog(run.path.string()).HasDetails(0), !yes);
        // After a yes the dialog shows the next diskette; after a no the same one again.
        EXPECT_TRUE(testkit::TraceHas(r.trace, 440, 300, 8, yes ? "ZWEITE" : "DISK")) << r.trace;
    }
}

// The intake says, beside the form, where the diskette just read is
// catalogued already: an image by its SHA-1, a folder by its tree.
TEST_F(FileList, IntakeSaysWhereTheDisketteIsCatalogued) {
    TempDir run;
    Copy(run);
    fs::create_directories(run / "src" / "SUB");
    testkit::WriteFile(run / "src" / "A.TXT", "a");
    testkit::WriteFile(run / "src" / "SUB" / "B.TXT", "b");
    // The folder read in by the window itself, into box 9.
    auto first = testkit::RunScript(run.path, testkit::KeptForm("9") + "key s\n", "--drive-a src");
    ASSERT_EQ(first.exitCode, 98) << first.errors;
    ASSERT_EQ(fs::file_size(run / "ARCHDSK.DAT"), 2 * 222u);
    fs::path other = diskimage::Format(run, 720, "other.img");
    const struct {
        const char* what;
        std::string drive;
        const char* place;   // "" when new
    } cases[] = {
        {"the same image", (base / "disk.img").string(), "7/1"},
        {"another image", other.string(), ""},
        {"the same folder", (run / "src").string(), "9/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = testkit::RunScript(run.path, "key Enter\nkey e\nkey a\n", "--drive-a " + testkit::Quote(c.drive));
        ASSERT_EQ(r.exitCode, 98) << r.errors;
        EXPECT_EQ(testkit::TraceHas(r.trace, 30, 410, 4, "Schon katalogisiert als"), *c.place != '\0');
        if (*c.place) {
            EXPECT_TRUE(testkit::TraceHas(r.trace, 30, 424, 4, c.place)) << r.trace;
        }
    }
}

// The extension and name searches go on after the content records' hits
// with the files only the details know: deeper than a folder below the root,
// or matching by their long name; each hit with its path.
TEST_F(FileList, SearchesFindFilesAtEveryDepth) {
    TempDir run;
    Copy(run);
    const std::string search = "key Enter\nkey s\n";
    const struct {
        const char* what;
        std::string keys;
        std::vector<std::string> hits;   // name in large type, then the path above it
    } cases[] = {
        {"extension of a file three folders deep", "key 1\ntype sav\nkey Enter\n",
         {"SPIELS~1.SAV", "...ert\\Spielstand 1.sav"}},
        {"name by the long name only", "key 2\ntype lange\nkey Enter\n", {"EINELA~1.TXT", "...nge Beschreibung.txt"}},
        // The content records' hits come first, as they always did; the
        // folder's file is one of them and not shown twice.
        {"name in the content records", "key 2\ntype spiel\nkey Enter\nkey Enter\n",
         {"SPIELE~1", "", "SPIELS~1.SAV", "...ert\\Spielstand 1.sav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = testkit::RunScript(run.path, search + c.keys);
        ASSERT_EQ(r.exitCode, 98) << r.errors;
        std::vector<std::string> hits;
        for (const std::string& line : testkit::Lines(r.trace)) {
            if (line.rfind("50 300 1 ", 0) == 0) hits.push_back(line.substr(9)), hits.push_back("");
            if (line.rfind("32 282 1 ", 0) == 0 && !hits.empty()) hits.back() = line.substr(9);
        }
        EXPECT_EQ(hits, c.hits);
    }
}

// The viewer scrolls by keys and by its arrows, and H switches to the hex dump.
TEST(FileViewer, ScrollsAndSwitchesToHex) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 720, "long.img");
    std::string text;
    for (int i = 1; i <= 100; ++i) text += "Zeile " + std::to_string(i) + "\r\n";
    testkit::WriteFile(dir / "long.txt", text);
    diskimage::Mtools("mcopy -i " + testkit::Quote(img.string()) + " " + testkit::Quote((dir / "long.txt").string()) +
                      " ::LANG.TXT");
    auto ingest = testkit::Cli(dir.path, "ingest --box 2 long.img");
    ASSERT_EQ(ingest.exitCode, 0) << ingest.err;
    auto r = testkit::RunScript(dir.path, "key Enter\nkey s\nkey 3\nkey Space\ntype 2\nkey Enter\nkey Enter\n"
                                          "key F3\nkey Enter\nkey PgDn\nkey End\nkey Down\nkey Home\n"
                                          "click 620 440\nclick 620 60\nkey Up\nkey h\n");
    ASSERT_EQ(r.exitCode, 98) << r.errors;
    std::vector<std::string> tops;   // the first line shown, each time the viewer is drawn
    for (const std::string& line : testkit::Lines(r.trace))
        if (line.rfind("22 56 8 ", 0) == 0) tops.push_back(line.substr(8));
    // Down at the end and Up at the top change nothing, and draw nothing.
    const std::vector<std::string> expected = {"Zeile 1", "Zeile 40", "Zeile 62", "Zeile 1", "Zeile 2", "Zeile 1",
                                               "000000  5A 65 69 6C 65 20 31 0D 0A 5A 65 69 6C 65 20 32  Zeile 1..Zeile 2"};
    EXPECT_EQ(tops, expected);
}

// Golden pictures of the new screens, in German (NAME) and English (en-NAME).
// FLOPPO_UPDATE_GOLDEN=1 writes them anew (look at every changed one before
// committing it).
TEST_F(FileList, GoldenScreens) {
    const struct {
        const char* name;
        std::string keys;
        std::string options;
    } screens[] = {
        {"files-list.png", BoxDialog + "key F3\nkey Down\nkey Down\n", ""},
        {"files-view-text.png", BoxDialog + "key F3\nkey Enter\n", ""},
        {"files-view-hex.png", BoxDialog + "key F3\nkey Down\nkey Enter\n", ""},
        {"files-delete-question.png", BoxDialog + "key Del\n", ""},
        {"search-deep-hit.png", "key Enter\nkey s\nkey 1\ntype sav\nkey Enter\n", ""},
        // The same image in drive A: again: the form says where it is catalogued.
        {"intake-already-catalogued.png", "key Enter\nkey e\nkey a\n", "--drive-a " + testkit::Quote((base / "disk.img").string())},
    };
    for (const auto& g : screens)
        for (const std::string lang : {"", "en-"}) {
            TempDir run;
            Copy(run);
            auto r = testkit::RunScript(run.path, g.keys + "shot shot.png\n",
                                        g.options + (lang.empty() ? "" : " --lang en"));
            ASSERT_EQ(r.exitCode, 98) << g.name << "\n" << r.errors;
            EXPECT_TRUE(testkit::MatchesGolden(ReadFile(run / "shot.png"), lang + g.name));
        }
}

}  // namespace
