// The headless backend: how script input reaches the program's polls, the
// checks of a script, and the screenshots.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/headless/png.h"
#include "platform/input.h"
#include "platform/system.h"
#include "testkit.h"
#include "ui/mouse.h"

namespace {

using testkit::ReadFile;
using testkit::RunScript;
using testkit::TempDir;
using testkit::WriteFile;

// Reads the four bytes at `at` as one number, most significant first, the order PNG uses for chunk
// lengths, image sizes and CRCs. Each byte goes through uint8_t first so that bytes above 0x7F are
// not sign-extended; the caller keeps at + 4 within s.
uint32_t BigEndian32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// One PNG chunk: its four-letter type and its data, without the length and CRC that frame it.
struct Chunk {
    std::string type;
    std::string data;
};

// Splits a PNG file into its chunks, checking the signature and every CRC.
std::vector<Chunk> PngChunks(const std::string& png) {
    std::vector<Chunk> chunks;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n"));
    size_t at = 8;
    // Each chunk is framed by 12 bytes: 4 for the length, 4 for the type, and 4 for the CRC after
    // the data. The loop stops once fewer than 12 bytes remain.
    while (at + 12 <= png.size()) {
        uint32_t length = BigEndian32(png, at);
        Chunk c{png.substr(at + 4, 4), png.substr(at + 8, length)};
        // The CRC covers the type and the data but not the length, so it starts at at + 4 and runs
        // length + 4 bytes.
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4));
        EXPECT_EQ(BigEndian32(png, at + 8 + length), crc) << c.type;
        chunks.push_back(c);
        at += 12 + length;
    }
    // Left-over bytes, or a last chunk that claims more data than the file holds, leave `at`
    // different from the file size.
    EXPECT_EQ(at, png.size());
    return chunks;
}

// `size` is only an upper bound: uncompress writes the real length into outSize, and the string is
// cut to it. The test below passes 100 for six bytes of rows.
std::string Inflate(const std::string& packed, size_t size) {
    std::string out(size, '\0');
    uLongf outSize = size;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize,
                         reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
              Z_OK);
    out.resize(outSize);
    return out;
}

