// Atari ST .msa images of mtools-made FAT12 diskettes, written by the test's
// own writer (tracks stored raw and run-length coded): decoded to the very
// bytes of the image, listed like it, read by the ingest and extract; damaged
// files refused quickly with 154.
#include <gtest/gtest.h>

#include <chrono>

#include "diskimage.h"
#include "dos/dos.h"
#include "media/formats.h"

using namespace diskimage;

namespace {

void PutBe16(std::string& s, unsigned v) {
    s += char(v >> 8);
    s += char(v & 0xFF);
}

// A track run-length coded as the format has it: runs of four or more equal
// bytes, and every 0xE5 (a marker otherwise), as "E5 value count".
std::string Rle(const uint8_t* t, size_t n) {
    std::string out;
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && t[i + run] == t[i] && run < 0xFFFF) ++run;
        if (run >= 4 || t[i] == 0xE5) {
            out += char(0xE5);
            out += char(t[i]);
            PutBe16(out, unsigned(run));
            i += run;
        } else {
            out += char(t[i++]);
        }
    }
    return out;
}

// The whole image as MSA: tracks first..last, every third track stored raw, the others coded.
std::string WriteMsa(const std::vector<uint8_t>& img, unsigned sectors, unsigned sides, unsigned first = 0) {
    const size_t trackBytes = sectors * 512;
    const unsigned tracks = unsigned(img.size() / (trackBytes * sides));
    std::string out;
    for (unsigned v : {0x0E0Fu, sectors, sides - 1, first, tracks - 1}) PutBe16(out, v);
    for (unsigned t = first; t < tracks; ++t)
        for (unsigned s = 0; s < sides; ++s) {
            const uint8_t* data = img.data() + (t * sides + s) * trackBytes;
            std::string coded = Rle(data, trackBytes);
            if (t % 3 == 1 || coded.size() >= trackBytes) coded.assign(reinterpret_cast<const char*>(data), trackBytes);
            PutBe16(out, unsigned(coded.size()));
            out += coded;
        }
    return out;
}

std::optional<media::TreeError> Decode(const std::string& msa, std::vector<uint8_t>& raw, media::Unreadable* bad) {
    return media::MsaToRaw(reinterpret_cast<const uint8_t*>(msa.data()), msa.size(), raw, bad);
}

std::string DirOf(const fs::path& source) {
    return testkit::Capture(FLOPPO_BINARY " --dir " + Quote(source.string()) + " 2>&1");
}

}  // namespace

// Double- and single-sided ST diskettes with files full of 0xE5 bytes (alone,
// in pairs, in long runs) and runs longer than a sector: the same bytes and
// the same listing as the raw image, in every place that takes an image.
TEST(MsaImages, DecodeToTheImageAndListLikeIt) {
    struct Case {
        const char* name;
        const char* format;
        unsigned sectors, sides;
    } cases[] = {
        {"double-sided 720 KB", "-f 720", 9, 2},
        {"single-sided 360 KB", "-t 80 -h 1 -s 9", 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path img = dir / "disk.img";
        Mtools(std::string("mformat -C ") + c.format + " -i " + Quote(img.string()) + " ::");
        std::string e5 = "A\xE5" "B\xE5\xE5" "C\xE5\xE5\xE5" + std::string(3000, '\xE5') + "end";
        for (int i = 0; e5.size() < 20000; ++i) e5 += "line " + std::to_string(i) + "\n" + std::string(i % 7, '\xE5');
        testkit::WriteFile(dir / "e5.bin", e5);
        Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "e5.bin").string()) + " ::E5.BIN");
        MakeDir(img, "::GAMES");
        AddFile(dir, img, "::GAMES/RUNS.DAT", 70000);   // one byte repeated over many tracks
        const std::vector<uint8_t> bytes = Bytes(img);

        const std::string msa = WriteMsa(bytes, c.sectors, c.sides);
        ASSERT_LT(msa.size(), bytes.size() / 2);   // most tracks were coded
        std::vector<uint8_t> raw;
        media::Unreadable bad;
        auto err = Decode(msa, raw, &bad);
        ASSERT_FALSE(err) << err->message;
        EXPECT_TRUE(raw == bytes);
        EXPECT_TRUE(bad.empty());

        const fs::path file = dir / "disk.msa";
        testkit::WriteFile(file, msa);
        const std::string listing = DirOf(img);
        ASSERT_NE(listing.find("E5"), std::string::npos) << listing;
        EXPECT_EQ(DirOf(file), listing);
        auto found = media::FindImages(file.string());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_FALSE(found[0].error.has_value());
        ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) + " && zip -q disk.zip disk.msa"), 0);
        EXPECT_EQ(DirOf(dir / "disk.zip"), listing);

        // In a drive, and catalogued by the ingest, then a file taken out of it again.
        InsertDiskette('A', file.string());
        EXPECT_EQ(Search("A:\\GAMES\\*.*"), (std::vector<std::string>{".", "..", "RUNS.DAT", "#18"}));
        EjectDiskette('A');
        fs::create_directory(dir / "data");
        auto in = testkit::Cli(dir.path, "ingest --box 1 --data data disk.msa");
        ASSERT_EQ(in.exitCode, 0) << in.out << in.err;
        auto out = testkit::Cli(dir.path, "extract 1/1 E5.BIN --data data --output -");
        ASSERT_EQ(out.exitCode, 0) << out.err;
        EXPECT_TRUE(out.out == e5);
    }
}

