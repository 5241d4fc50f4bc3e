// Reading diskettes into the catalogue, run headless with diskette images
// made by mtools: byte-exact catalogue files after a whole intake and after
// a set of three with a correction, the paths that save nothing, the
// no-disk message and its retry, the formats, and golden screens.
#include <gtest/gtest.h>
#include <nettle/sha1.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "catalog_bytes.h"
#include "diskimage.h"
#include "intake/intake.h"
#include "dos/dos.h"
#include "platform/system.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalogbytes::Disk;
using testkit::Quote;
using testkit::RunScript;
using testkit::TempDir;
using testkit::TraceHas;
using testkit::TraceHasText;

// Leaves the intake screen (close confirmation) and ends the program.
const char* const LeaveAndQuit = "key Esc\nkey s\nkey Esc\nkey Enter\n";

void Attrib(const fs::path& img, const std::string& flags, const std::string& target) {
    diskimage::Mtools("mattrib -i " + Quote(img.string()) + " " + flags + " " + Quote(target));
}

void Label(const fs::path& img, const std::string& label) {
    diskimage::Mtools("mlabel -i " + Quote(img.string()) + " " + Quote("::" + label));
}

// The lower-case hex SHA-1 of a file.
std::string Sha1Of(const fs::path& file) {
    std::string bytes = testkit::ReadFile(file), hex;
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    for (uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// What the details store says of its diskettes: record|source|sha1|files.
std::vector<std::string> StoredDiskettes(const fs::path& dir) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2((dir / "floppothek.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT d.record || '|' || d.source || '|' || d.sha1 || '|' || "
                       "(SELECT count(*) FROM files f WHERE f.record = d.record) FROM diskettes d "
                       "WHERE d.read_at IS NULL OR d.read_at NOT LIKE 'provisional %' ORDER BY d.record",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// ---- a whole intake of a 1.44 MB diskette ------------------------------------------

TEST(Intake, WholeDisketteGivesByteExactCatalogue) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "archiv.img");
    Label(img, "ARCHIV 1");
    diskimage::AddFile(dir, img, "::COMMAND.COM");
    diskimage::AddFile(dir, img, "::Ein langer Name.txt");
    diskimage::AddFile(dir, img, "::README");
    diskimage::MakeDir(img, "::GAMES");
    diskimage::AddFile(dir, img, "::GAMES/TETRIS.EXE");
    diskimage::AddFile(dir, img, "::GAMES/Spielstand 1.sav");
    diskimage::AddFile(dir, img, "::GAMES/CHEAT.TXT");
    Attrib(img, "+h", "::GAMES/CHEAT.TXT");
    diskimage::MakeDir(img, "::GAMES/LEVELS");
    diskimage::AddFile(dir, img, "::GAMES/LEVELS/L1.DAT");
    diskimage::MakeDir(img, "::TOOLS.BIN");
    diskimage::AddFile(dir, img, "::TOOLS.BIN/HEX.COM");
    diskimage::AddFile(dir, img, "::SECRET.SYS");
    Attrib(img, "+h", "::SECRET.SYS");
    diskimage::AddFile(dir, img, "::IO.SYS");
    Attrib(img, "+s", "::IO.SYS");
    diskimage::AddFile(dir, img, "::A.C");
    diskimage::MakeDir(img, "::Verzeichnis mit langem Namen");
    diskimage::AddFile(dir, img, "::Verzeichnis mit langem Namen/INNEN.TXT");

    std::string script =
        "key Enter\nkey e\nkey a\n"
        "type 12\nkey Enter\n"             // box
        "key Enter\n"                      // number in box: the proposal 1
        "key Space\nkey Enter\n"           // category: the first entry of the list
        "key Space\nkey Down\nkey Down\nkey Enter\n"   // status: the third entry
        "key Space\ntype Tetris\nkey Enter\n"          // program name
        "key Space\ntype 1.0.2\nkey Enter\n"           // version
        "key Enter\n"                                  // one diskette
        "key Space\ntype Klötzchen\nkey Enter\n"       // first remark
        "key Enter\n"                                  // second remark kept
        "key Enter\n"                                  // the diskette stays in the drive
        "key s\n" +
        std::string(LeaveAndQuit);
    auto r = RunScript(dir.path, script, "--drive-a archiv.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;

    const Disk d = {"12", "1", "TETRIS", "1.0.", "1/1", "1.44", "Kl\x94tzchen", "Beschreibung",
                    "Berichte / Termine", "Status unbekannt", "ARCHIV 1"};
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), catalogbytes::DiskBytes(d));
    // The root in directory order (hidden and system files are not listed),
    // then each candidate: GAMES and the long-named directory; README and A.C
    // are candidates with nothing in them; TOOLS.BIN is not searched.
    EXPECT_EQ(testkit::ReadFile(dir / "inh.dat"),
              catalogbytes::ContentFile(d, {"COMMAND.COM", "EINLAN~1.TXT", "README", "GAMES", "TOOLS.BIN", "A.C",
                                            "VERZEI~1", ".", "..", "TETRIS.EXE", "SPIELS~1.SAV", "LEVELS", ".", "..",
                                            "INNEN.TXT"}));
    EXPECT_EQ(testkit::ReadFile(dir / "archdsk.tmp"), "");
    EXPECT_TRUE(TraceHas(r.trace, 435, 160, 8, "0001"));
    EXPECT_TRUE(TraceHas(r.trace, 435, 220, 8, "ARCHIV 1"));
    EXPECT_TRUE(TraceHas(r.trace, 435, 240, 8, "1.44"));
    EXPECT_TRUE(TraceHasText(r.trace, "       Inhalt wird eingelesen .... bitte warten "));

    // The details store holds where the diskette came from and every entry at every depth.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "floppothek.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto rows = [&](const char* sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                line += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        return out;
    };
    const std::string sha1 = Sha1Of(img);
    EXPECT_EQ(rows("SELECT record, box, number, source, source_kind, image_size, sha1 FROM diskettes"),
              std::vector<std::string>{"0|12|1|" + fs::canonical(img).string() + "|image|1474560|" + sha1});
    const std::string tenX = std::to_string(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>("xxxxxxxxxx"), 10));
    EXPECT_EQ(rows("SELECT path, size, attr, ifnull(crc32, 'NULL') FROM files WHERE path LIKE 'GAMES%' ORDER BY seq"),
              (std::vector<std::string>{"GAMES|0|16|NULL", "GAMES\\TETRIS.EXE|10|32|" + tenX,
                                        "GAMES\\SPIELS~1.SAV|10|32|" + tenX, "GAMES\\CHEAT.TXT|10|34|" + tenX,
                                        "GAMES\\LEVELS|0|16|NULL", "GAMES\\LEVELS\\L1.DAT|10|32|" + tenX}));
    EXPECT_EQ(rows("SELECT count(*) FROM files"), std::vector<std::string>{"16"});   // hidden and system files too
    sqlite3_close(db);
}

