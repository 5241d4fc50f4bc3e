// Images in other formats and archives: read like the raw image they were
// made from, everywhere an image is read; hostile archives refused cleanly.
#include <gtest/gtest.h>

#include <algorithm>

#include "diskimage.h"
#include "intake/intake.h"
#include "media/formats.h"
#include "media/tree.h"

using namespace diskimage;

namespace {

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string DirOf(const fs::path& source) {
    return Capture(FLOPPO_BINARY " --dir " + Quote(source.string()) + " 2>&1");
}

void Sh(const std::string& command) { ASSERT_EQ(testkit::Shell(command + " >/dev/null 2>&1"), 0) << command; }

// Entries of a tree as comparable lines: path, size, date, attributes, CRC.
std::vector<std::string> Lines(const std::string& source) {
    auto r = media::ReadTree(source, true);
    if (auto* e = std::get_if<media::TreeError>(&r)) {
        ADD_FAILURE() << source << ": " << e->message;
        return {};
    }
    std::vector<std::string> out;
    const auto& t = std::get<media::DisketteTree>(r);
    out.push_back("label " + t.label);
    for (const auto& e : t.entries)
        out.push_back(e.path + " " + std::to_string(e.size) + " " + std::to_string(e.dosDate) + " " +
                      std::to_string(e.attr) + " " + std::to_string(e.crc32.value_or(0)));
    return out;
}

media::TreeError ErrorOf(const std::string& source) {
    auto r = media::ReadTree(source, true);
    return r.index() == 1 ? std::get<media::TreeError>(r) : media::TreeError{};
}

// A 1.44 MB image with a label and files one and two levels down.
fs::path MakeSample(const testkit::TempDir& dir, const std::string& name = "sample.img", const std::string& label = "SAMPLE") {
    fs::path img = dir / name;
    Mtools("mformat -C -f 1440 -v " + label + " -i " + Quote(img.string()) + " ::");
    MakeDir(img, "::DOCS");
    MakeDir(img, "::DOCS/OLD");
    AddFile(dir, img, "::README.TXT", 1234);
    AddFile(dir, img, "::DOCS/OLD/NOTES.TXT", 5000);
    return img;
}

class Formats : public ::testing::Test {
protected:
    testkit::TempDir dir;
    void SetUp() override { media::RegisterImageOpeners(); }
    void TearDown() override {
        EjectDiskette('A');
        SetImageOpeners(ImageOpeners{});
    }
};

// Every libdsk format that dsktrans writes, made from one raw image: the same
// listing and the same tree (CRCs included), recognised by content under any name.
TEST_F(Formats, LibdskFormatsReadLikeTheRawImage) {
    fs::path raw = MakeSample(dir);
    std::string rawDir = DirOf(raw);
    ASSERT_NE(rawDir.find("\\DOCS\\OLD\\"), std::string::npos) << rawDir;
    std::vector<std::string> rawTree = Lines(raw.string());
    for (const char* type : {"imd", "tele", "copyqm", "dsk", "edsk", "qrst", "ldbs"}) {
        SCOPED_TRACE(type);
        fs::path img = dir / (std::string("converted-") + type + ".bin");   // the name says nothing
        Sh("dsktrans -itype raw " + Quote(raw.string()) + " -otype " + type + " " + Quote(img.string()));
        EXPECT_EQ(DirOf(img), rawDir);
        EXPECT_EQ(Lines(img.string()), rawTree);
        auto t = media::ReadTree(img.string(), false);
        ASSERT_EQ(t.index(), 0u);
        EXPECT_EQ(std::get<0>(t).imageSize, fs::file_size(img));
        EXPECT_EQ(std::get<0>(t).sha1, Capture("sha1sum " + Quote(img.string()) + " | cut -c1-40 | tr -d '\\n'"));
        // In a drive through the registered opener, as --drive-a, a drop or `insert` put it there.
        InsertDiskette('A', img.string());
        EXPECT_EQ(ChangeDir("A:\\"), 0);
        EXPECT_EQ(Search("A:\\DOCS\\*.*"), (std::vector<std::string>{".", "..", "OLD", "#18"}));
    }
    ChangeDir("/");
}

// A damaged image in another format is an error, not a tree.
TEST_F(Formats, DamagedFormatImagesAreErrors) {
    fs::path raw = MakeSample(dir);
    fs::path imd = dir / "x.imd";
    Sh("dsktrans -itype raw " + Quote(raw.string()) + " -otype imd " + Quote(imd.string()));
    std::string bytes = testkit::ReadFile(imd);
    testkit::WriteFile(imd, bytes.substr(0, bytes.size() / 3));   // the last tracks missing
    EXPECT_NE(ErrorOf(imd.string()).dosError, 0);
    testkit::WriteFile(imd, "IMD 1.18: garbage\x1a");
    EXPECT_NE(ErrorOf(imd.string()).dosError, 0);
}

// The distribution formats: DMF (21 sectors, 1.68 MB) and 82-track 1.72 MB
// volumes get their own Format text; an Atari ST boot sector (no PC
// signature, no jump) is read by its parameters.
TEST_F(Formats, DistributionFormatsAndAtariVolumes) {
    struct Case {
        std::string make;
        const char* format;
    };
    const Case cases[] = {
        {"mformat -C -t 80 -h 2 -n 21 -c 4 -r 1 -i IMG ::", "1.68"},
        {"mformat -C -t 80 -h 2 -n 21 -c 2 -r 1 -i IMG ::", "1.68"},
        {"mformat -C -t 82 -h 2 -n 21 -i IMG ::", "1.72"},
        {"mkfs.fat -C -g 2/21 IMG 1722", "1.72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        fs::path img = dir / "dist.img";
        fs::remove(img);
        std::string cmd = c.make;
        cmd.replace(cmd.find("IMG"), 3, Quote(img.string()));
        Mtools(cmd);
        AddFile(dir, img, "::SETUP.EXE", 3000);
        InsertDiskette('A', img.string());
        ASSERT_EQ(ChangeDir("A:\\"), 0);
        EXPECT_EQ(FormatOfDrive(static_cast<uint16_t>(DiskSize() & 0xFFFF), 'A'), c.format);
        EXPECT_EQ(Lines(img.string()).size(), 2u);
    }
    ChangeDir("/");

    // An ST diskette: 720 KB, boot sector with a 68000 branch, an ST serial and no 55AA.
    fs::path st = dir / "atari.st";
    Mtools("mformat -C -f 720 -v STDISK -i " + Quote(st.string()) + " ::");
    AddFile(dir, st, "::GEM.PRG", 2000);
    std::vector<uint8_t> b = Bytes(st);
    b[0] = 0x60;
    b[1] = 0x38;
    std::fill(b.begin() + 2, b.begin() + 11, 0x4E);
    std::fill(b.begin() + 36, b.begin() + 512, 0);   // no extended boot sector, no signature
    Store(st, b);
    EXPECT_EQ(Lines(st.string()), (std::vector<std::string>{"label STDISK", Lines(st.string()).back()}));
    EXPECT_NE(DirOf(st).find("\\GEM.PRG"), std::string::npos);
}

}  // namespace
