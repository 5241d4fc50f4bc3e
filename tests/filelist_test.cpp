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

#include <sqlite3.h>
#include <stdlib.h>

#include "catalog/catalog.h"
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

    static void SetUpTestSuite() {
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
    for (const char* text : {"Dateien der Diskette 7/1", "Quelle : ", "SHA-1  : ", "SPIELE~1\\LEVELD~1\\GESPEI~1\\"})
        EXPECT_NE(r.trace.find(text), std::string::npos) << text;
    // The deepest file, its path shortened from the left, with its size,
    // date, time, attributes and CRC32.
    EXPECT_NE(r.trace.find("...EVELD~1\\GESPEI~1\\SPIELS~1.SAV       300 27.05.1994 00:53 A--- "),
              std::string::npos)
        << r.trace;
}

// A store that keeps long paths (a column long_path beside the DOS path,
// "" where there is none): the list shows the long path where there is one.
TEST_F(FileList, ShowsTheLongPathWhereTheStoreKeepsOne) {
    TempDir run;
    Copy(run);
    StoreSql(run.path, "ALTER TABLE files ADD COLUMN long_path TEXT NOT NULL DEFAULT '';"
                       "UPDATE files SET long_path = 'Spiele Sammlung\\Level Daten\\Gespeichert\\Spielstand 1.sav' "
                       "WHERE path LIKE '%SPIELS~1.SAV';"
                       "UPDATE files SET long_path = 'Eine lange Beschreibung.txt' WHERE path = 'EINELA~1.TXT';");
    auto r = testkit::RunScript(run.path, BoxDialog + "key F3\n");
    ASSERT_EQ(r.exitCode, 98) << r.errors;
    EXPECT_NE(r.trace.find("...\\Gespeichert\\Spielstand 1.sav       300 27.05.1994"), std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("Eine lange Beschreibung.txt"), std::string::npos);
    EXPECT_NE(r.trace.find("README.TXT"), std::string::npos);   // no long name: the DOS name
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