// The image in drive A is read for its details while the title waits and
// the form is filled in; the scan takes that reading only for the image it
// then finds. Here another image goes into the drive while the form is open:
// the store gets the details of the image that was scanned.
TEST(Intake, DetailsReadAheadAreOnlyKeptForTheImageScanned) {
    TempDir dir;
    fs::path first = diskimage::Format(dir, 720, "first.img");
    diskimage::AddFile(dir, first, "::ONE.TXT");
    fs::path second = diskimage::Format(dir, 720, "second.img");
    diskimage::MakeDir(second, "::SUB");
    diskimage::AddFile(dir, second, "::SUB/TWO.TXT");
    diskimage::AddFile(dir, second, "::THREE.TXT");
    std::string form;   // the rest of the form: every field as proposed
    for (int i = 0; i < 8; ++i) form += "key Enter\n";
    auto script = [&](const std::string& beforeTheScan) {
        return "key Enter\nkey e\nkey a\ntype 7\nkey Enter\n" + form + beforeTheScan + "key Enter\nkey s\n" +
               std::string(LeaveAndQuit);
    };
    auto r = RunScript(dir.path, script(""), "--drive-a first.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(StoredDiskettes(dir.path),
              std::vector<std::string>{"0|" + fs::canonical(first).string() + "|" + Sha1Of(first) + "|1"});

    r = RunScript(dir.path, script("insert A " + second.string() + "\n"), "--drive-a first.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(StoredDiskettes(dir.path),
              (std::vector<std::string>{"0|" + fs::canonical(first).string() + "|" + Sha1Of(first) + "|1",
                                        "1|" + fs::canonical(second).string() + "|" + Sha1Of(second) + "|3"}));
}

// ---- a set of three 720 KB diskettes -------------------------------------------------

