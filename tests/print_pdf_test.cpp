// Printing with --printer pdf:DIR: every job a new PDF in the folder, named
// in the status line, never one written over another.
#include <gtest/gtest.h>

#include <string>

#include "print_catalogue.h"
#include "testkit.h"

namespace {

using namespace printtest;
using testkit::Quote;
using testkit::ReadFile;
using testkit::RunScript;
using testkit::Shell;
using testkit::TempDir;
using testkit::TraceHas;

std::string PdfText(const std::filesystem::path& pdf) {
    std::filesystem::path txt = pdf.string() + ".txt";
    if (Shell("pdftotext -layout " + Quote(pdf.string()) + " " + Quote(txt.string())) != 0) return "";
    return ReadFile(txt);
}

const std::vector<Disk> Box3 = {
    {"3", "1", "Tetris", "1.0", "1/1", "1.44", "Kl\x94tzchenspiel"},
    {"3", "2", "Textprogramm", "2.1", "1/2", "720 ", "Briefe schreiben"},
};

// A label run of box 3, numbers 1 to 2, then the listing of box 3; each job
// is acknowledged in the status line with Enter.
const std::string LabelsThenListing = OpenPrinting + "type 1\nkey Enter\ntype 3\nkey Enter\n" +
                                      "type 1\nkey Enter\ntype 2\nkey Enter\nkey j\nkey w\nkey Enter\n" +
                                      "key d\ntype 2\nkey Enter\ntype 3\nkey Enter\nkey Esc\nkey w\nkey Enter\n" + Quit;

TEST(PrintPdf, EveryJobANewNumberedPdfNamedInTheStatusLine) {
    TempDir dir;
    WriteCatalogue(dir.path, Box3);
    WriteAddress(dir.path, "Max Muster, Weg 1");
    // A file of an earlier run is kept; the numbers go on after it.
    std::filesystem::create_directory(dir / "ausdrucke");
    testkit::WriteFile(dir / "ausdrucke" / "druck-0007.pdf", "earlier");
    auto r = RunScript(dir.path, LabelsThenListing, "--printer pdf:ausdrucke");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(ReadFile(dir / "ausdrucke" / "druck-0007.pdf"), "earlier");
    EXPECT_TRUE(TraceHas(r.trace, 40, 465, 15,
                         " Gedruckt: ausdrucke/druck-0008.pdf" + std::string(22, ' ') + "<ENTER> - weiter"))
        << r.trace;
    EXPECT_TRUE(TraceHas(r.trace, 40, 465, 15,
                         " Gedruckt: ausdrucke/druck-0009.pdf" + std::string(22, ' ') + "<ENTER> - weiter"));
    std::string labels = PdfText(dir / "ausdrucke" / "druck-0008.pdf");
    std::string listing = PdfText(dir / "ausdrucke" / "druck-0009.pdf");
    EXPECT_NE(labels.find("TETRIS"), std::string::npos) << labels;
    EXPECT_NE(labels.find("TEXTPROGRAMM"), std::string::npos) << labels;
    EXPECT_NE(labels.find("Klötzchenspiel"), std::string::npos) << labels;
    EXPECT_NE(listing.find("Verzeichnis"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Briefe schreiben"), std::string::npos) << listing;
    EXPECT_FALSE(std::filesystem::exists(dir / "LPT1.PRN"));
}

TEST(PrintPdf, AFolderThatCannotBeMadeIsAPrintError) {
    TempDir dir;
    WriteCatalogue(dir.path, Box3);
    testkit::WriteFile(dir / "blocker", "a file where the folder should be");
    auto r = RunScript(dir.path, OpenPrinting + "type 2\nkey Enter\ntype 3\nkey Enter\nkey Esc\nkey w\nkey Enter\n" + Quit,
                       "--printer pdf:blocker/sub");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(testkit::TraceHasText(r.trace, " ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter"));
    EXPECT_NE(r.errors.find("blocker/sub"), std::string::npos) << r.errors;
}

// The drawing is a module loaded for the job: a program installed without it
// prints nothing, shows the print error and names the module on stderr.
TEST(PrintPdf, AMissingDrawingModuleIsAPrintError) {
    TempDir dir;
    WriteCatalogue(dir.path, Box3);
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::copy_file(FLOPPO_BINARY, dir / "bin/floppothek");
    testkit::WriteFile(dir / "script.txt", OpenPrinting + "type 2\nkey Enter\ntype 3\nkey Enter\nkey Esc\nkey w\nkey Enter\n" + Quit);
    int code = Shell("cd " + Quote(dir.path.string()) +
                     " && bin/floppothek --headless --script script.txt --trace-text trace.txt --printer pdf:out"
                     " >stdout.txt 2>stderr.txt");
    ASSERT_EQ(code, 0) << ReadFile(dir / "stderr.txt");
    EXPECT_TRUE(testkit::TraceHasText(ReadFile(dir / "trace.txt"),
                                      " ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter"));
    EXPECT_NE(ReadFile(dir / "stderr.txt").find("the drawing module floppothek-render.so is neither beside"),
              std::string::npos)
        << ReadFile(dir / "stderr.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/druck-0001.pdf"));
}

}  // namespace
