// Flux captures (.scp, .hfe v1/v3) of mtools-made FAT diskettes, written by
// the test's own MFM encoder with speed variation and jitter: decoded to the
// very bytes of the image, listed like it, damaged sectors taken from another
// revolution or reported, hostile headers refused quickly.
#include <gtest/gtest.h>

#include <chrono>

#include "diskimage.h"
#include "fluxwriter.h"
#include "media/flux/image.h"
#include "media/flux/kryoflux.h"
#include "media/flux/mfm.h"
#include "dos/dos.h"
#include "media/formats.h"
#include "media/tree.h"

using namespace diskimage;
using namespace fluxwriter;

namespace {

fs::path MakeImage(const testkit::TempDir& dir, int kb) {
    fs::path img = Format(dir, kb, "disk.img");
    AddFile(dir, img, "::README.TXT", 1234);
    MakeDir(img, "::DOCS");
    AddFile(dir, img, "::DOCS/BIG.BIN", 120000);
    // Contents that differ from sector to sector, so that a misplaced sector shows.
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\n";
    testkit::WriteFile(dir / "text.txt", text);
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "text.txt").string()) + " ::TEXT.TXT");
    return img;
}

std::string HfeOf(const Geometry& g, const std::vector<uint8_t>& img, bool v3) {
    const Layout l = LayoutOf(g);
    std::vector<std::vector<Cells>> cyls(g.cyls);
    for (unsigned c = 0; c < g.cyls; ++c)
        for (unsigned h = 0; h < g.heads; ++h)
            cyls[c].push_back(EncodeTrack(l, c, h, img.data() + (size_t(c) * g.heads + h) * g.sectors * 512));
    return WriteHfe(cyls, v3, unsigned(500000 / g.cellNs));
}

std::string DirOf(const fs::path& source) {
    return testkit::Capture(FLOPPO_BINARY " --dir " + Quote(source.string()) + " 2>&1");
}

media::flux::Image DecodeFile(const fs::path& p) {
    std::string bytes = testkit::ReadFile(p);
    media::flux::Image image;
    media::flux::Failure why;
    EXPECT_TRUE(media::flux::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, why))
        << why.message;
    return image;
}

TEST(FluxDecoding, CrcOfTheMarks) {
    const uint8_t marks[] = {0xA1, 0xA1, 0xA1, 0xFE};
    EXPECT_EQ(media::flux::Crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x29B1);
    EXPECT_EQ(media::flux::Crc16(marks, 3), 0xCDB4);
    EXPECT_EQ(media::flux::Crc16(marks, 4), 0xB230);
}

// Every capture form and density gives back the image byte for byte, and the
// program lists it as it lists the image (the name says nothing).
TEST(FluxCaptures, DecodeToTheImageTheyWereMadeFrom) {
    struct Case {
        const char* name;
        Geometry g;
        const char* form;   // scp or hfe1/hfe3
        unsigned revs;
        unsigned step = 1;   // 2: a 40-track diskette read in an 80-track drive
    };
    const Case cases[] = {
        {"hd-scp-1rev", Hd144, "scp", 1},  {"dd-scp-3rev", Dd720, "scp", 3}, {"hd360rpm-scp-2rev", Hd12, "scp", 2},
        {"dd40-scp-1rev", Dd360, "scp", 1},
        {"dd40-in-80-track-drive-scp-2rev", Dd360, "scp", 2, 2}, {"hd-hfe1", Hd144, "hfe1", 1},  {"dd-hfe3", Dd720, "hfe3", 1},
        {"hd-hfe3", Hd144, "hfe3", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path img = MakeImage(dir, c.g.kb);
        const std::vector<uint8_t> bytes = Bytes(img);
        ASSERT_EQ(bytes.size(), size_t(c.g.cyls) * c.g.heads * c.g.sectors * 512);
        const fs::path cap = dir / "capture.img";
        if (std::string(c.form) == "scp")
            testkit::WriteFile(cap, WriteScp(FluxTracks(c.g, bytes, c.revs, {}, c.step), c.revs));
        else
            testkit::WriteFile(cap, HfeOf(c.g, bytes, std::string(c.form) == "hfe3"));
        media::flux::Image image = DecodeFile(cap);
        EXPECT_EQ(image.cylinders, c.g.cyls);
        EXPECT_EQ(image.doubleStepped, c.step == 2);
        EXPECT_EQ(image.heads, c.g.heads);
        EXPECT_EQ(image.sectors, c.g.sectors);
        EXPECT_EQ(image.sectorSize, 512u);
        EXPECT_TRUE(image.unreadable.empty()) << image.Summary();
        EXPECT_TRUE(image.bytes == bytes);
        const std::string listing = DirOf(img);
        ASSERT_NE(listing.find("TEXT"), std::string::npos) << listing;
        EXPECT_EQ(DirOf(cap), listing);
        // In a drive, found by the ingest in a folder, and zipped.
        InsertDiskette('A', cap.string());
        EXPECT_EQ(Search("A:\\DOCS\\*.*"), (std::vector<std::string>{".", "..", "BIG.BIN", "#18"}));
        EjectDiskette('A');
        fs::create_directory(dir / "coll");
        fs::copy_file(cap, dir / "coll" / "capture");
        auto found = media::FindImages((dir / "coll").string());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_FALSE(found[0].error.has_value());
        if (std::string(c.name) == "dd-scp-3rev") {
            ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) + " && zip -q cap.zip capture.img"), 0);
            EXPECT_EQ(DirOf(dir / "cap.zip"), listing);
        }
    }
}