TEST(Intake, SetOfThreeWithCorrectionOfTheSecond) {
    TempDir dir;
    fs::path one = diskimage::Format(dir, 720, "set1.img");
    Label(one, "SET1");
    diskimage::AddFile(dir, one, "::INSTALL.EXE");
    diskimage::MakeDir(one, "::DATA");
    diskimage::AddFile(dir, one, "::DATA/PART1.DAT");
    fs::path two = diskimage::Format(dir, 720, "set2.img");
    Label(two, "SET2");
    diskimage::AddFile(dir, two, "::PART2.DAT");
    fs::path three = diskimage::Format(dir, 720, "set3.img");
    diskimage::AddFile(dir, three, "::PART3.DAT");
    diskimage::AddFile(dir, three, "::LIESMICH");

    std::string script =
        "key Enter\nkey e\nkey b\n"
        // Diskette 1 of 3.
        "type 7\nkey Enter\nkey Enter\n"                   // box 7, number 1
        "key Enter\nkey Enter\nkey Enter\nkey Enter\n"     // category, status, name, version kept
        "key Space\ntype 3\nkey Enter\n"                   // three diskettes
        "key Enter\nkey Enter\n"                           // remarks kept
        "key Enter\nkey s\n"
        // The prompt for diskette 2.
        "insert B set2.img\nkey Enter\n"
        "key Enter\n"                                      // number 2
        "key Space\ntype zweite\nkey Enter\nkey Enter\n"   // remarks
        "key Enter\nkey k\n"                               // correction
        // The prompt again for diskette 2, with the drive empty for a moment:
        // the retry keeps the correction. Then the whole form but the box.
        "eject B\nkey Enter\nkey Enter\ninsert B set2.img\nkey Enter\n"
        "key Enter\nkey Enter\nkey Enter\n"                // number 2, category, status
        "key Space\ntype Spiel\nkey Enter\n"               // name
        "key Enter\n"                                      // version
        "key Space\ntype 3\nkey Enter\n"                   // three diskettes
        "key Space\ntype korrigiert\nkey Enter\nkey Enter\n"
        "key Enter\nkey s\n"
        // Diskette 3.
        "insert B set3.img\nkey Enter\n"
        "key Enter\nkey Enter\nkey Enter\n"                // number 3, remarks kept
        "key Enter\nkey s\n" +
        std::string(LeaveAndQuit);
    auto r = RunScript(dir.path, script, "--drive-b set1.img");
    ASSERT_EQ(r.exitCode, 0) << r.errors;

    const Disk d1 = {"7", "1", "NONAME", "-", "1/3", "720 ", "Beschreibung", "Beschreibung", "DEMO",
                     "Standardsoftware", "SET1"};
    const Disk d2 = {"7", "2", "SPIEL", "-", "2/3", "720 ", "korrigiert", "Beschreibung", "DEMO",
                     "Standardsoftware", "SET2"};
    const Disk d3 = {"7", "3", "SPIEL", "-", "3/3", "720 ", "korrigiert", "Beschreibung", "DEMO",
                     "Standardsoftware", "no label"};
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"),
              catalogbytes::DiskBytes(d1) + catalogbytes::DiskBytes(d2) + catalogbytes::DiskBytes(d3));
    EXPECT_EQ(testkit::ReadFile(dir / "inh.dat"),
              catalogbytes::ContentFile(d1, {"INSTALL.EXE", "DATA", ".", "..", "PART1.DAT"}) +
                  catalogbytes::ContentFile(d2, {"PART2.DAT"}) +
                  catalogbytes::ContentFile(d3, {"PART3.DAT", "LIESMICH"}));

    // The prompt asked for number 2 twice (the correction takes it again) and for 3 once.
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = r.trace.find(line); at != std::string::npos; at = r.trace.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("295 408 15 Nr : 2\n"), 2u);
    EXPECT_EQ(count("295 408 15 Nr : 3\n"), 1u);
    EXPECT_TRUE(TraceHas(r.trace, 360, 360, 4, "Diskette einlegen"));
}

// ---- keys and clicks of the intake screen and the save dialog -----------------------------

size_t Count(const std::string& trace, const std::string& text) {
    size_t n = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
    return n;
}

