// The application shell run headless: start-up, the main menu's keys and
// clicks, the confirmations, help and setup.
#include <gtest/gtest.h>

#include <string>

#include "catalog/records.h"
#include "testkit.h"

namespace {

using testkit::RunScript;
using testkit::TempDir;
using testkit::TraceHasText;

// What each function draws first, so a trace tells which one was chosen.
const char* const HelpMark = "H I L F E ";
const char* const SetupMark = "SETUP";
const char* const QuitMark = "Programm-Ende";
const char* const IntakeMark = "Einlesen einer Diskette";
const char* const SearchMark = "Suchen einer Diskette";
const char* const PrintMark = "Ausdruck von Etiketten / Inhalt";

TEST(Shell, MenuKeysChooseTheirFunctions) {
    struct Case {
        const char* keys;
        const char* mark;
    } cases[] = {
        {"key h", HelpMark},       {"key H", HelpMark},        {"key F3", HelpMark},
        {"key Up", HelpMark},      // scan code 72 acts as H
        {"key t", SetupMark},      {"key Shift+F1", SetupMark},  // scan code 84 acts as T
        {"key Esc", QuitMark},     {"key q", QuitMark},        {"key PgDn", QuitMark},  // 81 = Q
        {"key e", IntakeMark},     {"key F1", IntakeMark},
        {"key s", SearchMark},     {"key F2", SearchMark},     {"key Del", SearchMark},  // 83 = S
        {"key d", PrintMark},      {"key F4", PrintMark},      {"key F10", PrintMark},  // 68 = D
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto r = RunScript(dir.path, std::string("key Enter\n") + c.keys + "\n");
        EXPECT_EQ(r.exitCode, 98) << c.keys << "\n" << r.errors;
        EXPECT_TRUE(TraceHasText(r.trace, c.mark)) << c.keys;
    }
}

TEST(Shell, OtherKeysDoNothing) {
    TempDir dir;
    auto r = RunScript(dir.path, "key Enter\nkey x\nkey 1\nkey F9\n");
    EXPECT_EQ(r.exitCode, 98);
    for (const char* mark : {HelpMark, SetupMark, QuitMark, IntakeMark, SearchMark, PrintMark})
        EXPECT_FALSE(TraceHasText(r.trace, mark));
}

TEST(Shell, ClickOnButtonEdgeDoesNothingOnePixelInsideSelects) {
    // The Hilfe button is (50,70)-(120,100); the click area is strictly inside.
    for (auto [x, y, chosen] : {std::tuple{50, 85, false}, std::tuple{51, 85, true},
                                std::tuple{120, 85, false}, std::tuple{119, 85, true},
                                std::tuple{85, 70, false}, std::tuple{85, 71, true}}) {
        TempDir dir;
        auto r = RunScript(dir.path, "key Enter\nclick " + std::to_string(x) + " " + std::to_string(y) + "\n");
        EXPECT_EQ(TraceHasText(r.trace, HelpMark), chosen) << x << "," << y;
    }
}

TEST(Shell, QuitConfirmEndsOrReturns) {
    TempDir dir;
    auto quit = RunScript(dir.path, "key Enter\nkey Esc\nkey Enter\n");
    EXPECT_EQ(quit.exitCode, 0) << quit.errors;
    auto back = RunScript(dir.path, "key Enter\nkey Esc\nkey z\n");
    EXPECT_EQ(back.exitCode, 98);
    auto click = RunScript(dir.path, "key Enter\nkey Esc\nclick 60 40\n");  // "Programm-Ende"
    EXPECT_EQ(click.exitCode, 0);
    auto between = RunScript(dir.path, "key Enter\nkey Esc\nclick 60 63\n");  // between the items
    EXPECT_EQ(between.exitCode, 98);
}

TEST(Shell, FirstRunCreatesEmptyCatalogue) {
    TempDir dir;
    auto r = RunScript(dir.path, "key Enter\nkey Esc\nkey Enter\n");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    ASSERT_TRUE(std::filesystem::exists(dir / "ARCHDSK.DAT"));
    EXPECT_EQ(std::filesystem::file_size(dir / "ARCHDSK.DAT"), 0u);
}

TEST(Shell, TitleWaitsForEnterOrLeftClick) {
    TempDir dir;
    auto keys = RunScript(dir.path, "key x\nrclick 100 100\nlrclick 100 100\n");
    EXPECT_FALSE(TraceHasText(keys.trace, "   Bitte wählen Sie eine Funktion  !"));
    auto click = RunScript(dir.path, "click 100 100\n");
    EXPECT_TRUE(TraceHasText(click.trace, "   Bitte wählen Sie eine Funktion  !"));
}

TEST(Shell, HelpClosesOnlyAfterConfirmation) {
    TempDir dir;
    // Esc, Z: the page stays; Esc, S: back to the menu, whose status line shows again.
    auto stay = RunScript(dir.path, "key Enter\nkey h\nkey Esc\nkey z\nkey Esc\nkey s\nkey Esc\nkey Enter\n");
    EXPECT_EQ(stay.exitCode, 0) << stay.errors;
}

std::string AddressIn(const std::filesystem::path& dir) {
    std::string bytes = testkit::ReadFile(dir / "DISK.CFG");
    if (bytes.size() != sizeof(AddressRecord)) return "<size " + std::to_string(bytes.size()) + ">";
    AddressRecord rec;
    RecordFromBytes(rec, bytes.data());
    return rec.Address.Str();
}

TEST(Shell, SetupStoresTheTypedAddress) {
    TempDir dir;
    auto first = RunScript(dir.path, "key Enter\nkey t\nkey Enter\nkey Esc\nkey Enter\n");
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    std::string def = AddressIn(dir.path);
    EXPECT_FALSE(def.empty());
    EXPECT_LE(def.size(), 45u);

    auto typed = RunScript(dir.path, "key Enter\nkey t\nkey Space\ntype Diskettenarchiv, Hauptstraße 1\nkey Enter\nkey Enter\nkey Esc\nkey Enter\n");
    ASSERT_EQ(typed.exitCode, 0) << typed.errors;
    EXPECT_EQ(AddressIn(dir.path), "Diskettenarchiv, Hauptstra\xE1" "e 1");

    auto cancelled = RunScript(dir.path, "key Enter\nkey t\nkey Space\ntype Anders\nkey Esc\nkey Enter\nkey Esc\nkey Enter\n");
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.errors;
    EXPECT_EQ(AddressIn(dir.path), "Diskettenarchiv, Hauptstra\xE1" "e 1");
    // The record is exactly one 46-byte record with zeros behind the text.
    std::string bytes = testkit::ReadFile(dir / "DISK.CFG");
    for (size_t i = 1 + 30; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

}  // namespace

#include "app/menu.h"
#include "app/state.h"
#include "dos/dos.h"
#include "platform/system.h"

namespace {

TEST(Shell, ShutDownReturnsToTheDataPath) {
    Options.headless = true;
    testkit::TempDir data;
    testkit::TempDir diskette;
    testkit::WriteFile(diskette / "README.TXT", "x");
    std::string before = CurrentDir();
    ASSERT_EQ(ChangeDir(data.path.string()), 0);
    DataPath = CurrentDir();
    InsertDiskette('A', diskette.path.string());
    ASSERT_EQ(ChangeDir("A:\\"), 0);
    EXPECT_EQ(CurrentDir(), "A:\\");
    ShutDown();
    EXPECT_EQ(CurrentDir(), DataPath.Str());
    EjectDiskette('A');
    ChangeDir(before);
}

}  // namespace
