// Images in other formats and archives: read like the raw image they were
// made from, everywhere an image is read; hostile archives refused cleanly.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog_bytes.h"
#include "diskimage.h"
#include "intake/intake.h"
#include "media/formats.h"
#include "media/tree.h"

using namespace diskimage;

namespace {

using testkit::Capture;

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
    void TearDown() override {
        EjectDiskette('A');
    }
};

// Every libdsk format that dsktrans writes, made from one raw image: the same
// listing and the same tree (CRCs included), recognised by content under any name.
TEST_F(Formats, LibdskFormatsReadLikeTheRawImage) {
    fs::path raw = MakeSample(dir);
    std::string rawDir = DirOf(raw);
    ASSERT_NE(rawDir.find("\\DOCS\\OLD\\"), std::string::npos) << rawDir;
    std::vector<std::string> rawTree = Lines(raw.string());
    for (std::string type : {"imd", "tele", "tele-advanced", "copyqm", "dsk", "edsk", "qrst", "ldbs"}) {
        SCOPED_TRACE(type);
        fs::path img = dir / ("converted-" + type + ".bin");   // the name says nothing
        if (type == "tele-advanced") {
            fs::path normal = dir / "converted-tele.bin";
            Sh("python3 " FLOPPO_SOURCE_DIR "/tests/make_td0_advanced.py " + Quote(normal.string()) + " " + Quote(img.string()));
            ASSERT_EQ(testkit::ReadFile(img).substr(0, 2), "td");
        } else {
            Sh("dsktrans -itype raw " + Quote(raw.string()) + " -otype " + type + " " + Quote(img.string()));
        }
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
        EXPECT_EQ(FormatOfDrive(DiskSize(), 'A'), c.format);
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

// ---- archives ------------------------------------------------------------------------------

// Writes an archive with python3's standard library: `body` gets `out` (the
// archive's path) and `img` (a sample image's path) and the modules zipfile, gzip.
void Python(const std::string& body, const fs::path& out, const fs::path& img = {}) {
    std::string script = "import sys, zipfile, gzip, io, zlib, struct\nout, img = sys.argv[1], sys.argv[2]\n" + body;
    testkit::TempDir tmp;
    testkit::WriteFile(tmp / "make.py", script);
    Sh("python3 " + Quote((tmp / "make.py").string()) + " " + Quote(out.string()) + " " + Quote(img.string()));
}

// A stored (-lh0-) LHA archive with one file, level-0 header: no tool here writes one.
void WriteLha(const fs::path& out, const std::string& name, const std::string& data) {
    auto crc16 = [](const std::string& s) {
        uint16_t crc = 0;
        for (unsigned char c : s) {
            crc ^= c;
            for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        return crc;
    };
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    std::string h = "-lh0-" + le(data.size(), 4) + le(data.size(), 4) + le(0x5A210000, 4) + "\x20" + std::string(1, '\0') +
                    std::string(1, static_cast<char>(name.size())) + name + le(crc16(data), 2);
    uint8_t sum = 0;
    for (unsigned char c : h) sum = static_cast<uint8_t>(sum + c);
    testkit::WriteFile(out, std::string(1, static_cast<char>(h.size())) + std::string(1, static_cast<char>(sum)) + h +
                                data + std::string(1, '\0'));
}

// One image in each kind of archive reads as that image: the same tree, the
// entry's own SHA-1 and size, the drives and --dir; named by the archive or as ARCHIVE#ENTRY.
TEST_F(Formats, ArchiveOfOneImageIsThatImage) {
    fs::path raw = MakeSample(dir, "disk.img");
    std::vector<std::string> rawTree = Lines(raw.string());
    std::string rawDir = DirOf(raw);
    std::string rawSha = Capture("sha1sum " + Quote(raw.string()) + " | cut -c1-40 | tr -d '\\n'");
    testkit::WriteFile(dir / "readme.txt", "not a diskette\n");
    struct Case {
        std::string archive, make, entry;
    };
    const Case cases[] = {
        {"a.zip", "cd DIR && zip -q a.zip disk.img readme.txt", "disk.img"},
        {"a.7z", "cd DIR && 7z a -bd a.7z disk.img readme.txt", "disk.img"},
        {"a.tgz", "cd DIR && tar czf a.tgz disk.img readme.txt", "disk.img"},
        {"disk.img.gz", "cd DIR && gzip -k disk.img", "disk.img"},
        {"disk.img.bz2", "cd DIR && bzip2 -k disk.img", "disk.img"},
        {"a.xz.tar", "cd DIR && tar cJf a.xz.tar disk.img", "disk.img"},
        {"a.lzh", "", "DISK.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::path archive = dir / c.archive;
        if (c.make.empty()) {
            WriteLha(archive, c.entry, testkit::ReadFile(raw));
        } else {
            std::string cmd = c.make;
            cmd.replace(cmd.find("DIR"), 3, Quote(dir.path.string()));
            Sh(cmd);
        }
        for (const std::string& name : {archive.string(), archive.string() + "#" + c.entry}) {
            auto r = media::ReadTree(name, true);
            ASSERT_EQ(r.index(), 0u) << std::get<1>(r).message;
            const auto& t = std::get<0>(r);
            EXPECT_EQ(t.kind, media::SourceKind::ArchiveEntry);
            EXPECT_EQ(t.source, archive.string() + "#" + c.entry);
            EXPECT_EQ(t.sha1, rawSha);
            EXPECT_EQ(t.imageSize, fs::file_size(raw));
            EXPECT_EQ(Lines(name), rawTree);
        }
        EXPECT_EQ(DirOf(archive), rawDir);
        auto file = media::ReadFile(archive.string() + "#" + c.entry, "DOCS\\OLD\\NOTES.TXT");
        ASSERT_EQ(file.index(), 0u);
        EXPECT_EQ(std::get<0>(file).size(), 5000u);
        auto found = media::FindImages(archive.string());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].path, archive.string() + "#" + c.entry);
        fs::remove(archive);
    }
    // An image in another format inside an archive.
    Sh("dsktrans -itype raw " + Quote(raw.string()) + " -otype imd " + Quote((dir / "disk.imd").string()));
    Sh("cd " + Quote(dir.path.string()) + " && zip -q imd.zip disk.imd");
    EXPECT_EQ(Lines((dir / "imd.zip").string()), rawTree);
    EXPECT_EQ(DirOf(dir / "imd.zip"), rawDir);
}

// Several images are a set in name order: each by ARCHIVE#ENTRY, the drive takes
// the first and the next on request, a folder search lists them.
TEST_F(Formats, ArchiveOfSeveralImagesIsASet) {
    MakeSample(dir, "b2.img", "SECOND");
    MakeSample(dir, "b1.img", "FIRST");
    testkit::WriteFile(dir / "notes.txt", "text");
    fs::create_directories(dir / "coll" / "sub");
    Sh("cd " + Quote(dir.path.string()) + " && zip -q coll/sub/set.zip b2.img notes.txt b1.img && cp b1.img coll/loose.img && cp notes.txt coll/");
    fs::path zip = dir / "coll" / "sub" / "set.zip";
    media::TreeError e = ErrorOf(zip.string());
    EXPECT_EQ(e.dosError, DosError::UnknownMedium);
    EXPECT_NE(e.message.find("holds 2 diskette images"), std::string::npos) << e.message;
    EXPECT_EQ(Lines(zip.string() + "#b2.img").front(), "label SECOND");

    std::vector<std::string> paths;
    for (const auto& f : media::FindImages((dir / "coll").string())) {
        EXPECT_FALSE(f.error);
        paths.push_back(f.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{(dir / "coll" / "loose.img").string(), zip.string() + "#b1.img",
                                               zip.string() + "#b2.img"}));

    InsertDiskette('A', zip.string());
    EXPECT_EQ(DriveSource('A'), zip.string() + "#b1.img");
    EXPECT_TRUE(InsertNextOfSet('A'));
    EXPECT_EQ(DriveSource('A'), zip.string() + "#b2.img");
    ASSERT_EQ(ChangeDir("A:\\"), 0);
    EXPECT_EQ(Search("A:\\*.*", faVolumeId), (std::vector<std::string>{"SECOND", "#18"}));
    EXPECT_FALSE(InsertNextOfSet('A'));
    ChangeDir("/");
}

// Dropped on the window or given as the drive: the intake's insert prompt is
// answered with the set's next diskette, no key needed.
TEST_F(Formats, IntakeTakesASetFromOneArchive) {
    MakeSample(dir, "set1.img", "SET1");
    MakeSample(dir, "set2.img", "SET2");
    Sh("cd " + Quote(dir.path.string()) + " && zip -q set.zip set2.img set1.img && rm set1.img set2.img");
    std::string script =
        "key Enter\nkey e\nkey b\n"
        "type 7\nkey Enter\nkey Enter\n"                   // box 7, number 1
        "key Enter\nkey Enter\nkey Enter\nkey Enter\n"     // category, status, name, version kept
        "key Space\ntype 2\nkey Enter\n"                   // two diskettes
        "key Enter\nkey Enter\n"                           // remarks kept
        "key Enter\nkey s\n"
        // No key for the prompt: the second diskette is already in.
        "key Enter\nkey Enter\nkey Enter\n"                // number 2, remarks kept
        "key Enter\nkey s\n"
        "key Esc\nkey s\nkey Esc\nkey Enter\n";
    auto r = testkit::RunScript(dir.path, script, "--drive-b set.zip");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    using catalogbytes::Disk;
    const Disk d1 = {"7", "1", "NONAME", "-", "1/2", "1.44", "Beschreibung", "Beschreibung", "DEMO",
                     "Standardsoftware", "SET1"};
    const Disk d2 = {"7", "2", "NONAME", "-", "2/2", "1.44", "Beschreibung", "Beschreibung", "DEMO",
                     "Standardsoftware", "SET2"};
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), catalogbytes::DiskBytes(d1) + catalogbytes::DiskBytes(d2));
}