TEST(Intake, DriveChoiceAndCloseByKeyAndClick) {
    const std::string formStarts = "Bitte Nummer der Diskettenbox eingeben ";
    const std::string menu = "   Bitte wählen Sie eine Funktion  !";
    struct Case {
        const char* input;
        const char* label;   // the label the form shows, "" when no diskette is read
        bool leftIntake;
    };
    const Case cases[] = {
        {"key a", "DISK A", false},
        {"key F7", "DISK A", false},                  // scan code 65 acts as A
        {"key F8", "DISK B", false},                  // 66 acts as B
        {"click 41 185", "DISK A", false},
        {"click 40 185", "", false},                  // the button's edge
        {"click 178 199", "DISK B", false},
        {"click 28 125\nclick 60 150", "", true},     // window close box, then "Schließen"
        {"click 20 12\nclick 60 180", "", false},     // top bar close box, then "Zurück"
        {"key PgDn\nkey s", "", true},                // scan code 81 acts as Q
        {"key q\nkey z\nkey b", "DISK B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        Label(diskimage::Format(dir, 720, "a.img"), "DISK A");
        Label(diskimage::Format(dir, 720, "b.img"), "DISK B");
        auto r = RunScript(dir.path, std::string("key Enter\nkey e\n") + c.input + "\n",
                           "--drive-a a.img --drive-b b.img");
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        const bool read = *c.label != '\0';
        EXPECT_EQ(TraceHasText(r.trace, formStarts), read);
        if (read) {
            EXPECT_TRUE(TraceHas(r.trace, 435, 220, 8, c.label));
        }
        EXPECT_EQ(Count(r.trace, " 9 " + menu + "\n"), c.leftIntake ? 2u : 1u);
    }
}

TEST(Intake, SaveDialogKeysAndClicks) {
    // One diskette with every field kept, up to the save dialog.
    const std::string form = testkit::KeptForm("9");
    struct Case {
        const char* input;
        size_t saved;          // diskette records afterwards
        size_t formsStarted;   // how often the form asked for the box
    };
    const Case cases[] = {
        {"key s", 1, 1},
        {"key Del", 1, 1},                            // scan code 83 acts as S
        {"click 281 391", 1, 1},
        {"click 485 405\nclick 370 405\nkey Esc", 0, 1},   // the right tenth and the edge do nothing
        {"click 479 419\nkey Esc\nkey Enter", 0, 2},  // correction: the form again, then cancelled
        {"key Left\nkey Esc\nkey Enter", 0, 2},       // scan code 75 acts as K
        {"key Down\nkey Esc\nkey Esc", 0, 1},         // 80 acts as P: the path editor, Esc keeps the path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        diskimage::AddFile(dir, diskimage::Format(dir, 720, "a.img"), "::X.TXT");
        auto r = RunScript(dir.path, form + c.input + "\n", "--drive-a a.img");
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT").size(), 222 * c.saved);
        EXPECT_EQ(testkit::ReadFile(dir / "inh.dat").size(), 23 * c.saved);
        EXPECT_EQ(Count(r.trace, "Bitte Nummer der Diskettenbox eingeben"), c.formsStarted);
    }
}

// ---- paths that save nothing ----------------------------------------------------------

TEST(Intake, AbandonedReadInsLeaveTheCatalogueUnchanged) {
    // One diskette with every field kept; the cases differ in how it ends.
    const std::string form = "type 5\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
                             "key Enter\nkey Enter\n";
    struct Case {
        const char* what;
        std::string script;
        bool withDiskette;
        const char* mark;   // a text the path shows
    };
    const Case cases[] = {
        {"Esc in the save dialog", "key a\n" + form + "key Enter\nkey Esc\n", true, "Speichern"},
        {"cancelled form", "key a\nkey Esc\nkey Enter\n", true, "                         Ihre Daten gehen verloren !!!"},
        {"abort in the no-disk dialog", "key a\nkey Enter\nkey h\n", false, "Abbruc "},
        {"abort when the diskette was taken out",
         "key a\n" + form + "eject A\nkey Enter\nkey Enter\nkey h\nkey Enter\n", true,
         " Diskette wird nicht gespeichert !!!!           *> Einlesen wird beendet <*"},
        {"Esc then Esc in the close confirmation's save dialog", "key Esc\nkey p\nkey Esc\n", true, "Speichern"},
    };
    const Disk earlier = {"1", "1", "ALT", "-", "1/1", "360 ", "a", "b", "DEMO", "Freeware", "no label"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path img = diskimage::Format(dir, 1440, "d.img");
        diskimage::AddFile(dir, img, "::FILE.TXT");
        const std::string disk = catalogbytes::DiskBytes(earlier);
        const std::string inh = catalogbytes::ContentFile(earlier, {"X.TXT"});
        const std::string staged = catalogbytes::StagingFile(earlier, {"STAGED.TXT"});
        testkit::WriteFile(dir / "ARCHDSK.DAT", disk);
        testkit::WriteFile(dir / "inh.dat", inh);
        testkit::WriteFile(dir / "archdsk.tmp", staged);
        auto r = RunScript(dir.path, "key Enter\nkey e\n" + c.script + "key Esc\nkey Enter\n",
                           c.withDiskette ? "--drive-a d.img" : "");
        EXPECT_EQ(r.exitCode, 0) << r.errors << "\n" << r.trace;
        EXPECT_TRUE(TraceHasText(r.trace, c.mark));
        EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), disk);
        EXPECT_EQ(testkit::ReadFile(dir / "inh.dat"), inh);
        EXPECT_FALSE(TraceHasText(r.trace, "Nr : 2")) << "no prompt for a further diskette";
    }
}