// A sector damaged in the first revolution is read from the next; one damaged
// in every revolution is zero-filled, reported, and a read of its file fails.
TEST(FluxCaptures, DamagedSectorsComeFromAnotherRevolutionOrAreReported) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 720);
    const std::vector<uint8_t> bytes = Bytes(img);
    const Geometry& g = Dd720;
    // TEXT.TXT's first cluster, and a sector inside BIG.BIN.
    auto where = [&](size_t offset) {
        size_t lba = offset / 512;
        return Spoil{unsigned(lba / (g.sectors * g.heads)), unsigned(lba / g.sectors % g.heads),
                     unsigned(lba % g.sectors + 1), false};
    };
    const size_t text = std::string(bytes.begin(), bytes.end()).find("line 0\nline 1\n");
    ASSERT_NE(text, std::string::npos);
    Spoil once = where(bytes.size() / 2 - 512 * 3);
    Spoil always = where(text);
    always.everyRevolution = true;
    ASSERT_FALSE(once.cyl == always.cyl && once.head == always.head && once.sector == always.sector);

    const fs::path cap = dir / "spoiled.scp";
    testkit::WriteFile(cap, WriteScp(FluxTracks(g, bytes, 3, {once, always}), 3));
    media::flux::Image image = DecodeFile(cap);
    ASSERT_EQ(image.unreadable, (std::vector<media::flux::BadSector>{{always.cyl, always.head, always.sector}}));
    EXPECT_NE(image.Summary().find(std::to_string(always.cyl) + "/" + std::to_string(always.head) + "/" +
                                   std::to_string(always.sector)),
              std::string::npos);
    std::vector<uint8_t> expected = bytes;
    std::fill_n(expected.begin() + long(text / 512 * 512), 512, 0);
    EXPECT_TRUE(image.bytes == expected);

    // Listed, but the damaged file is no clean file: reading it is a data
    // error, and the tree keeps it marked damaged, without a sum, with and
    // without checksums, and names the sector.
    EXPECT_EQ(DirOf(cap), DirOf(img));
    auto file = media::ReadFile(cap.string(), "TEXT.TXT");
    ASSERT_EQ(file.index(), 1u);
    EXPECT_EQ(std::get<media::TreeError>(file).dosError, 154);
    auto readme = media::ReadFile(cap.string(), "README.TXT");
    EXPECT_EQ(readme.index(), 0u);
    auto whole = media::ReadTree(img.string(), true);
    ASSERT_EQ(whole.index(), 0u);
    for (bool checksums : {true, false}) {
        SCOPED_TRACE(checksums ? "with checksums" : "without");
        auto tree = media::ReadTree(cap.string(), checksums);
        ASSERT_EQ(tree.index(), 0u) << std::get<media::TreeError>(tree).message;
        const media::DisketteTree& t = std::get<0>(tree);
        EXPECT_EQ(t.unreadable, (std::vector<std::string>{"track " + std::to_string(always.cyl) + " side " +
                                                          std::to_string(always.head) + " sector " +
                                                          std::to_string(always.sector)}));
        ASSERT_EQ(t.entries.size(), std::get<0>(whole).entries.size());
        for (size_t i = 0; i < t.entries.size(); ++i) {
            const media::TreeEntry& e = t.entries[i];
            EXPECT_EQ(e.path, std::get<0>(whole).entries[i].path);
            EXPECT_EQ(e.damaged, e.path == "TEXT.TXT") << e.path;
            EXPECT_EQ(e.crc32, e.damaged || !checksums ? std::nullopt : std::get<0>(whole).entries[i].crc32) << e.path;
        }
    }
}

