// The English interface: every translation fits the room of its German text
// and carries the keys its status line marks; the English screens as golden
// pictures; and a catalogue written in English byte for byte the one the
// German program writes with the same choices.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "diskimage.h"
#include "testkit.h"
#include "catalog/catalog.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "ui/texts.h"

namespace {

namespace fs = std::filesystem;

TEST(English, EveryTextFitsItsRoomAndShowsItsKeys) {
    int count = 0;
    const TextEntry* table = TextTable(count);
    ASSERT_GT(count, 100);
    std::set<std::string_view> seen;
    for (int i = 0; i < count; ++i) {
        const TextEntry& e = table[i];
        SCOPED_TRACE(std::string(e.german));
        EXPECT_TRUE(seen.insert(e.german).second) << "German text entered twice";
        EXPECT_LE(e.english.size(), static_cast<size_t>(e.width)) << "'" << e.english << "' does not fit";
        if (!e.mark1.empty()) {
            EXPECT_NE(e.english.find(e.mark1), std::string_view::npos) << "mark 1 missing";
        }
        if (!e.mark2.empty()) {
            EXPECT_NE(e.english.find(e.mark2), std::string_view::npos) << "mark 2 missing";
        }
    }
}

TEST(English, LookupFollowsTheLanguage) {
    ASSERT_TRUE(SetLanguage("en"));
    EXPECT_EQ(Tx("Spiele"), "Games");
    EXPECT_EQ(Tx("eigener Eintrag"), "eigener Eintrag") << "a text without translation shows as it is";
    EXPECT_TRUE(KeyIs('R', 'E', 'R'));
    EXPECT_TRUE(KeyIs('E', 'E', 'R')) << "German keys keep working";
    ASSERT_TRUE(SetLanguage("de"));
    EXPECT_EQ(Tx("Spiele"), "Spiele");
    EXPECT_FALSE(KeyIs('R', 'E', 'R'));
    EXPECT_FALSE(SetLanguage("fr"));
}

// A 1.44 MB image labelled SPIELE with one file, as the picker tests use it.
fs::path MakeDisk(const testkit::TempDir& dir) {
    fs::path img = diskimage::Format(dir, 1440);
    diskimage::Mtools("mlabel -i " + testkit::Quote(img.string()) + " ::SPIELE");
    diskimage::AddFile(dir, img, "::README.TXT");
    return img;
}

// The English hot letters lead where the German keys lead (the English
// golden pictures are taken beside the German ones in each screen's suite).
TEST(English, EnglishKeysLeadWhereTheGermanOnesDo) {
    struct Pair {
        const char* what;
        std::string german, english;  // keys after the title
        bool leavesMenu;              // false: the keys draw nothing beyond the main screen
    } pairs[] = {
        {"main menu: read", "key e\n", "key r\n", true},
        {"main menu: print", "key d\n", "key p\n", true},
        {"quit confirmation: back", "key Esc\nkey z\nkey h\n", "key Esc\nkey n\nkey h\n", true},
        {"close confirmation: close", "key h\nkey Esc\nkey s\n", "key h\nkey Esc\nkey c\n", true},
        {"close confirmation: back", "key h\nkey Esc\nkey z\n", "key h\nkey Esc\nkey n\n", true},
    };
    // Every text drawn on the way, but the free space of the disk (it changes between runs).
    auto shot = [](const std::string& keys) {
        testkit::TempDir dir;
        auto r = testkit::RunScript(dir.path, "key Enter\n" + keys, "--lang en --drive-a none");
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        std::string kept;
        for (size_t at = 0, end; at < r.trace.size(); at = end + 1) {
            end = r.trace.find('\n', at);
            if (end == std::string::npos) end = r.trace.size();
            std::string line = r.trace.substr(at, end - at);
            if (line.find("Free space on") == std::string::npos) kept += line + "\n";
        }
        return kept;
    };
    const std::string menu = shot("");
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        const std::string german = shot(p.german);
        EXPECT_EQ(german != menu, p.leavesMenu) << "the German keys did not lead where they should";
        EXPECT_EQ(shot(p.english), german) << "the English keys lead elsewhere";
    }
}

// Reads the diskette into box 1 of the catalogue in `dir`: the fourth
// category and the fifth status picked from their lists, the rest as proposed.
void ReadIn(const testkit::TempDir& dir, const char* lang, const char* readKey) {
    fs::path img = MakeDisk(dir);
    std::string script = std::string("key Enter\nkey ") + readKey +
                         "\nkey b\ntype 1\nkey Enter\nkey Enter\n"
                         "key Space\nkey Down\nkey Down\nkey Down\nkey Enter\n"
                         "key Space\nkey Down\nkey Down\nkey Down\nkey Down\nkey Enter\n"
                         "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey s\n";
    auto r = testkit::RunScript(dir.path, script, std::string("--lang ") + lang + " --drive-b " +
                                                      testkit::Quote(img.string()));
    EXPECT_EQ(r.exitCode, 98) << r.errors;
}