TEST(Png, PalettedFourBitRowsWithOddWidth) {
    const uint8_t pixels[] = {1, 2, 15,  //
                              0, 7, 9};
    uint32_t palette[16] = {};
    palette[1] = 0x0000AA;
    palette[15] = 0xFFFFFF;
    std::vector<uint8_t> bytes = EncodePng(pixels, 3, 2, palette);
    std::vector<Chunk> chunks = PngChunks(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // Width 3, height 2, bit depth 4, colour type 3 (palette), then compression, filter and
    // interlace all 0.
    EXPECT_EQ(chunks[0].data, std::string("\0\0\0\x03\0\0\0\x02\x04\x03\0\0\0", 13));
    EXPECT_EQ(chunks[1].type, "PLTE");
    ASSERT_EQ(chunks[1].data.size(), 48u);
    // Palette entries are three bytes each, red, green, blue. Entry 1 starts at byte 3 and holds
    // 0x0000AA as 00 00 AA; entry 15 starts at byte 45.
    EXPECT_EQ(chunks[1].data.substr(3, 3), std::string("\0\0\xAA", 3));
    EXPECT_EQ(chunks[1].data.substr(45, 3), "\xFF\xFF\xFF");
    EXPECT_EQ(chunks[2].type, "IDAT");
    // Each row starts with filter byte 0 and packs two pixels per byte, high nibble first. The odd
    // width leaves the last low nibble 0: row {1,2,15} becomes 0x12 0xF0 and row {0,7,9} becomes
    // 0x07 0x90.
    EXPECT_EQ(Inflate(chunks[2].data, 100), std::string("\0\x12\xF0\0\x07\x90", 6));
    EXPECT_EQ(chunks[3].type, "IEND");
}

// Runs the headless backend in this process on a script.
class Script : public ::testing::Test {
protected:
    TempDir dir;
    // Sets the global Options so that HeadlessBackend.open reads this script. TearDown closes the
    // backend, so each test opens it afresh.
    void Start(const std::string& lines) {
        WriteFile(dir / "script.txt", lines);
        Options.headless = true;
        Options.script = (dir / "script.txt").string();
        std::string reason;
        ASSERT_TRUE(HeadlessBackend.open(reason)) << reason;
    }
    void TearDown() override { HeadlessBackend.close(); }
};

TEST_F(Script, InputArrivesOnePieceEachTimeTheProgramWaits) {
    Start("# a person's session\n"
          "click 100 200\n"
          "\n"
          "key Esc\n"
          "type \xC3\xA4" "b\n"
          "rclick 7 8\n"
          "wait 500\n"
          "move 9 10\n"
          "key Enter\n");
    uint64_t t0 = HeadlessBackend.ticks();

    // The comment line is skipped. The first poll hands over the click's press, which sets both
    // the position and button 1.
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(MouseButtons(), 1) << "the click is down while the program polls";
    EXPECT_EQ(MouseX(), 100);
    EXPECT_EQ(MouseY(), 200);
    EXPECT_EQ(MouseButtons(), 1) << "and stays down until the next wait";

    // The blank line is skipped. The release is a step of its own and keeps the click's position.
    EXPECT_FALSE(KeyPressed()) << "the release is handed over on its own";
    EXPECT_EQ(MouseButtons(), 0);
    EXPECT_EQ(MouseX(), 100);

    // Esc, then "ä" and "b", arrive as separate keys. The two UTF-8 bytes of ä come through as the
    // single key 0x84.
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 27);
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 0x84);
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 'b');

    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(MouseButtons(), 2);
    // Delay advances the virtual clock by exactly its argument and also ends the right click.
    Delay(150);
    EXPECT_EQ(MouseButtons(), 0) << "a pause releases the click too";
    EXPECT_EQ(HeadlessBackend.ticks(), t0 + 150);

    // The wait line adds its 500 ms to the 150 already spent, which gives t0 + 650.
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(HeadlessBackend.ticks(), t0 + 650) << "wait advances the virtual clock";

    // A loop that polls only the mouse still gets the script's next line.
    int polls = 0;
    while (MouseX() != 9 && polls < 100000) ++polls;
    // The 100000-poll bound ends the loop even if the move never arrives, and the next check then
    // fails.
    EXPECT_EQ(MouseY(), 10);
    EXPECT_LT(polls, 100000);

    EXPECT_EQ(ReadKey(), 13);
}