// A directory sector no revolution gives: the directory is kept, marked
// damaged, with the entries of its readable sector, and the walk goes on to
// the rest of the diskette.
TEST(FluxCaptures, AnUnreadableDirectorySectorLeavesTheRestOfTheTree) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 720);
    for (int i = 0; i < 20; ++i) AddFile(dir, img, "::DOCS/F" + std::to_string(100 + i) + ".TXT", 100);
    AddFile(dir, img, "::LAST.TXT", 100);
    const std::vector<uint8_t> bytes = Bytes(img);
    const Geometry& g = Dd720;
    // DOCS's second directory sector: its first holds ".", "..", BIG.BIN and F100 to F112.
    const size_t first = FindEntry(bytes, "F100    TXT") / 512 * 512;
    ASSERT_EQ(FindEntry(bytes, "F113    TXT") / 512 * 512, first + 512);
    const size_t lba = first / 512 + 1;
    const Spoil lost{unsigned(lba / (g.sectors * g.heads)), unsigned(lba / g.sectors % g.heads),
                     unsigned(lba % g.sectors + 1), true};
    const fs::path cap = dir / "dir.scp";
    testkit::WriteFile(cap, WriteScp(FluxTracks(g, bytes, 2, {lost}), 2));

    auto tree = media::ReadTree(cap.string(), true);
    ASSERT_EQ(tree.index(), 0u) << std::get<media::TreeError>(tree).message;
    const media::DisketteTree& t = std::get<0>(tree);
    std::vector<std::string> paths, damaged;
    for (const media::TreeEntry& e : t.entries) {
        paths.push_back(e.path);
        if (e.damaged) damaged.push_back(e.path);
        if (!e.damaged && !(e.attr & 0x10)) {
            EXPECT_TRUE(e.crc32.has_value()) << e.path;
        }
    }
    std::vector<std::string> expected = {"README.TXT", "DOCS", "DOCS\\BIG.BIN"};
    for (int i = 0; i <= 12; ++i) expected.push_back("DOCS\\F" + std::to_string(100 + i) + ".TXT");
    expected.insert(expected.end(), {"TEXT.TXT", "LAST.TXT"});
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(damaged, std::vector<std::string>{"DOCS"});
    EXPECT_EQ(t.unreadable.size(), 1u);
}

// A one-revolution capture whose index fell inside a sector: the end of the
// revolution runs on into its start, and the sector is read whole.
TEST(FluxCaptures, ASectorAcrossTheIndexOfOneRevolutionIsRead) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 1440);
    const std::vector<uint8_t> bytes = Bytes(img);
    const Geometry& g = Hd144;
    std::mt19937 rng(99);
    std::vector<CaptureTrack> tracks;
    for (unsigned c = 0; c < g.cyls; ++c)
        for (unsigned h = 0; h < g.heads; ++h) {
            Cells cells = EncodeTrack(LayoutOf(g), c, h, bytes.data() + (size_t(c) * g.heads + h) * g.sectors * 512);
            // The index in the data of a sector: after the last of its six 0x4489
            // syncs (three before the ID, three before the data; the index
            // mark's syncs are 0x5224).
            size_t syncs = 0, at = 0;
            const unsigned sector = 1 + (c * 2 + h) % g.sectors;
            for (size_t k = 16; k <= cells.size() && at == 0; ++k) {
                uint16_t w = 0;
                for (size_t b = k - 16; b < k; ++b) w = uint16_t(w << 1 | cells[b]);
                if (w == 0x4489 && ++syncs == 3 * 2 * sector) at = k + (100 + c * 3) * 16;
            }
            ASSERT_NE(at, 0u);
            std::rotate(cells.begin(), cells.begin() + long(at), cells.end());
            tracks.push_back(CaptureTrack{c, h, {ToFlux(cells, g.cellNs, 1.0, g.cellNs * 0.05, rng)},
                                          {Duration(cells, g.cellNs, 1.0)}});
        }
    const fs::path cap = dir / "rotated.scp";
    testkit::WriteFile(cap, WriteScp(tracks, 1));
    media::flux::Image image = DecodeFile(cap);
    EXPECT_TRUE(image.unreadable.empty()) << image.Summary();
    EXPECT_TRUE(image.bytes == bytes);
}