// Hostile archives are refused with a message that says why; nothing is written to disk.
TEST_F(Formats, HostileArchivesAreRefused) {
    fs::path raw = MakeSample(dir, "disk.img");
    struct Case {
        const char* what;
        std::string python;
        const char* says;
    };
    const Case cases[] = {
        {"a name that climbs out", "zipfile.ZipFile(out,'w').write(img,'../disk.img')", "leads out"},
        {"an absolute name", "zipfile.ZipFile(out,'w').writestr(zipfile.ZipInfo('/tmp/disk.img'), open(img,'rb').read())",
         "leads out"},
        {"an archive inside", "b=io.BytesIO(); zipfile.ZipFile(b,'w').write(img,'disk.img')\n"
                              "zipfile.ZipFile(out,'w').writestr('inner.zip', b.getvalue())", "nested"},
        {"only an empty entry", "zipfile.ZipFile(out,'w').writestr('empty.img', b'')", "no diskette image"},
        {"no image at all", "zipfile.ZipFile(out,'w').writestr('a.txt', b'hello')", "no diskette image"},
        {"a 100 MB entry of zeros",
         "z=zipfile.ZipFile(out,'w',zipfile.ZIP_DEFLATED)\nwith z.open('big.img','w',force_zip64=True) as f:\n"
         "  for i in range(65): f.write(bytes(1<<20))", "64 MB"},
        {"a gzip bomb without a size",
         "with gzip.open(out,'wb') as f:\n  for i in range(65): f.write(b'\\xf6' * (1<<20))", "64 MB"},
        {"11,000 entries", "z=zipfile.ZipFile(out,'w')\nfor i in range(11000): z.writestr('f%d' % i, b'')", "10,000"},
        {"a truncated archive", "b=io.BytesIO(); zipfile.ZipFile(b,'w').write(img,'disk.img')\n"
                                "open(out,'wb').write(b.getvalue()[:5000])", "disk.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path archive = dir / "hostile.zip";
        fs::remove(archive);
        Python(c.python, archive, raw);
        InsertDiskette('A', archive.string());
        media::TreeError e = ErrorOf(archive.string());
        EXPECT_NE(e.dosError, 0);
        EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
        auto found = media::FindImages(archive.string());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0].error);
        EXPECT_NE(ChangeDir("A:\\"), 0);
        EjectDiskette('A');
    }
    ChangeDir("/");

    // Entries that together expand past the archive limit (checked here with a
    // small limit; the real one is 4 GB): refused, though each entry is small.
    fs::path many = dir / "many.zip";
    Python("z=zipfile.ZipFile(out,'w',zipfile.ZIP_DEFLATED)\nfor i in range(5): z.writestr('d%d.img' % i, bytes(2<<20))",
           many);
    std::vector<media::ArchiveImage> images;
    media::ArchiveLimits limits;
    limits.totalBytes = 8 << 20;
    auto err = media::ListArchive(many.string(), images, limits);
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("expands beyond 8 MB"), std::string::npos) << err->message;
    limits.totalBytes = 10 << 20;
    EXPECT_EQ(media::ListArchive(many.string(), images, limits)->message, many.string() + ": holds no diskette image");
}

}  // namespace