TEST(Intake, StagingLeftByAnEarlierRunIsNeverCommitted) {
    // An earlier run read a diskette and stopped without saving it: only a
    // diskette scanned in this run is ever committed.
    TempDir dir;
    const Disk staged = {"4", "2", "ALT", "-", "1/1", "360 ", "a", "b", "DEMO", "Freeware", "no label"};
    testkit::WriteFile(dir / "ARCHDSK.DAT", "");
    const std::string staging = catalogbytes::StagingFile(staged, {"A.TXT", "B.TXT"});
    testkit::WriteFile(dir / "archdsk.tmp", staging);
    const std::string nothing = "Keine eingelesene Diskette - es wird nichts gespeichert       ESC - Ende";
    auto r = RunScript(dir.path,
                       "key Enter\nkey e\n"
                       "key Esc\nkey p\nkey s\nkey Esc\n"  // nothing of this run: a message, no record
                       "key Esc\nkey Enter\n");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), "");
    EXPECT_FALSE(fs::exists(dir / "inh.dat"));
    EXPECT_EQ(testkit::ReadFile(dir / "archdsk.tmp"), staging);
    EXPECT_TRUE(TraceHasText(r.trace, nothing));
}

// ---- a new data directory typed in the save dialog ---------------------------------------

TEST(Intake, DataDirectoryChangedInTheSaveDialog) {
    struct Case {
        const char* typed;
        std::string catalogueIn;   // where the diskette is committed ("" = the start directory)
        bool refused;
    };
    const Case cases[] = {
        {"neu", "Neu", false},          // upper-cased by the editor, found in any case
        {"fehlt", "", true},            // no such directory: refused, the start directory stays
        {"liste.txt", "", true},        // a file, not a directory
        // Its full path is longer than a data path's text: the text holds its end.
        {"tief", std::string(120, 'T') + "/" + std::string(140, 'F'), false},
    };
    const std::string refusal = "Pfad nicht gefunden oder nicht beschreibbar - der Datenpfad bleibt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TempDir dir;
        fs::create_directory(dir / "Neu");
        testkit::WriteFile(dir / "liste.txt", "x");
        const fs::path deep = dir / std::string(120, 'T') / std::string(140, 'F');
        fs::create_directories(deep);
        fs::create_directory_symlink(deep, dir / "tief");
        fs::path img = diskimage::Format(dir, 720, "d.img");
        diskimage::AddFile(dir, img, "::EINS.TXT");
        std::string script =
            "key Enter\nkey e\nkey a\n"
            "type 3\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
            "key Enter\nkey Enter\nkey Enter\n"
            "key p\ntype " + std::string(c.typed) + "\nkey Enter\nkey s\n" + LeaveAndQuit;
        auto r = RunScript(dir.path, script, "--drive-a d.img");
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        const Disk d = {"3", "1", "NONAME", "-", "1/1", "720 ", "Beschreibung", "Beschreibung", "DEMO",
                        "Standardsoftware", "no label"};
        const fs::path target = dir / c.catalogueIn;
        EXPECT_EQ(testkit::ReadFile(target / "ARCHDSK.DAT"), catalogbytes::DiskBytes(d));
        EXPECT_EQ(testkit::ReadFile(target / "inh.dat"), catalogbytes::ContentFile(d, {"EINS.TXT"}));
        EXPECT_EQ(testkit::ReadFile(dir / "archdsk.tmp"), "") << "the staging file where the scan wrote it";
        EXPECT_EQ(TraceHasText(r.trace, refusal), c.refused);
        if (!c.refused) {
            EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), "") << "the start directory's catalogue stays empty";
            // The path field holds 16 characters: a longer path shows its end.
            const std::string path = (dir / c.catalogueIn).string();
            EXPECT_TRUE(TraceHas(r.trace, 370, 350, 8, "..." + path.substr(path.size() - 13)));
        }
    }
}