// The header's checksum: a wrong one is noted and the capture read on (every
// sector has its own CRC); 0 means none. A footer is read for its bounds.
TEST(FluxCaptures, ScpChecksumAndFooter) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 360);
    const std::vector<uint8_t> bytes = Bytes(img);
    const std::string good = WriteScp(FluxTracks(Dd360, bytes, 1), 1);
    auto notesOf = [&](const std::string& scp, int& error) {
        std::vector<uint8_t> raw;
        media::Unreadable bad;
        auto err = media::FluxToRaw(reinterpret_cast<const uint8_t*>(scp.data()), scp.size(), raw, &bad);
        error = err ? err->dosError : 0;
        if (!err) {
            EXPECT_TRUE(raw == bytes);
        }
        return bad.notes;
    };
    // A footer of 48 bytes: the application name's text before it.
    auto withFooter = [](std::string scp, uint32_t appAt) {
        scp[8] = char(scp[8] | 0x20);
        const size_t text = scp.size();
        scp += std::string("\x04\x00test", 6) + '\0';
        std::string footer(48, '\0');
        Put32(footer, 0x10, appAt ? appAt : uint32_t(text));
        footer.replace(44, 4, "FPCS");
        scp += footer;
        uint32_t sum = 0;
        for (size_t i = 0x10; i < scp.size(); ++i) sum += uint8_t(scp[i]);
        Put32(scp, 0x0C, sum);
        return scp;
    };
    struct Case {
        const char* name;
        std::string scp;
        int error;
        size_t notes;
    };
    std::string wrongSum = good, noSum = good, flagOnly = good, cut = withFooter(good, 0);
    wrongSum[0x0C] = char(wrongSum[0x0C] ^ 1);
    Put32(noSum, 0x0C, 0);
    noSum[0x2B0 + 201] = char(noSum[0x2B0 + 201] ^ 1);   // would break the sum, but there is none
    flagOnly[8] = char(flagOnly[8] | 0x20);
    cut.erase(cut.size() - 48 - 11, 10);   // the last track's flux now reaches into the footer
    const Case cases[] = {
        {"good", good, 0, 0},
        {"wrong checksum", wrongSum, 0, 1},
        {"no checksum", noSum, 0, 0},
        {"footer", withFooter(good, 0), 0, 0},
        {"footer text outside the file", withFooter(good, 0x7FFFFFF0), 0, 1},
        {"footer flag without a footer", flagOnly, 0, 1},
        {"flux reaching into the footer", cut, 157, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        std::vector<std::string> notes = notesOf(c.scp, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(notes.size(), c.notes);
    }
    // convert says it, and still writes the image.
    testkit::WriteFile(dir / "sum.scp", wrongSum);
    const std::string err = testkit::Capture(FLOPPO_BINARY " convert " + Quote((dir / "sum.scp").string()) + " " +
                                             Quote((dir / "out.img").string()) + " 2>&1");
    EXPECT_NE(err.find("warning: SCP capture: the header's checksum does not hold"), std::string::npos) << err;
    EXPECT_TRUE(Bytes(dir / "out.img") == bytes);
}

// The intake of a capture with a sector lost in every revolution: the
// read-error message (Enter acknowledges it, then the choice); Enter reads
// the capture again (the message comes back, as the sector stays lost), H
// takes the diskette as it is and it is catalogued with its files. A clean
// capture shows no message.
TEST(FluxCaptures, TheIntakeOffersAnotherReadingOfALostSector) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 720);
    const std::vector<uint8_t> bytes = Bytes(img);
    const Geometry& g = Dd720;
    const size_t text = std::string(bytes.begin(), bytes.end()).find("line 0\nline 1\n");
    const size_t lba = text / 512;
    const Spoil lost{unsigned(lba / (g.sectors * g.heads)), unsigned(lba / g.sectors % g.heads),
                     unsigned(lba % g.sectors + 1), true};
    const std::string readError = "Lesefehler auf der Diskette";
    const std::string save = "key s\nkey Esc\nkey s\nkey Esc\nkey Enter\n";
    auto count = [](const std::string& trace, const std::string& what) {
        size_t n = 0;
        for (size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1)) ++n;
        return n;
    };
    struct Case {
        const char* name;
        std::vector<Spoil> spoils;
        std::string keys;   // between choosing drive A: and the form
        size_t messages;
    };
    const Case cases[] = {
        {"lost sector", {lost}, "key Enter\nkey Enter\nkey Enter\nkey h\n", 2},
        {"clean", {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir run;
        testkit::WriteFile(run / "cap.scp", WriteScp(FluxTracks(g, bytes, 2, c.spoils), 2));
        const std::string form = testkit::KeptForm("4");
        const std::string script = "key Enter\nkey e\nkey a\n" + c.keys + form.substr(form.find("type")) + save;
        auto r = testkit::RunScript(run.path, script, "--drive-a cap.scp");
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        EXPECT_EQ(count(r.trace, readError), c.messages) << r.trace;
        EXPECT_EQ(testkit::ReadFile(run / "ARCHDSK.DAT").size(), 222u);
        EXPECT_NE(testkit::ReadFile(run / "inh.dat").find("TEXT.TXT"), std::string::npos);
    }
}

// Hostile and broken captures: an error with a DOS code and a message, at once.
TEST(FluxCaptures, BrokenCapturesAreRefusedQuickly) {
    auto le32 = [](std::string& s, size_t at, uint32_t v) { Put32(s, at, v); };
    std::string scpHead(0x2B0, '\0');
    scpHead.replace(0, 3, "SCP");
    scpHead[5] = 1;
    // One track of a little real flux at track 0 (a valid base to spoil).
    std::string scp = scpHead;
    le32(scp, 0x10, 0x2B0);
    scp += "TRK";
    scp += '\0';
    scp.append(12, '\0');
    le32(scp, 0x2B4, 8000000);
    le32(scp, 0x2B8, 1000);
    le32(scp, 0x2BC, 16);
    for (int i = 0; i < 1000; ++i) scp += std::string("\x00\x50", 2);

    std::string hfe(1024, '\0');
    hfe.replace(0, 8, "HXCPICFE");
    hfe[9] = 1;
    hfe[10] = 2;
    hfe[12] = char(250);
    hfe[0x12] = 1;
    hfe[512] = 2;
    hfe[514] = 0;
    hfe[515] = 0x40;   // 16 KB of track data beyond the end

    struct Case {
        const char* name;
        std::string bytes;
        int code;
    };
    std::vector<Case> cases;
    cases.push_back({"scp with no flux on any track", scpHead, 157});
    {
        std::string s = scp;
        s[5] = char(255);   // 255 revolutions: their headers run past the file
        cases.push_back({"scp revolutions beyond the file", s, 157});
    }
    {
        std::string s = scp;
        le32(s, 0x10 + 4 * 7, 0x7FFFFFF0);
        cases.push_back({"scp track offset beyond the file", s, 157});
    }
    {
        std::string s = scp;
        le32(s, 0x2B8, 0xFFFFFFFF);
        cases.push_back({"scp flux count beyond the file", s, 157});
    }
    {
        std::string s = scp;
        s.resize(s.size() - 100);
        cases.push_back({"scp truncated", s, 157});
    }
    {
        std::string s = scp;
        le32(s, 0x2B8, 0);
        cases.push_back({"scp zero-length track", s, 157});
    }
    {
        std::string s = scp;
        for (size_t i = 0x2C0; i < s.size(); ++i) s[i] = 0;   // only overflow words: one endless interval
        cases.push_back({"scp absurd flux", s, 154});
    }
    cases.push_back({"scp flux without a sector", scp, 157});
    cases.push_back({"hfe track beyond the file", hfe, 157});
    {
        std::string s = hfe;
        s[12] = s[13] = 0;
        cases.push_back({"hfe bit rate 0", s, 157});
    }
    {
        std::string s = hfe;
        s[10] = 3;
        cases.push_back({"hfe three sides", s, 157});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> raw;
        media::Unreadable bad;
        auto err = media::FluxToRaw(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), raw, &bad);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->dosError, c.code) << err->message;
        EXPECT_FALSE(err->message.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // And through the program: a clear refusal, not a hang.
    testkit::TempDir dir;
    testkit::WriteFile(dir / "broken.scp", cases[1].bytes);
    EXPECT_NE(DirOf(dir / "broken.scp").find("SCP capture"), std::string::npos) << DirOf(dir / "broken.scp");
}

// Streams and tracks a drive never gives: each ends at once in an error with
// its code and a line, or in a diskette (damaged where sectors are missing),
// never in a crash, a hang or a huge allocation.
TEST(FluxCaptures, CraftedStreamsAndTracksEndCleanly) {
    testkit::TempDir dir;
    const std::vector<uint8_t> img = Bytes(MakeImage(dir, 360));
    const std::vector<uint32_t> track = FluxTracks(Dd360, img, 1)[0].revs[0];
    auto info = [] {
        std::string s = "\x0D\x04";
        std::string text = std::string("sck=24027428.5714285") + '\0';
        s += char(text.size());
        s += '\0';
        return s + text;
    };
    auto flux = [&](const std::vector<uint32_t>& ns) {   // without index blocks
        std::string s;
        for (uint32_t v : ns) {
            const unsigned ticks = unsigned(v * 0.0240274 + 0.5);
            if (ticks >= 0x0E && ticks <= 0xFF)
                s += char(ticks);
            else
                s += std::string{char(ticks >> 8), char(ticks & 0xFF)};
        }
        return s;
    };
    const std::string end = "\x0D\x0D\x0D\x0D";
    std::string manyIndexes = info();
    for (int i = 0; i < 1000000; ++i) manyIndexes += std::string("\x0D\x02\x0C\x00", 4) + std::string(12, '\0');
    manyIndexes += flux({4000, 4000, 6000}) + end;
    struct Case {
        const char* name;
        std::string stream;
        bool decodes;   // a diskette comes of it (else an error)
    };
    const Case cases[] = {
        {"no index at all", info() + flux(track) + end, true},
        {"a million index pulses and hardly any flux", manyIndexes, false},
        {"only an end", info() + end, false},
        {"cut after its first sectors, no end block", info() + flux({track.begin(), track.begin() + 12000}), true},
        {"flux of zero ticks only", info() + std::string(20000, '\0') + std::string(20000, '\0') + end, false},
        {"overflow blocks only", info() + std::string(300, '\x0B') + end, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        std::vector<media::flux::StreamFile> files(1);
        files[0] = {"track00.0.raw", 0, 0, std::vector<uint8_t>(c.stream.begin(), c.stream.end())};
        media::flux::Failure why;
        media::flux::Image image;
        auto capture = media::flux::OpenStreams(std::move(files), why);
        ASSERT_NE(capture, nullptr);
        const bool decoded = media::flux::Decode(*capture, image, why);
        EXPECT_EQ(decoded, c.decodes) << why.message;
        if (!decoded) {
            EXPECT_TRUE(why.code == 154 || why.code == 157) << why.code;
            EXPECT_FALSE(why.message.empty());
        } else {
            EXPECT_EQ(image.bytes.size(), size_t(image.cylinders) * image.heads * image.sectors * image.sectorSize);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // An .hfe whose one cylinder holds no cells: no sector anywhere.
    std::string hfe = WriteHfe({{Cells{}, Cells{}}}, false, 250);
    media::flux::Image image;
    media::flux::Failure why;
    EXPECT_FALSE(media::flux::Decode(reinterpret_cast<const uint8_t*>(hfe.data()), hfe.size(), image, why));
    EXPECT_EQ(why.code, 157) << why.message;
}

// A folder of KryoFlux streams (a 40-track diskette captured in an 80-track
// drive, two revolutions each) is one diskette: listed like the image, read
// in a drive, found whole by the ingest, also zipped. Damaged streams are refused.
TEST(FluxCaptures, KryoFluxStreamFoldersAreOneDiskette) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 360);
    const std::vector<uint8_t> bytes = Bytes(img);
    const fs::path coll = dir / "coll", streams = coll / "disk one";
    fs::create_directories(streams);
    for (const CaptureTrack& t : FluxTracks(Dd360, bytes, 2, {}, 2)) {
        char name[32];
        std::snprintf(name, sizeof name, "track%02u.%u.raw", t.cyl, t.head);
        testkit::WriteFile(streams / name, WriteStream(t.revs));
    }
    testkit::WriteFile(streams / "notes.txt", "captured on a Tuesday\n");
    EXPECT_EQ(DirOf(streams), DirOf(img));
    auto tree = media::ReadTree(streams.string(), true);
    ASSERT_EQ(tree.index(), 0u);
    EXPECT_EQ(std::get<0>(tree).kind, media::SourceKind::Image);
    EXPECT_FALSE(std::get<0>(tree).sha1.empty());
    InsertDiskette('A', streams.string());
    EXPECT_EQ(Search("A:\\DOCS\\*.*"), (std::vector<std::string>{".", "..", "BIG.BIN", "#18"}));
    EjectDiskette('A');
    auto found = media::FindImages(coll.string());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, streams.string());
    EXPECT_FALSE(found[0].error.has_value());
    // Zipped: the archive's folder of streams is its one diskette.
    ASSERT_EQ(testkit::Shell("cd " + Quote(coll.string()) + " && zip -qr ../streams.zip 'disk one'"), 0);
    EXPECT_EQ(DirOf(dir / "streams.zip"), DirOf(img));
    found = media::FindImages((dir / "streams.zip").string());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, (dir / "streams.zip").string() + "#disk one/");
    auto zipped = media::ReadTree(found[0].path, true);
    ASSERT_EQ(zipped.index(), 0u);
    EXPECT_EQ(std::get<0>(zipped).sha1, std::get<0>(tree).sha1);

    // A stream cut inside a block, and one whose overflow blocks never end.
    const std::string good = testkit::ReadFile(streams / "track00.0.raw");
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"cut", good.substr(0, good.size() - 7) + "\x0C\x01", 154},
        {"endless overflow", good.substr(0, 200) + std::string(100000, '\x0B') + "\x20", 154},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::WriteFile(streams / "track00.0.raw", c.bytes);
        auto r = media::ReadTree(streams.string(), false);
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(std::get<media::TreeError>(r).dosError, c.code) << std::get<media::TreeError>(r).message;
    }
}

