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

TEST(English, GoldenScreens) {
    // The form up to the category field, read from drive B: in English.
    const std::string toCategory = "key Enter\nkey r\nkey b\ntype 12\nkey Enter\nkey Enter\n";
    struct Golden {
        const char* name;
        std::string script;
    } screens[] = {
        {"en-main.png", "key Enter\n"},
        {"en-help.png", "key Enter\nkey h\n"},
        {"en-setup.png", "key Enter\nkey t\n"},
        {"en-quit-confirm.png", "key Enter\nkey Esc\n"},
        {"en-close-confirm.png", "key Enter\nkey h\nkey Esc\n"},
        {"en-nodisk.png", "key Enter\nkey r\nkey a\nkey Enter\n"},
        {"en-form-category-picker.png", toCategory + "key Space\nkey Down\nkey Down\nkey Down\n"},
        {"en-form-status-picker.png", toCategory + "key Enter\nkey Space\nkey Down\nkey Down\nkey Down\nkey Down\n"},
        {"en-search-selection.png", "key Enter\nkey s\n"},
        {"en-print-select.png", "key Enter\nkey p\n"},
    };
    for (const Golden& g : screens) {
        SCOPED_TRACE(g.name);
        testkit::TempDir dir;
        fs::copy_file(fs::path(FLOPPO_BUILD_DIR) / "flotk.b16", dir / "flotk.b16");
        fs::path img = MakeDisk(dir);
        auto r = testkit::RunScript(dir.path, g.script + "shot shot.png\n",
                                    "--lang en --drive-a none --drive-b " + testkit::Quote(img.string()));
        ASSERT_EQ(r.exitCode, 98) << r.errors;
        EXPECT_TRUE(testkit::MatchesGolden(testkit::ReadFile(dir / "shot.png"), g.name));
    }
}

// One diskette read in and saved, the fourth category and the fifth status
// picked from their lists; the same choices in either language.
TEST(English, CatalogueIsTheSameInBothLanguages) {
    auto readIn = [](const char* lang, const char* readKey) {
        testkit::TempDir dir;
        fs::path img = MakeDisk(dir);
        std::string script = std::string("key Enter\nkey ") + readKey +
                             "\nkey b\ntype 12\nkey Enter\nkey Enter\n"
                             "key Space\nkey Down\nkey Down\nkey Down\nkey Enter\n"
                             "key Space\nkey Down\nkey Down\nkey Down\nkey Down\nkey Enter\n"
                             "key Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey Enter\nkey s\n";
        auto r = testkit::RunScript(dir.path, script, std::string("--lang ") + lang + " --drive-b " +
                                                          testkit::Quote(img.string()));
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        return testkit::ReadFile(dir / "ARCHDSK.DAT") + "|" + testkit::ReadFile(dir / "inh.dat");
    };
    const std::string german = readIn("de", "e");
    const std::string english = readIn("en", "r");
    ASSERT_GT(german.size(), 222u) << "nothing was saved";
    EXPECT_NE(german.find("B\x81roverwaltung"), std::string::npos) << "the category is stored in German";
    EXPECT_NE(german.find("Shareware"), std::string::npos);
    EXPECT_EQ(english, german);
}

}  // namespace