// A file that stores its tracks from track 1 on: track 0 reads as zeros and is unreadable.
TEST(MsaImages, TracksBeforeTheFirstStoredOneAreUnreadable) {
    std::vector<uint8_t> img(2 * 2 * 9 * 512);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 / 5);
    std::vector<uint8_t> raw;
    media::Unreadable bad;
    auto err = Decode(WriteMsa(img, 9, 2, 1), raw, &bad);
    ASSERT_FALSE(err) << err->message;
    const size_t track = 9 * 512 * 2;
    EXPECT_EQ(bad, (media::Unreadable{{0, track}}));
    ASSERT_EQ(raw.size(), img.size());
    EXPECT_TRUE(std::equal(raw.begin() + track, raw.end(), img.begin() + track));
    EXPECT_TRUE(std::all_of(raw.begin(), raw.begin() + track, [](uint8_t b) { return b == 0; }));
}

TEST(MsaImages, DamagedFilesAreRefusedQuickly) {
    // Two tracks of one side, 9 sectors: the first coded, the second raw.
    std::vector<uint8_t> img(2 * 9 * 512, 0);
    img[5] = 0xE5;
    const std::string good = WriteMsa(img, 9, 1);
    std::vector<uint8_t> raw;
    ASSERT_FALSE(Decode(good, raw, nullptr));
    ASSERT_EQ(raw, img);
    const size_t firstLength = 10, firstData = 12;   // where track 0's length word and bytes are

    auto with = [&](size_t at, std::string bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    auto header = [](unsigned spt, unsigned sides1, unsigned first, unsigned last) {
        std::string s;
        for (unsigned v : {0x0E0Fu, spt, sides1, first, last}) PutBe16(s, v);
        return s + std::string(4000, '\0');
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"header only", good.substr(0, 10)},
        {"cut inside a length word", good.substr(0, 11)},
        {"cut inside a coded track", good.substr(0, firstData + 3)},
        {"cut inside a raw track", good.substr(0, good.size() - 1)},
        {"0 sectors per track", header(0, 0, 0, 0)},
        {"22 sectors per track", header(22, 0, 0, 0)},
        {"track 86", header(9, 0, 0, 86)},
        {"track 65535", header(9, 1, 0, 0xFFFF)},
        {"first track after the last", header(9, 0, 5, 2)},
        {"a run past the track", with(firstData, std::string("\xE5\x00\x12\x01", 4))},
        {"a run as long as it can be", with(firstData, std::string("\xE5\x00\xFF\xFF", 4))},
        {"a run cut short", with(firstLength, std::string("\x00\x02\xE5\x00", 4))},
        {"a coded track too short", with(firstLength, std::string("\x00\x04\xE5\x00\x00\x10", 6))},
        {"an empty track", with(firstLength, std::string("\x00\x00", 2))},
        {"a coded track with bytes after its end", with(firstLength, std::string("\x00\x20", 2))},
        {"length past the file", with(firstLength, "\xFF\xFF")},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        auto err = Decode(c.bytes, raw, nullptr);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->dosError, 154) << err->message;
        EXPECT_NE(err->message.find("damaged MSA image"), std::string::npos) << err->message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // The program tells what the file is, not "no diskette image".
        testkit::WriteFile(dir / "bad.msa", c.bytes);
        auto r = testkit::Cli(dir.path, "--dir bad.msa");
        EXPECT_EQ(r.exitCode, 154) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("damaged MSA image"), std::string::npos) << r.out << r.err;
    }
}