// A single-density (FM, 125 kbit/s) diskette: as flux, and as HFE cells at
// twice the FM rate (each FM cell followed by an empty one).
TEST(FluxCaptures, FmDiskettesDecodeToo) {
    testkit::TempDir dir;
    const fs::path img = dir / "fm.img";
    Mtools("mformat -t 40 -h 1 -s 5 -C -i " + Quote(img.string()) + " ::");
    AddFile(dir, img, "::README.TXT", 3000);
    const std::vector<uint8_t> bytes = Bytes(img);
    const Layout l{5, 2, 4000, 200e6};
    std::mt19937 rng(7);
    std::vector<CaptureTrack> tracks;
    std::vector<std::vector<Cells>> hfe;
    for (unsigned c = 0; c < 40; ++c) {
        const Cells cells = EncodeFmTrack(l, c, 0, bytes.data() + c * 5 * 512);
        tracks.push_back(CaptureTrack{c, 0, {ToFlux(cells, 4000, 1.02, 300, rng)}});
        Cells doubled;
        for (uint8_t cell : cells) doubled.insert(doubled.end(), {cell, uint8_t(0)});
        hfe.push_back({doubled});
    }
    testkit::WriteFile(dir / "fm.scp", WriteScp(tracks, 1));
    testkit::WriteFile(dir / "fm.hfe", WriteHfe(hfe, false, 250));
    for (const char* name : {"fm.scp", "fm.hfe"}) {
        SCOPED_TRACE(name);
        media::flux::Image image = DecodeFile(dir / name);
        EXPECT_EQ(image.cylinders, 40u);
        EXPECT_EQ(image.heads, 1u);
        EXPECT_EQ(image.sectors, 5u);
        EXPECT_TRUE(image.unreadable.empty()) << image.Summary();
        EXPECT_TRUE(image.bytes == bytes);
        EXPECT_EQ(DirOf(dir / name), DirOf(img));
    }
}

