// An entry field that shows nothing takes nothing: Enter in an empty-looking
// editor never takes the text an earlier field left behind.
#include <gtest/gtest.h>

#include <string>

#include "print_catalogue.h"
#include "testkit.h"

namespace {

using namespace printtest;
using testkit::ReadFile;
using testkit::RunScript;
using testkit::TempDir;

const std::vector<Disk> BoxTwo = {{"2", "1", "Erste"}, {"2", "2", "Zweite"}};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HiddenText, EnterInAnEmptyPrintFieldTakesNothing) {
    const struct {
        const char* what;
        std::string keys;
        const char* printed[2];   // both diskettes of box 2 appear
    } cases[] = {
        // Box 2, then Enter at "Ab welcher Diskette" with the field empty.
        {"listing from an empty start number lists the whole box",
         "type 2\nkey Enter\ntype 2\nkey Enter\nkey Enter\nkey w\n", {"2/1    Erste", "2/2    Zweite"}},
        // Labels of box 2; Enter at "Druck ab Nummer" takes nothing and the
        // field asks again; then 1 to 2.
        {"Enter in an empty range field asks again",
         "type 1\nkey Enter\ntype 2\nkey Enter\nkey Enter\ntype 1\nkey Enter\ntype 2\nkey Enter\nkey j\nkey w\n",
         {"Box : 2/1", "Box : 2/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteCatalogue(dir.path, BoxTwo);
        auto r = RunScript(dir.path, OpenPrinting + c.keys + Quit, "--printer file:out.prn");
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        const std::string out = ReadFile(dir / "out.prn");
        for (const char* line : c.printed) EXPECT_TRUE(Has(out, line)) << out;
    }
}

TEST(HiddenText, EnterInTheEmptyPathFieldKeepsTheDataDirectory) {
    TempDir dir;
    // The label address "sub" stays behind in the editors' text; P and Enter
    // in the save dialog's empty path field must not take it as a directory.
    testkit::Shell("mkdir " + testkit::Quote((dir / "sub").string()));
    auto r = RunScript(dir.path, "key Enter\nkey t\nkey Space\ntype sub\nkey Enter\nkey Enter\n"
                                 "key e\nkey Esc\nkey p\nkey p\nkey Enter\nkey Esc\nkey Esc\nkey s\nkey Esc\nkey Enter\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(testkit::TraceHasText(r.trace, "Pfad nicht gefunden oder nicht beschreibbar - der Datenpfad bleibt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "ARCHDSK.DAT"));
}

TEST(HiddenText, TheNameEditorShowsTheNameEnterTakes) {
    TempDir dir;
    testkit::Shell("mkdir " + testkit::Quote((dir / "disk").string()));
    // Box 1, number, category and status kept, then Space at the program name.
    auto r = RunScript(dir.path, "key Enter\nkey e\nkey a\ntype 1\nkey Enter\nkey Enter\nkey Enter\nkey Enter\n"
                                 "key Space\nkey Enter\n",
                       "--drive-a disk");
    // Drawn when the editor opens, and again by the editor's Enter.
    const std::string line = "432 300 8 NAME\n";
    size_t first = r.trace.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.trace.find(line, first + 1), std::string::npos) << "the text Enter takes, shown before Enter";
    EXPECT_TRUE(testkit::TraceHas(r.trace, 435, 300, 8, "NAME")) << "and taken";
}

}  // namespace
