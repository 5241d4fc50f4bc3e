// floppothek convert, run as a process: every source form gives the raw
// sectors of the image it was made from, an existing output is only
// replaced with --force (never written through a link), and sectors a flux
// capture lost in every revolution are zero-filled, listed and exit 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskimage.h"
#include "fluxwriter.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Cli;
using testkit::CliResult;
using testkit::Lines;
using testkit::Quote;
using testkit::TempDir;

// ASSERT inside a void helper only returns from Sh, so the calling test keeps running after a
// failed command; the failure message shows the command that failed.
void Sh(const std::string& command) { ASSERT_EQ(testkit::Shell(command), 0) << command; }

// The files in dir other than those named: what a run left behind.
std::vector<std::string> Others(const fs::path& dir, const std::vector<std::string>& known) {
    // Compares bare file names, so anything the run created under any name, including a directory,
    // shows up; the order follows directory iteration, which is why callers compare only against
    // an empty list.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

// One FAT image with a 3000-byte file is also written as an IMD copy and packed three ways;
// "#name" after an archive picks one member, which two.zip needs because it holds two images.
TEST(Convert, EverySourceFormGivesTheRawImage) {
    TempDir dir;
    fs::path raw = diskimage::Format(dir, 720, "disk.img");
    diskimage::AddFile(dir, raw, "::README.TXT", 3000);
    const std::string q = Quote(dir.path.string());
    Sh("dsktrans -itype raw " + Quote(raw.string()) + " -otype imd " + q + "/disk.imd >/dev/null 2>&1");
    Sh("cd " + q + " && zip -q one.zip disk.img && zip -q imd.zip disk.imd && cp disk.img other.img && " +
       "zip -q two.zip disk.img other.img");
    // Every source, whatever its container, must decode to exactly these raw sectors.
    const std::string expected = testkit::ReadFile(raw);
    for (const char* source : {"disk.img", "disk.imd", "one.zip", "imd.zip#disk.imd", "two.zip#other.img"}) {
        CliResult r = Cli(dir.path, std::string("convert ") + source + " out.img");
        EXPECT_EQ(r.exitCode, 0) << source << ": " << r.err;
        EXPECT_EQ(r.err, "") << source;
        EXPECT_TRUE(testkit::ReadFile(dir / "out.img") == expected) << source;
        // Removed after each run because an existing out.img would otherwise be refused without
        // --force.
        fs::remove(dir / "out.img");
    }

    // Each failing call gives an exit code and a piece of text its stderr must contain.
    struct Case {
        std::string args;
        int exitCode;
        std::string err;   // in the one line on stderr
    } errors[] = {
        {"convert disk.img", 2, "output"},
        {"convert missing.img out.img", 3, "missing.img: no such file"},
        {"convert . out.img", 3, "a folder"},
        {"convert readme.zip out.img", 3, "readme.zip"},
        {"convert two.zip out.img", 4, "holds 2 images"},
    };
    // An archive holding only a text file, so it has no image to convert.
    Sh("cd " + q + " && echo text >readme.txt && zip -q readme.zip readme.txt");
    for (const Case& c : errors) {
        CliResult r = Cli(dir.path, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        // Only the exit-2 case may print more than one line on stderr; every other failure is a
        // single line.
        if (c.exitCode != 2) {
            EXPECT_EQ(Lines(r.err).size(), 1u) << c.args << ": " << r.err;
        }
        // No failing call may leave an out.img behind, not even a partial one.
        EXPECT_FALSE(fs::exists(dir / "out.img")) << c.args;
    }
}

TEST(Convert, AnExistingOutputOrLinkIsOnlyReplacedWithForce) {
    TempDir dir;
    fs::path raw = diskimage::Format(dir, 360, "disk.img");
    const std::string expected = testkit::ReadFile(raw);
    testkit::WriteFile(dir / "mine.img", "meins");
    testkit::WriteFile(dir / "victim", "unberuehrt");
    // A symlink to an existing file: replacing it must not write into victim.
    fs::create_symlink(dir / "victim", dir / "link.img");
    // A dangling link still counts as an existing output, and following it would create "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "dangling.img");
    for (const char* name : {"mine.img", "link.img", "dangling.img"}) {
        CliResult r = Cli(dir.path, std::string("convert disk.img ") + name);
        EXPECT_EQ(r.exitCode, 4) << name << ": " << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(std::string(name) + " exists"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    }
    EXPECT_EQ(testkit::ReadFile(dir / "mine.img"), "meins");
    EXPECT_EQ(testkit::ReadFile(dir / "victim"), "unberuehrt");
    // A write that followed the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    for (const char* name : {"mine.img", "link.img", "dangling.img"}) {
        CliResult r = Cli(dir.path, std::string("convert disk.img ") + name + " --force");
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        // With --force the link itself is replaced by a regular file, not followed.
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_TRUE(testkit::ReadFile(dir / name) == expected) << name;
    }
    EXPECT_EQ(testkit::ReadFile(dir / "victim"), "unberuehrt");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // No temporary is left beside them.
    EXPECT_EQ(Others(dir.path, {"disk.img", "mine.img", "victim", "link.img", "dangling.img", "cli-out.txt",
                                "cli-err.txt"}),
              std::vector<std::string>{});
}

TEST(Convert, ASectorLostInEveryRevolutionIsZeroFilledAndListed) {
    using namespace fluxwriter;
    TempDir dir;
    fs::path raw = diskimage::Format(dir, 360, "disk.img");
    diskimage::AddFile(dir, raw, "::BIG.BIN", 200000);
    const std::vector<uint8_t> bytes = diskimage::Bytes(raw);
    const Geometry& g = Dd360;
    // Cylinder 20, head 1, sector 4: logical sector (20*2+1)*9+3 = 372.
    const Spoil always{20, 1, 4, true}, once{5, 0, 7, false};
    // Two revolutions per track; `always` spoils its sector in both, `once` in only one, so the
    // other revolution can still supply that sector.
    testkit::WriteFile(dir / "cap.scp", WriteScp(FluxTracks(g, bytes, 2, {always, once}), 2));

    CliResult r = Cli(dir.path, "convert cap.scp out.img");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // 372 * 512 = 190464, the byte offset of the lost sector in the raw image.
    const size_t at = 372 * 512;
    EXPECT_EQ(Lines(r.err),
              (std::vector<std::string>{"floppothek convert: unreadable, zero-filled: track 20 side 1 sector 4"}));
    std::vector<uint8_t> expected = bytes;
    // The sector must hold some non-zero data, which BIG.BIN's 200000 bytes make likely; otherwise
    // zero-filling it could not be told apart from a correct read.
    ASSERT_NE(std::count(expected.begin() + long(at), expected.begin() + long(at + 512), 0), 512);
    std::fill_n(expected.begin() + long(at), 512, 0);
    // The whole image is compared, so the sector spoiled only once (cylinder 5, head 0, sector 7)
    // must have been read intact from its other revolution.
    EXPECT_TRUE(diskimage::Bytes(dir / "out.img") == expected);
}

}  // namespace