// A zipped capture may be larger than any other archive entry (five
// revolutions of an HD diskette take about 125 MB): its own limit applies.
TEST(FluxCaptures, ZippedCapturesHaveTheirOwnSizeLimit) {
    testkit::TempDir dir;
    const fs::path img = MakeImage(dir, 360);
    testkit::WriteFile(dir / "capture.scp", WriteScp(FluxTracks(Dd360, Bytes(img), 1), 1));
    testkit::WriteFile(dir / "other.bin", std::string(3 << 20, 'x'));
    ASSERT_GT(fs::file_size(dir / "capture.scp"), 2u << 20);
    ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) + " && zip -q cap.zip capture.scp && zip -q other.zip other.bin"), 0);
    struct Case {
        const char* zip;
        uint64_t entryBytes, captureBytes;
        bool listed;
    };
    const Case cases[] = {
        {"cap.zip", 1 << 20, 64 << 20, true},
        {"cap.zip", 64 << 20, 1 << 20, false},
        {"other.zip", 1 << 20, 64 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zip) + " " + std::to_string(c.entryBytes) + "/" + std::to_string(c.captureBytes));
        media::ArchiveLimits limits;
        limits.entryBytes = c.entryBytes;
        limits.captureBytes = c.captureBytes;
        std::vector<media::ArchiveImage> images;
        auto err = media::ListArchive((dir / c.zip).string(), images, limits);
        EXPECT_EQ(!err.has_value(), c.listed) << (err ? err->message : "");
        if (c.listed) {
            EXPECT_EQ(images.size(), 1u);
        }
    }
}