// ---- the no-disk message --------------------------------------------------------------

TEST(Intake, NoDiskMessageForEachDriveError) {
    EXPECT_EQ(NoDiskMessage(DosError::DriveNotReady),
              "                     keine Diskette im Laufwerk               <\xD9");
    for (int code : {DosError::UnknownMedium, DosError::DataError, DosError::AccessDenied, 4711}) {
        std::string m = NoDiskMessage(code);
        EXPECT_EQ(m.size(), 64u) << m;
        EXPECT_EQ(m.substr(62), "<\xD9") << m;
        EXPECT_EQ(m.find("keine Diskette"), std::string::npos) << "no leftover of another message: " << m;
    }
    EXPECT_NE(NoDiskMessage(4711).find("4711"), std::string::npos);
}

TEST(Intake, NotReadyDriveIsRetriedAndThenChosenAgain) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 720, "d.img");
    testkit::WriteFile(dir / "noise.img", std::string(4096, '\x5A'));
    std::string script =
        "key Enter\nkey e\nkey a\n"
        "key Enter\n"                 // the message is seen
        "key Enter\n"                 // retry: still empty
        "key Enter\n"
        "insert A noise.img\n"
        "key Enter\n"                 // retry: not a diskette format
        "key Enter\n"
        "insert A d.img\n"
        "key Enter\n"                 // retry: ready, back to the drive choice
        "key a\n";                    // now the diskette is read
    auto r = RunScript(dir.path, script);
    EXPECT_EQ(r.exitCode, 98) << r.errors;
    EXPECT_TRUE(TraceHas(r.trace, 25, 465, 15, "                     keine Diskette im Laufwerk               <┘"));
    EXPECT_TRUE(TraceHasText(r.trace, "H  -  Abbruch               Enter  -   Wiederholung"));
    EXPECT_TRUE(TraceHas(r.trace, 25, 465, 15, Cp437ToUtf8(NoDiskMessage(DosError::UnknownMedium))));
    // Only the second choice of the drive opens the form.
    size_t ready = r.trace.find("Diskette hat ein unbekanntes Format");
    size_t form = r.trace.find("Bitte Nummer der Diskettenbox eingeben");
    ASSERT_NE(form, std::string::npos);
    EXPECT_LT(ready, form);
    EXPECT_EQ(r.trace.find("Bitte Nummer der Diskettenbox eingeben", form + 1), std::string::npos);
}

// ---- formats ----------------------------------------------------------------------------

TEST(Intake, FormatFromTheDriveSize) {
    struct Case {
        int kb;
        char drive;
        const char* format;
    };
    // The drive rules (1.2 MB in either drive, 360 KB in A:, 1.44 MB and 720 KB
    // in B:), and every known capacity by its size in any drive.
    const Case cases[] = {
        {1200, 'A', "1.2 "}, {1200, 'B', "1.2 "}, {360, 'A', "360 "},  {1440, 'B', "1.44"},
        {720, 'B', "720 "},  {360, 'B', "360 "},  {1440, 'A', "1.44"}, {720, 'A', "720 "},
        {160, 'A', "160 "},  {180, 'B', "180 "},  {320, 'A', "320 "},  {2880, 'B', "2.88"},
    };
    TempDir dir;
    const std::string start = CurrentDir();
    for (const Case& c : cases) {
        fs::path img = diskimage::Format(dir, c.kb);
        InsertDiskette(c.drive, img.string());
        ASSERT_EQ(ChangeDir(std::string(1, c.drive) + ":\\"), 0);
        EXPECT_EQ(FormatOfDrive(DiskSize(), c.drive), c.format) << c.kb << " KB in " << c.drive;
        EjectDiskette(c.drive);
    }
    // A volume of no known capacity whose low word is a known one's: the
    // drive rules look at the low word, the known capacities at the whole size.
    fs::path odd = dir / "odd.img";
    ASSERT_EQ(testkit::Shell("mkfs.fat -F 12 -s 1 -r 224 -C " + Quote(odd.string()) + " 1536 >/dev/null 2>&1"), 0);
    InsertDiskette('A', odd.string());
    ASSERT_EQ(ChangeDir("A:\\"), 0);
    EXPECT_EQ(DiskSize(), 1555968);
    EXPECT_EQ(FormatOfDrive(DiskSize(), 'A'), "????");
    EXPECT_EQ(FormatOfDrive(DiskSize(), 'B'), "????");
    EjectDiskette('A');
    ChangeDir(start);
    EXPECT_EQ(FormatOfDrive(1523200, 'A'), "????") << "low word of 1.44 MB, whole size another";
    EXPECT_EQ(FormatOfDrive(1523200, 'B'), "1.44") << "the drive rule of B: looks at the low word";
    EXPECT_EQ(FormatOfDrive(0x1234, 'A'), "????") << "any other size";
}

