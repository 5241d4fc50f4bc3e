// Data directories whose host path the program's texts cannot hold as they
// are: characters outside code page 437, and paths longer than 255 bytes.
// The catalogue works there, and a changed data directory keeps working.
#include <gtest/gtest.h>

#include <string>

#include "catalog/records.h"
#include "diskimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// A diskette with two files read into box 4; the save dialog then gets `save`.
std::string ReadIn(const std::string& save) {
    return testkit::KeptForm("4") + save + "key Esc\nkey s\nkey Esc\nkey Enter\n";
}

TEST(DataPath, DirectoryOutsideCodePage437) {
    const struct {
        const char* what;
        std::string save;
        const char* catalogueIn;   // where the diskette must end up
    } cases[] = {
        // "../bad" exists but cannot hold a catalogue (its ARCHDSK.DAT is a directory).
        {"refused path, then S", "key p\ntype ../bad\nkey Enter\nkey s\n", ""},
        {"accepted path, then S", "key p\ntype ok\nkey Enter\nkey s\n", "ok"},
    };
    for (const auto& c : cases) {
        TempDir top;
        fs::path data = top / "d\xC4\x85ta\xE2\x82\xAC";   // dąta€
        fs::create_directories(data / "ok");
        fs::create_directories(top / "bad" / "ARCHDSK.DAT");
        fs::path img = diskimage::Format(top, 720, "disk.img");
        diskimage::AddFile(top, img, "::ONE.TXT");
        diskimage::AddFile(top, img, "::TWO.TXT");
        auto r = testkit::RunScript(data, ReadIn(c.save), "--drive-a ../disk.img");
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.errors;
        EXPECT_EQ(ReadFile(data / c.catalogueIn / "ARCHDSK.DAT").size(), DiskRecordSize) << c.what;
        EXPECT_EQ(ReadFile(data / c.catalogueIn / "inh.dat").size(), 2 * ContentRecordSize) << c.what;
        EXPECT_EQ(ReadFile(data / "archdsk.tmp"), "") << c.what;
    }
}

TEST(DataPath, StartDirectoryLongerThan255Bytes) {
    TempDir top;
    fs::path data = top.path;
    while (data.string().size() <= 300) data /= "ein-recht-langer-ordnername";
    fs::create_directories(data);
    fs::path img = diskimage::Format(top, 720, "disk.img");
    diskimage::AddFile(top, img, "::ONE.TXT");
    auto r = testkit::RunScript(data, ReadIn("key s\n"), "--drive-a " + testkit::Quote(img.string()));
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(ReadFile(data / "ARCHDSK.DAT").size(), DiskRecordSize);
    EXPECT_EQ(ReadFile(data / "inh.dat").size(), ContentRecordSize);
    // The status line names the directory by its end and fits the line.
    const size_t at = r.trace.find("Freier Speicherplatz auf ...");
    ASSERT_NE(at, std::string::npos);
    const std::string line = r.trace.substr(at, r.trace.find('\n', at) - at);
    EXPECT_NE(line.find("-langer-ordnername : "), std::string::npos) << line;
    size_t characters = 0;
    for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
    EXPECT_LE(characters, 77u) << line;
}

}  // namespace