// An Amiga diskette (880 KB, 11 sectors a track, the write starting at
// another sector on every track) decodes to its ADF image; one sector whose
// data checksum fails in every revolution is reported.
TEST(FluxCaptures, AmigaDiskettesDecodeToTheirAdf) {
    std::vector<uint8_t> adf(901120);
    uint32_t seed = 99;
    for (uint8_t& b : adf) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    const Layout l{11, 2, 2000 * 14 / 7.09379 / 2, 200e6};
    std::mt19937 rng(3);
    std::vector<CaptureTrack> tracks;
    for (unsigned t = 0; t < 160; ++t) {
        Cells cells = EncodeAmigaTrack(l, t, adf.data() + t * 11 * 512, t % 11);
        CaptureTrack ct{t / 2, t % 2, {}};
        if (t == 17) {   // a flipped data cell in the first sector written: its checksum fails
            for (size_t k = 300 * 16 + 200 * 8 + 1; k < cells.size(); k += 2)
                if (cells[k] == 1 && cells[k + 2] == 0 && cells[k - 2] == 0) {
                    cells[k] = 0;
                    cells[k - 1] = 1;
                    break;
                }
        }
        for (int r = 0; r < 2; ++r) ct.revs.push_back(ToFlux(cells, l.cellNs, 1.01, 150, rng));
        tracks.push_back(std::move(ct));
    }
    testkit::TempDir dir;
    testkit::WriteFile(dir / "amiga.scp", WriteScp(tracks, 2));
    media::flux::Image image = DecodeFile(dir / "amiga.scp");
    EXPECT_EQ(image.cylinders, 80u);
    EXPECT_EQ(image.heads, 2u);
    EXPECT_EQ(image.sectors, 11u);
    EXPECT_EQ(image.firstSector, 0u);
    const unsigned bad = 17 % 11;   // the track's first sector written
    ASSERT_EQ(image.unreadable, (std::vector<media::flux::BadSector>{{8, 1, bad}}));
    std::vector<uint8_t> expected = adf;
    std::fill_n(expected.begin() + (17 * 11 + bad) * 512, 512, 0);
    EXPECT_TRUE(image.bytes == expected);
}

}  // namespace