// No text of the German table and no German letter in any line of a trace
// (only the data itself may be German).
void ExpectNoGermanText(const std::string& trace) {
    int count = 0;
    const TextEntry* table = TextTable(count);
    for (size_t at = 0, end; at < trace.size(); at = end + 1) {
        end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(at, end - at);
        // X Y COLOUR TEXT: the text begins after the third blank.
        size_t text = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
        if (text == std::string::npos) continue;
        const std::string shown = line.substr(text + 1);
        for (const char* letter : {"ä", "ö", "ü", "Ä", "Ö", "Ü", "ß"})
            EXPECT_EQ(shown.find(letter), std::string::npos) << "German letter in: " << line;
        // Nor a German text of the table inside a line pieced together.
        const std::string cp437 = Utf8ToCp437(shown);
        for (int i = 0; i < count; ++i) {
            const TextEntry& e = table[i];
            if (e.english == e.german || e.german.size() < 6) continue;
            EXPECT_EQ(cp437.find(e.german), std::string::npos) << "German text drawn: " << line;
        }
    }
}

// The screens of a whole session in English: no text of the German table and
// no German letter is drawn (only the data itself may be German), and the
// printouts carry the English headings.
TEST(English, NoGermanTextInAnEnglishSession) {
    testkit::TempDir dir;
    ReadIn(dir, "en", "r");
    const std::string labels = "key Enter\nkey p\ntype 1\nkey Enter\ntype 1\nkey Enter\n";
    const std::string sessions[] = {
        "key Enter\nkey h\nkey Esc\nkey n\nkey Esc\nkey Esc\nkey n\nkey t\n",
        "key Enter\nkey r\nkey a\nkey Enter\n",
        "key Enter\nkey s\nkey 1\ntype txt\nkey Enter\nkey y\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n",
        "key Enter\nkey s\nkey 2\ntype noname\nkey Enter\nkey Enter\n",
        "key Enter\nkey s\nkey 3\nkey Enter\nkey Enter\nkey y\nkey Enter\nkey Enter\nkey Enter\n",
        "key Enter\nkey s\nkey 3\nkey Enter\nkey Enter\nkey c\nkey Enter\n",
        "key Enter\nkey s\nkey 3\nkey Right\nkey Enter\nkey Enter\nkey Enter\nkey Esc\nkey Esc\n",
        labels + "type 1\nkey Enter\ntype 1\nkey Enter\nkey y\nkey w\nkey Enter\n",
        "key Enter\nkey p\ntype 2\nkey Enter\ntype 1\nkey Enter\ntype 1\nkey Enter\nkey w\nkey Enter\n",
    };
    for (const std::string& keys : sessions) {
        SCOPED_TRACE(keys);
        auto r = testkit::RunScript(dir.path, keys, "--lang en --drive-a none --printer file:out.prn");
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        ExpectNoGermanText(r.trace);
    }
    const std::string printed = testkit::ReadFile(dir / "out.prn");
    EXPECT_NE(printed.find("Label    : "), std::string::npos) << "no label was printed";
    EXPECT_NE(printed.find("Diskette box  :"), std::string::npos) << "no English box listing was printed";
    EXPECT_EQ(printed.find("Disketten-Box"), std::string::npos);
    EXPECT_EQ(printed.find("Verzeichnis"), std::string::npos);
}

// One diskette read in and saved with the same choices in either language.
TEST(English, CatalogueIsTheSameInBothLanguages) {
    auto readIn = [](const char* lang, const char* readKey) {
        testkit::TempDir dir;
        ReadIn(dir, lang, readKey);
        return testkit::ReadFile(dir / "ARCHDSK.DAT") + "|" + testkit::ReadFile(dir / "inh.dat");
    };
    const std::string german = readIn("de", "e");
    const std::string english = readIn("en", "r");
    ASSERT_GT(german.size(), 222u) << "nothing was saved";
    EXPECT_NE(german.find("B\x81roverwaltung"), std::string::npos) << "the category is stored in German";
    EXPECT_NE(german.find("Shareware"), std::string::npos);
    // The remarks' default is the one thing that differs: data the user
    // keeps, so in the language the form was filled in.
    const std::string germanRemark("\x0c" "Beschreibung", 13), englishRemark("\x0b" "Description\0", 13);
    std::string englishAsGerman = english;
    int remarks = 0;
    for (size_t at; (at = englishAsGerman.find(englishRemark)) != std::string::npos; ++remarks)
        englishAsGerman.replace(at, englishRemark.size(), germanRemark);
    EXPECT_EQ(remarks, 2) << "the English form starts with English remarks";
    EXPECT_EQ(englishAsGerman, german);
}


