// The catalogue records: texts of fixed capacity and the byte layout of each record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalog/records.h"

namespace {

// Copies the record's bytes as they lie in memory, so the size checks below also show that the
// struct has no padding.
template <typename Record>
std::vector<uint8_t> BytesOf(const Record& r) {
    std::vector<uint8_t> out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

// The field at `offset`: length byte and text, as the file holds it.
std::string FieldAt(const std::vector<uint8_t>& bytes, size_t offset) {
    // Takes the length byte at offset as it stands and returns that many bytes after it; for
    // example offset 10 with length 7 gives bytes 11 to 17.
    return std::string(bytes.begin() + offset + 1, bytes.begin() + offset + 1 + bytes[offset]);
}

TEST(ShortStringTest, AssignmentCutsAndZeroesTheTail) {
    // A text longer than the capacity is cut to it: "1.0.2" becomes "1.0." with len 4.
    ShortString<4> s = "1.0.2";
    EXPECT_EQ(s.View(), "1.0.");
    EXPECT_EQ(s.len, 4);
    s = "7";
    EXPECT_EQ(s.len, 1);
    EXPECT_EQ(std::string(s.text, 4), std::string("7\0\0\0", 4)) << "no tail of the longer text remains";
    // Appending stops at the capacity: "7" plus "abcdef" gives "7abc".
    s += "abcdef";
    EXPECT_EQ(s.Str(), "7abc");
    ShortString<20> name = std::string("Ein sehr langer Programmname");
    // Copying into a smaller capacity cuts again: 28 characters become 20, then 12.
    ShortString<12> shorter = name;
    EXPECT_EQ(shorter.View(), "Ein sehr lan");
    std::string_view view = name;
    EXPECT_EQ(view.size(), 20u);
}

TEST(ShortStringTest, ComparisonIsByteForByteOverTheTextOnly) {
    ShortString<4> a = "7", b;
    // b holds the text "7" with leftover bytes behind it. Equality looks only at len and the first
    // len bytes, so a == b.
    b.len = 1;
    std::memcpy(b.text, "7XYZ", 4);   // a tail from an earlier text
    EXPECT_TRUE(a == b);
    const struct {
        const char* left;
        const char* right;
        bool equal;
    } cases[] = {
        {"7", "07", false}, {"a", "A", false}, {"12 ", "12", false}, {"", "", true}, {"ABC", "ABC", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortString<4>(c.left) == ShortString<4>(c.right), c.equal) << c.left << "|" << c.right;
        EXPECT_EQ(ShortString<4>(c.left) == c.right, c.equal) << c.left << "|" << c.right;
    }
    // A length byte beyond the capacity (a damaged file) reads as the whole field.
    ShortString<4> damaged;
    // View limits the length to the capacity, so 200 reads as 4.
    damaged.len = 200;
    std::memcpy(damaged.text, "ABCD", 4);
    EXPECT_EQ(damaged.View(), "ABCD");
}

TEST(RecordLayoutTest, DiskAndStagingRecordsByteForByte) {
    // The StagingRecord is the 222-byte DiskRecord followed by a FileName field of 13 bytes, 235
    // in all.
    StagingRecord r;
    DiskRecord& d = r.Disk;
    d.Box = "12";
    d.NumberInBox = "3";
    d.ProgramName = "Pac-Man";
    d.Version = "1.0";
    d.DiskOfSet = "1/2";
    d.Format = "1.44";
    d.Remark1 = "Beschreibung";
    d.Remark2 = "Spiel";
    d.Category = "DEMO";
    d.Status = "Standardsoftware";
    d.Label = "ABCDEFGH.IJK";
    r.FileName = "PACMAN.EXE";
    std::vector<uint8_t> bytes = BytesOf(r);
    ASSERT_EQ(bytes.size(), 235u);
    const struct {
        size_t offset;
        size_t capacity;
        std::string text;
    } fields[] = {
        {0, 4, "12"},          {5, 4, "3"},       {10, 20, "Pac-Man"},      {31, 4, "1.0"},
        {36, 6, "1/2"},        {43, 6, ""},       {50, 4, "1.44"},          {55, 45, "Beschreibung"},
        {101, 45, "Spiel"},    {147, 30, "DEMO"}, {178, 30, "Standardsoftware"}, {209, 12, "ABCDEFGH.IJK"},
        {222, 12, "PACMAN.EXE"},
    };
    // Each field is one length byte plus its capacity, so the next one starts at offset + capacity
    // + 1; for example 10 + 20 + 1 = 31.
    size_t next = 0;
    for (const auto& f : fields) {
        EXPECT_EQ(f.offset, next) << "fields follow each other without gaps";
        EXPECT_EQ(FieldAt(bytes, f.offset), f.text) << f.offset;
        // For "12" at offset 0 this checks bytes 3 and 4, the capacity left behind the text.
        for (size_t i = f.offset + 1 + f.text.size(); i <= f.offset + f.capacity; ++i)
            EXPECT_EQ(bytes[i], 0) << "writers zero the bytes behind a text, offset " << i;
        next = f.offset + f.capacity + 1;
    }
    EXPECT_EQ(next, 235u);
    // The first 222 bytes are the diskette's record as it goes into ARCHDSK.DAT.
    EXPECT_EQ(BytesOf(d), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 222));
}

TEST(RecordLayoutTest, ContentAndAddressRecords) {
    ContentRecord c;
    c.Box = "7";
    c.NumberInBox = "12";
    c.FileName = "COMMAND.COM";
    std::vector<uint8_t> bytes = BytesOf(c);
    // 23 bytes = Box (1 + 4) + NumberInBox (1 + 4) + FileName (1 + 12).
    ASSERT_EQ(bytes.size(), 23u);
    EXPECT_EQ(FieldAt(bytes, 0), "7");
    EXPECT_EQ(FieldAt(bytes, 5), "12");
    EXPECT_EQ(FieldAt(bytes, 10), "COMMAND.COM");

    AddressRecord a;
    // The literal is split after \xE1 because a hex escape would otherwise take the following 'e'
    // as another hex digit. The text exceeds 45, so the length byte is 45 and the record is 46
    // bytes.
    a.Address = "Max Mustermann, Hauptstra\xE1" "e 1, 12345 Musterstadt, Deutschland und mehr";
    bytes = BytesOf(a);
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(bytes[0], 45);
    EXPECT_EQ(FieldAt(bytes, 0).substr(0, 9), "Max Muste");
}

TEST(RecordLayoutTest, GarbageBehindTextsIsIgnoredAndClearedOnWrite) {
    // A record as other software may leave it: the bytes behind each text are not zero.
    std::vector<uint8_t> raw(222, 0xAA);
    auto put = [&](size_t offset, const std::string& text) {
        raw[offset] = static_cast<uint8_t>(text.size());
        std::memcpy(raw.data() + offset + 1, text.data(), text.size());
    };
    put(0, "12");
    put(5, "3");
    put(10, "Tetris");
    put(31, "-");
    put(36, "1/1");
    put(43, "");
    put(50, "720 ");
    put(55, "Beschreibung");
    put(101, "Beschreibung");
    put(147, "SPIELE");
    put(178, "Shareware");
    put(209, "no label");
    DiskRecord d;
    // Reading takes only len bytes of each field, so the 0xAA bytes behind the texts do not show
    // in the values.
    RecordFromBytes(d, raw.data());
    EXPECT_EQ(d.Box, "12");
    EXPECT_EQ(d.ProgramName, "Tetris");
    EXPECT_EQ(d.Format, "720 ");
    EXPECT_EQ(d.Category, "SPIELE");
    EXPECT_EQ(d.Label, "no label");
    EXPECT_TRUE(d.Box == ShortString<4>("12"));

    // A copy, and ZeroTails in place, keep the texts and zero what stood behind them.
    DiskRecord copy = d;
    d.ZeroTails();
    for (const DiskRecord* r : {&copy, &d}) {
        std::vector<uint8_t> cleaned = BytesOf(*r);
        for (size_t i = 0; i < raw.size(); ++i) {
            // This works because no length or text byte here equals 0xAA: any byte still 0xAA in
            // raw must be zero after the copy or ZeroTails, and every other byte must be kept.
            if (raw[i] != 0xAA) EXPECT_EQ(cleaned[i], raw[i]) << i;
            else EXPECT_EQ(cleaned[i], 0) << i;
        }
    }
}

}  // namespace