#ifdef FLOPPO_BINARY
TEST(ScriptRun, BadLineStopsWithItsNumberAndExitCode64) {
    struct Case {
        const char* line;
        const char* what;
    };
    const Case cases[] = {
        {"klick 1 2", "unknown command"},
        {"key Foo", "unknown key name"},
        {"key Ctrl+1", "Ctrl+ goes with letters and named keys only"},
        {"click 640 10", "position outside the screen 0..639, 0..479"},
        {"click 5", "expected X Y"},
        {"wait soon", "expected milliseconds"},
        {"insert C disk.img", "expected drive A or B"},
        {"printer 0x100", "expected a status byte (0-255 or 0x00-0xFF)"},
        {"type", "missing text"},
        {"shot", "missing file name"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testkit::RunResult r = RunScript(dir.path, std::string("# first\nkey Enter\n") + c.line + "\nkey Esc\n");
        EXPECT_EQ(r.exitCode, 64) << c.line;
        EXPECT_EQ(r.errors, std::string("floppothek: script line 3: ") + c.what + ": " + c.line + "\n");
    }
}

// /dev/zero is a character device and the temp dir is a directory, so neither is a regular file or
// FIFO. `timeout 20` ends a run that would block on such a file.
TEST(ScriptRun, ScriptThatIsNoReadableFileOrFifoIsRefused) {
    TempDir dir;
    const std::string longLine = "key Enter\n# " + std::string(5000, 'x') + "\nkey Esc\n";
    testkit::WriteFile(dir / "long.txt", longLine);
    const struct {
        std::string script;
        const char* what;
    } cases[] = {
        {"/dev/zero", "not a regular file or FIFO"},
        {dir.path.string(), "not a regular file or FIFO"},
        {(dir / "missing.txt").string(), "cannot read the script"},
    };
    for (const auto& c : cases) {
        int rc = testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && timeout 20 " +
                                testkit::Quote(FLOPPO_BINARY) + " --headless --script " + testkit::Quote(c.script) +
                                " 2>err.txt");
        EXPECT_EQ(rc, 64) << c.script;
        EXPECT_NE(ReadFile(dir / "err.txt").find(c.what), std::string::npos) << c.script << ": " << ReadFile(dir / "err.txt");
    }
    // A line longer than a script line may be stops the run at that line.
    int rc = testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && " + testkit::Quote(FLOPPO_BINARY) +
                            " --headless --script long.txt 2>err.txt");
    EXPECT_EQ(rc, 64);
    EXPECT_NE(ReadFile(dir / "err.txt").find("script line 2: line longer than 4096 bytes"), std::string::npos)
        << ReadFile(dir / "err.txt");
}

// Exit code 2 comes before the script is touched: "x" does not exist, yet no script error is
// expected.
TEST(ScriptRun, PrinterTargetWithoutAPathOrProgramIsABadCommandLine) {
    TempDir dir;
    for (const char* target : {"cmd:", "cmd:   ", "file:", "dev:"}) {
        int rc = testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && " + testkit::Quote(FLOPPO_BINARY) +
                                " --printer " + testkit::Quote(target) + " --headless --script x 2>err.txt");
        EXPECT_EQ(rc, 2) << target;
        EXPECT_NE(ReadFile(dir / "err.txt").find("--printer takes"), std::string::npos) << target;
    }
}

// The writer sends Enter and Esc, pauses, then sends a last Enter. A run whose script simply ends
// exits with 98, as the golden test expects, so exit 0 means the late Enter was read and confirmed
// the quit.
TEST(ScriptRun, ScriptFromAFifoIsReadAsItComes) {
    TempDir dir;
    ASSERT_EQ(testkit::Shell("mkfifo " + testkit::Quote((dir / "fifo").string())), 0);
    int rc = testkit::Shell("cd " + testkit::Quote(dir.path.string()) + " && (printf 'key Enter\\nkey Esc\\n'; sleep 0.2; "
                            "printf 'key Enter\\n') > fifo & cd " + testkit::Quote(dir.path.string()) + " && timeout 20 " +
                            testkit::Quote(FLOPPO_BINARY) + " --headless --script fifo");
    EXPECT_EQ(rc, 0);
}

// Two separate runs must write byte-identical shots. The IHDR gives 640 × 480, and palette entry 0
// is AA AA AA.
TEST(ScriptRun, ShotsAreTheSameBytesEveryRun) {
    std::string shots[2];
    for (std::string& shot : shots) {
        TempDir dir;
        testkit::RunResult r = RunScript(dir.path, "shot title.png\nkey Enter\nshot main.png\n");
        EXPECT_EQ(r.exitCode, 98) << r.errors;
        shot = ReadFile(dir / "main.png");
        ASSERT_FALSE(shot.empty());
    }
    EXPECT_EQ(shots[0], shots[1]);
    std::vector<Chunk> chunks = PngChunks(shots[0]);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(BigEndian32(chunks[0].data, 0), 640u);
    EXPECT_EQ(BigEndian32(chunks[0].data, 4), 480u);
    EXPECT_EQ(chunks[1].data.substr(0, 3), "\xAA\xAA\xAA") << "colour 0 shows as the light grey background";
}
#endif

}  // namespace