// The messages of a read error, a rebuilt details store, a correction whose
// files stay with another diskette or that could not be saved, a printout
// made as a PDF and another program holding the writer lock: in English,
// pieced together with numbers and names, and no German text drawn.
TEST(English, NoGermanTextInTheMessages) {
    testkit::TempDir base;
    ReadIn(base, "en", "r");
    // A second diskette 1 / 1: a correction of the first leaves the files where they are.
    const std::string record = testkit::ReadFile(base / "ARCHDSK.DAT");
    testkit::WriteFile(base / "ARCHDSK.DAT", record + record);
    const std::vector<uint8_t> disk = diskimage::Bytes(base / "disk.img");
    diskimage::Store(base / "cut.img", std::vector<uint8_t>(disk.begin(), disk.begin() + 512));
    std::string correctKeys = "key Enter\nkey s\nkey 3\nkey Enter\nkey Enter\nkey c\ntype 5\n";
    for (int i = 0; i < 11; ++i) correctKeys += "key Enter\n";
    const std::string busy = "Catalogue busy: process " + std::to_string(platform::ProcessId()) + " (";
    const struct {
        const char* what;
        std::string keys;
        std::string options;
        bool locked;          // another program holds the writer lock
        bool damagedStore;
        std::string shown;    // a text that must be drawn
    } cases[] = {
        {"read error", "key Enter\nkey r\nkey a\ntype 4\n" + std::string() +
                           "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
                           "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey h\nkey Enter\n",
         "--drive-a cut.img", false, false, "Read error on the diskette"},
        {"details store rebuilt", "key Enter\n", "", false, true, "Details database was damaged"},
        {"contents stay", correctKeys, "", false, false,
         "Contents stay in box 1 No. 1 (another diskette there)    ENTER next"},
        {"correction not saved", correctKeys, "", true, false, "Error 5 - correction not saved"},
        {"address not saved", "key Enter\nkey t\nkey Enter\n", "", true, false, " - address not saved"},
        {"printed as a PDF", "key Enter\nkey p\ntype 2\nkey Enter\ntype 1\nkey Enter\ntype 1\nkey Enter\nkey g\n",
         "--printer pdf:prints", false, false, " Printed: prints/print-0001.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        fs::copy(base.path, dir.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (c.damagedStore) testkit::WriteFile(dir / "floppothek.db", std::string(4096, 'x'));
        catalog::WriterLock lock;
        if (c.locked) {
            ASSERT_FALSE(lock.Take(dir.path.string()));
        }
        auto r = testkit::RunScript(dir.path, c.keys, "--lang en " + c.options);
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        EXPECT_TRUE(r.trace.find(c.shown) != std::string::npos) << r.trace;
        if (c.locked && c.shown.find("Error") == std::string::npos) {
            EXPECT_NE(r.trace.find(busy), std::string::npos) << "the holder is not named";
        }
        ExpectNoGermanText(r.trace);
    }
}

}  // namespace

namespace {

// The run-time error stop's message on standard error follows the language
// too (here for a catalogue file that is a folder and cannot be opened).
TEST(English, MessagesOnStandardError) {
    for (const bool english : {false, true}) {
        testkit::TempDir dir;
        std::filesystem::create_directory(dir / "ARCHDSK.DAT");
        auto r = testkit::RunScript(dir.path, "key Enter\n", english ? "--lang en" : "");
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_NE(r.errors.find(english ? "Run-time error 5: Access denied" : "Laufzeitfehler 5: Zugriff verweigert"),
                  std::string::npos) << r.errors;
    }
}

}  // namespace

namespace {

// How the language is chosen, seen in --dir's error lines: the option wins
// over the variable; an unknown variable is named and German stays; an
// unknown option value is a bad command line.
TEST(English, LanguageChoice) {
    struct Case {
        const char* env;
        const char* option;
        int exitCode;
        const char* says;
    } cases[] = {
        {"", "", 152, "Fehler 152"},
        {"en", "", 152, "Error 152"},
        {"", "--lang en", 152, "Error 152"},
        {"en", "--lang de", 152, "Fehler 152"},
        {"fr", "", 152, "floppothek: FLOPPOTHEK_LANG=fr is neither de nor en"},
        {"", "--lang fr", 2, "floppothek: --lang takes de or en"},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " " + c.option);
        std::string err = testkit::Quote((dir / "err.txt").string());
        int code = testkit::Shell("env FLOPPOTHEK_LANG=" + std::string(c.env) + " " + testkit::Quote(FLOPPO_BINARY) +
                                  " " + c.option + " --dir " + testkit::Quote((dir / "missing").string()) + " 2>" +
                                  err + " >/dev/null");
        EXPECT_EQ(code, c.exitCode);
        std::string errors = testkit::ReadFile(dir / "err.txt");
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
}

}  // namespace