// ---- golden screens ----------------------------------------------------------------------

// The colour numbers of a screenshot (4-bit palette PNG as the headless backend writes it).
std::vector<uint8_t> Pixels(const std::string& png) {
    std::vector<uint8_t> packed;
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t len = (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
                       uint8_t(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0) packed.insert(packed.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
        at += 12 + len;
    }
    const size_t rowBytes = 1 + 320;
    std::vector<uint8_t> raw(480 * rowBytes);
    uLongf rawSize = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &rawSize, packed.data(), packed.size()), Z_OK);
    std::vector<uint8_t> pixels;
    for (size_t y = 0; y < 480; ++y) {
        EXPECT_EQ(raw[y * rowBytes], 0) << "row filter";
        for (size_t b = 1; b < rowBytes; ++b) {
            pixels.push_back(raw[y * rowBytes + b] >> 4);
            pixels.push_back(raw[y * rowBytes + b] & 0x0F);
        }
    }
    return pixels;
}

TEST(Intake, GoldenScreens) {
    // Where a screen shows the data directory (a fresh temporary one each
    // run) or the free space of its disk: left out of the comparison.
    struct Area {
        size_t x1, y1, x2, y2;
    };
    const Area statusText = {3, 461, 637, 478}, pathField = {361, 346, 517, 359};
    const std::string oneOfTwo = "type 1\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
                                 "key Space\ntype 2\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n";
    struct Golden {
        const char* name;
        std::string script;
        const char* options;
        std::vector<Area> variable;
    };
    const Golden screens[] = {
        {"intake.png", "key e\n", "--drive-a d.img", {statusText}},
        {"nodisk.png", "key e\nkey a\nkey Enter\n", "", {}},
        {"save-dialog.png", "key e\nkey b\n" + oneOfTwo, "--drive-b d.img", {pathField}},
        {"insert-prompt.png", "key e\nkey b\n" + oneOfTwo + "key s\n", "--drive-b d.img", {statusText}},
    };
    const bool update = std::getenv("FLOPPO_UPDATE_GOLDEN") != nullptr;
    // Each screen in German (NAME) and in English (en-NAME); the German keys work in both.
    for (const Golden& g : screens)
    for (const std::string lang : {"", "en-"}) {
        SCOPED_TRACE(lang + g.name);
        TempDir dir;
        diskimage::Format(dir, 720, "d.img");
        auto r = RunScript(dir.path, "key Enter\n" + g.script + "shot shot.png\n",
                           std::string(g.options) + (lang.empty() ? "" : " --lang en"));
        ASSERT_EQ(r.exitCode, 98) << r.errors;
        const std::string shot = testkit::ReadFile(dir / "shot.png");
        const fs::path golden = fs::path(FLOPPO_SOURCE_DIR) / "tests" / "golden" / (lang + g.name);
        if (update) {
            testkit::WriteFile(golden, shot);
            continue;
        }
        ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden;
        std::vector<uint8_t> want = Pixels(testkit::ReadFile(golden)), got = Pixels(shot);
        ASSERT_EQ(want.size(), got.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const size_t x = i % 640, y = i / 640;
            bool skip = false;
            for (const Area& a : g.variable) skip = skip || (x >= a.x1 && x <= a.x2 && y >= a.y1 && y <= a.y2);
            if (skip) continue;
            if (want[i] != got[i]) ++differ;
        }
        EXPECT_EQ(differ, 0u) << "pixels differ from the golden picture";
    }
}

}  // namespace
