// The catalogue scans of the search: the matching rules, block reading, and
// the hits of the fast scans against the plain rescan-per-match algorithm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../bench/plain_search.h"
#include "app/state.h"
#include "catalog/scan.h"
#include "testkit.h"

namespace {

DiskRecord Disk(const char* box, const char* number, const char* program = "noName",
                const char* remark1 = "Beschreibung", const char* remark2 = "Beschreibung") {
    DiskRecord d{};
    d.Box = box;
    d.NumberInBox = number;
    d.ProgramName = program;
    d.Version = "-";
    d.DiskOfSet = "1/1";
    d.Format = "1.44";
    d.Remark1 = remark1;
    d.Remark2 = remark2;
    d.Category = "DEMO";
    d.Status = "Standardsoftware";
    d.Label = "no label";
    return d;
}

ContentRecord Content(const char* box, const char* number, const char* name) {
    ContentRecord c{};
    c.Box = box;
    c.NumberInBox = number;
    c.FileName = name;
    return c;
}

template <typename R>
void WriteRecords(const testkit::fs::path& p, const std::vector<R>& records) {
    std::string bytes;
    for (const R& r : records) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    testkit::WriteFile(p, bytes);
}

// Runs each test inside a fresh catalogue directory.
class CatalogueScan : public ::testing::Test {
protected:
    testkit::TempDir dir;
    std::string before;
    void SetUp() override {
        char* cwd = getcwd(nullptr, 0);
        before = cwd;
        std::free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        CatalogFileName = DiskFileName;
    }
    void TearDown() override { ASSERT_EQ(chdir(before.c_str()), 0); }
    void Write(const std::vector<DiskRecord>& disks, const std::vector<ContentRecord>& contents) {
        WriteRecords(dir / "ARCHDSK.DAT", disks);
        WriteRecords(dir / "inh.dat", contents);
    }
};

using HitList = std::vector<std::pair<uint32_t, std::string>>;

HitList FastHits(bool name, const std::string& text) {
    HitList out;
    ContentScan scan;
    ContentHit hit;
    if (name) {
        StartFileNameScan(scan, text);
        while (NextFileNameHit(scan, hit)) out.emplace_back(hit.diskRecord, hit.fileName.Str());
    } else {
        StartExtensionScan(scan, text);
        while (NextExtensionHit(scan, hit)) out.emplace_back(hit.diskRecord, hit.fileName.Str());
    }
    EndContentScan(scan);
    return out;
}

HitList PlainHits(bool name, const std::string& text) {
    bool finished = false;
    std::vector<plain::Hit> hits = name ? plain::FileNameHits(text, SIZE_MAX, 1e12, finished)
                                        : plain::ExtensionHits(text, SIZE_MAX, 1e12, finished);
    EXPECT_TRUE(finished);
    HitList out;
    for (const plain::Hit& h : hits) out.emplace_back(h.diskRecord, h.fileName);
    return out;
}

TEST(SearchRules, ExtensionIsTheLastThreeCharacters) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {{"README.TXT", "TXT"}, {"ABCTXT", "TXT"}, {"TXT", "TXT"}, {"FILE.PA", ".PA"},
                 {"FILE.C", "E.C"},     {".", "."},         {"..", ".."},   {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.name), c.extension) << c.name;
}

TEST(SearchRules, OccurrencesAreCountedPerPosition) {
    struct Case {
        const char* field;
        const char* text;
        int count;
    } cases[] = {
        {"README.EXE", "E", 4}, {"AAAA", "AA", 3},  // overlapping occurrences count
        {"ABC", "", 3},         {"", "", 0},          // an empty text occurs at every position
        {"AB", "ABC", 0},       {"readme", "README", 0},  // the field as given: no case folding here
        {"X.TXT", "TXT", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CountOccurrences(c.field, c.text), c.count) << c.field << "/" << c.text;
    EXPECT_EQ(UpcaseLetters("readme.txt \x84"), "README.TXT \x84");   // ä stays
}

// Duplicate pairs, orphaned content records, look-alike boxes, lower-case
// names and the "." and ".." entries of subdirectories.
TEST_F(CatalogueScan, FastScansGiveThePlainHitsInThePlainOrder) {
    Write({Disk("1", "1"), Disk("1", "2"), Disk("07", "1"), Disk("1", "1", "AGAIN"), Disk("7", "1")},
          {Content("1", "1", "README.TXT"), Content("1", "1", "ABCTXT"), Content("1", "1", "FILE.C"),
           Content("1", "2", "FILE.PA"), Content("1", "2", "DOS"), Content("1", "2", "."),
           Content("1", "2", ".."), Content("1", "2", "README.EXE"), Content("9", "9", "LOST.TXT"),
           Content("07", "1", "TXT"), Content("7", "1", "readme.txt"), Content("1", "1", "ESC"),
           Content("7", "1", "ESCAPE.BAT")});
    // Worked out by hand from the fixture; the plain algorithm must agree.
    struct Check {
        bool name;
        const char* text;
        HitList hits;
    } checks[] = {
        {false, "TXT", {{0, "README.TXT"}, {0, "ABCTXT"}, {2, "TXT"}}},
        {false, "C", {}},
        {false, ".PA", {{1, "FILE.PA"}}},
        {false, ".", {{1, "."}}},
        {false, "..", {{1, ".."}}},
        {false, "ESC", {{0, "ESC"}}},
        // readme.txt is not taken up: the name as stored must hold the text.
        {true, "README", {{0, "README.TXT"}, {3, "README.TXT"}, {1, "README.EXE"}}},
        {true, "XE", {{1, "README.EXE"}}},
        {true, "EXE", {{1, "README.EXE"}}},
        {true, "E",
         {{0, "README.TXT"}, {0, "README.TXT"}, {3, "README.TXT"}, {3, "README.TXT"},
          {0, "FILE.C"}, {3, "FILE.C"}, {1, "FILE.PA"},
          {1, "README.EXE"}, {1, "README.EXE"}, {1, "README.EXE"}, {1, "README.EXE"},
          {0, "ESC"}, {3, "ESC"}, {4, "ESCAPE.BAT"}, {4, "ESCAPE.BAT"}}},
        {true, ".", {{0, "README.TXT"}, {3, "README.TXT"}, {0, "FILE.C"}, {3, "FILE.C"},
                     {1, "FILE.PA"}, {1, "README.EXE"}, {4, "readme.txt"}, {4, "ESCAPE.BAT"}}},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(std::string(c.name ? "name " : "extension ") + c.text);
        EXPECT_EQ(FastHits(c.name, c.text), c.hits);
        EXPECT_EQ(PlainHits(c.name, c.text), c.hits);
    }
    // The empty name occurs at every position of every name, the lower-case one included.
    EXPECT_EQ(FastHits(true, ""), PlainHits(true, ""));
    EXPECT_EQ(FastHits(true, "").size(), 2u * (10 + 6 + 6 + 3) + 7 + 3 + 10 + 10 + 3 + 10);
}

// A catalogue of some thousand records, read through in blocks of 1000 records
// (the last block a partial one), and the hits of the scans against the plain ones.
TEST_F(CatalogueScan, CataloguesReadInBlocksGiveThePlainHits) {
    std::vector<DiskRecord> disks;
    std::vector<ContentRecord> contents;
    const char* names[] = {"README.TXT", "GAME.EXE", "SETUP.EXE", "DOC.TXT", "A.C", ".", "..", "X"};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int d = 0; d < 60; ++d) {
        std::string box = std::to_string(d / 30 + 1), number = std::to_string(d % 30 + 1);
        disks.push_back(Disk(box.c_str(), number.c_str()));
        if (d % 17 == 5) disks.push_back(Disk(box.c_str(), number.c_str(), "TWICE"));
    }
    const uint32_t count = 5234;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t d = next() % 62;   // a few pairs have no diskette
        std::string box = std::to_string(d / 30 + 1), number = std::to_string(d % 30 + 1);
        contents.push_back(Content(box.c_str(), number.c_str(), names[next() % 8]));
    }
    Write(disks, contents);

    RecordStream stream;
    OpenStream(stream, ContentFileName, ContentRecordSize, false);
    ASSERT_EQ(stream.count, count);
    stream.blockRecords = 1000;
    uint32_t seen = 0;
    while (const uint8_t* bytes = StreamNext(stream)) {
        ASSERT_EQ(std::memcmp(bytes, &contents[seen], ContentRecordSize), 0) << "record " << seen;
        ++seen;
    }
    CloseStream(stream);
    EXPECT_EQ(seen, count);

    struct Case {
        bool name;
        const char* text;
    } cases[] = {{false, "EXE"}, {false, "TXT"}, {false, "."}, {false, "X"},
                 {true, "E"},    {true, "ME"},   {true, "."},  {true, "X"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? "name " : "extension ") + c.text);
        HitList fast = FastHits(c.name, c.text);
        EXPECT_FALSE(fast.empty());
        EXPECT_EQ(fast, PlainHits(c.name, c.text));
    }
}

// The scans test the record bytes in place: the bytes behind a text must
// never match, and a damaged length byte reads as the field's capacity.
TEST_F(CatalogueScan, OnlyTheTextsCountNotTheBytesBehindThem) {
    auto tail = [](auto& field, const char* bytes) {
        std::memcpy(field.text + field.Length(), bytes, std::strlen(bytes));
    };
    DiskRecord disk = Disk("5", "1", "CALC", "", "");
    tail(disk.Box, "9");
    tail(disk.NumberInBox, "X");
    tail(disk.ProgramName, "ZQZQ");
    tail(disk.Remark1, "ZQZQ");
    std::memcpy(disk.Remark2.text + 41, "zqzq", 4);
    disk.Remark2.len = 200;                              // reads as all 45 characters
    ContentRecord shortName = Content("5", "1", "AB");
    tail(shortName.FileName, "ZQZQ.QZQ");
    ContentRecord longName = Content("5", "1", "");
    std::memcpy(longName.FileName.text, "ABCDEFGHZQZQ", 12);
    longName.FileName.len = 13;                          // reads as all 12 characters
    ContentRecord otherTail = Content("5", "1", "ZQZQ");
    tail(otherTail.Box, "\x01\x02\x03");
    // Written byte for byte: a copy of a record would take its texts only.
    auto bytes = [](const auto& record) {
        return std::string(reinterpret_cast<const char*>(&record), sizeof record);
    };
    testkit::WriteFile(dir / "ARCHDSK.DAT", bytes(disk));
    testkit::WriteFile(dir / "inh.dat", bytes(shortName) + bytes(longName) + bytes(otherTail));

    HitList hits = {{0, "ABCDEFGHZQZQ"}, {0, "ZQZQ"}};
    EXPECT_EQ(FastHits(true, "ZQZQ"), hits);
    EXPECT_EQ(PlainHits(true, "ZQZQ"), hits);
    EXPECT_EQ(FastHits(false, "QZQ"), hits);
    EXPECT_EQ(PlainHits(false, "QZQ"), hits);

    DiskScan scan;
    StartProgramNameScan(scan, "ZQZQ");
    DiskRecord record;
    uint32_t r;
    int shown = 0;
    while (NextProgramNameHit(scan, record, r)) ++shown;
    EndDiskScan(scan);
    EXPECT_EQ(shown, 1);   // the end of the damaged Remark2 only

    StartBoxScan(scan, "5", "1");
    EXPECT_TRUE(NextBoxHit(scan, record, r));
    EXPECT_EQ(record.ProgramName, "CALC");
    EndDiskScan(scan);

    RecordStream contents;
    StartListing(contents);
    std::vector<std::string> listed;
    ShortString<12> name;
    while (NextListedName(contents, "5", "1", name)) listed.push_back(name.Str());
    CloseStream(contents);
    EXPECT_EQ(listed, (std::vector<std::string>{"AB", "ABCDEFGHZQZQ", "ZQZQ"}));
}

// The name and extension scans look for a text's first two bytes over a
// whole block and test only the records those bytes stand in. Names and fields that put the
// text at every offset of a record (so at every place of the block search's
// steps, and in the last bytes of the file), lower case and umlauts, a pair
// that runs from one record into the next, and texts of 1, 2 and 12
// characters: the hits equal those of the plain record-by-record rules.
TEST_F(CatalogueScan, PrefilteredScansFindWhatThePlainRulesFind) {
    const char* names[] = {"ZIP",      "AZ",           "README.TXT", "readme.txt", "\x8e" "RGER.DOC",
                           "\x84rger", "ABCDEFGHIJKL", "Q",          "X.Z",        "BZQ"};
    const char* programs[] = {"Zeichnen", "zeichnen", "\x8eRGER", "\x84rger", "ABCDEFGHIJKL", "xq", "Q"};
    std::vector<DiskRecord> disks;
    std::vector<ContentRecord> contents;
    for (int d = 0; d < 97; ++d) {
        std::string number = std::to_string(d + 1);
        disks.push_back(Disk("1", number.c_str(), programs[d % 7], programs[(d + 3) % 7], d % 5 ? "" : "zq"));
    }
    for (int i = 0; i < 331; ++i) {
        std::string number = std::to_string(i % 97 + 1);
        contents.push_back(Content("1", number.c_str(), names[(i * 7) % 10]));
    }
    contents.push_back(Content("Q", "1", "X.Z"));   // "ZQ" from a name's end into the next record's box
    contents.push_back(Content("1", "1", "ABCDEFGHIJKQ"));   // the text in the file's very last byte
    Write(disks, contents);

    size_t programHits = 0;
    for (const char* text : {"Z", "Q", "ZQ", "ZI", "\x8e", "\x8eR", "\x84R", "RE", "re", ".T", "ABCDEFGHIJKL",
                             "ABCDEFGHIJKM", "ABCDEFGHIJKLM", "AR", "QQ", "ZIP", "IP", ".Z", "DOC", "JKQ"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FastHits(true, text), PlainHits(true, text));
        EXPECT_EQ(FastHits(false, text), PlainHits(false, text));
        std::vector<uint32_t> expected;
        for (uint32_t r = 0; r < disks.size(); ++r) {
            const DiskRecord& d = disks[r];
            int times = CountOccurrences(UpcaseLetters(d.Remark1.View()), text) +
                        CountOccurrences(UpcaseLetters(d.ProgramName.View()), text) +
                        CountOccurrences(UpcaseLetters(d.Remark2.View()), text);
            expected.insert(expected.end(), size_t(times), r);
        }
        DiskScan scan;
        StartProgramNameScan(scan, text);
        std::vector<uint32_t> got;
        DiskRecord record;
        uint32_t r;
        while (NextProgramNameHit(scan, record, r)) got.push_back(r);
        EndDiskScan(scan);
        EXPECT_EQ(got, expected);
        programHits += got.size();
    }
    // Texts that must find something, or the comparison says little; the
    // "ZQ" that runs into the next record is not one of them.
    for (const char* text : {"Z", "Q", "ZI", "\x8eR", "ABCDEFGHIJKL"}) EXPECT_FALSE(FastHits(true, text).empty()) << text;
    for (const char* text : {"Q", "X.Z", "ZIP", "AZ", "DOC", "JKQ"}) EXPECT_FALSE(FastHits(false, text).empty()) << text;
    for (const auto& [record, name] : FastHits(true, "ZQ")) EXPECT_EQ(name, "BZQ");
    EXPECT_GT(programHits, 97u);
    EXPECT_EQ(FastHits(true, "Q").back(), (std::pair<uint32_t, std::string>{0, "ABCDEFGHIJKQ"}));
}

TEST_F(CatalogueScan, EmptyCatalogueFindsNothingAndCreatesInhDat) {
    Write({}, {});
    std::remove("inh.dat");
    EXPECT_TRUE(FastHits(false, "TXT").empty());
    EXPECT_TRUE(testkit::fs::exists(dir / "inh.dat"));
    EXPECT_TRUE(FastHits(true, "").empty());
}

std::vector<uint32_t> Repeated(std::initializer_list<std::pair<uint32_t, int>> runs) {
    std::vector<uint32_t> out;
    for (auto [record, times] : runs) out.insert(out.end(), size_t(times), record);
    return out;
}

TEST_F(CatalogueScan, ProgramNamesAndRemarksShowOncePerOccurrence) {
    Write({Disk("1", "1", "EDITEDIT", "ein editor", "Beschreibung"), Disk("1", "2", "CALC", "", ""),
           Disk("1", "3", "WORD", "edit", "EDIT")},
          {});
    struct Case {
        const char* text;
        std::vector<uint32_t> records;
    } cases[] = {
        {"EDIT", {0, 0, 0, 2, 2}},   // remark 1 once, program name twice; both remarks of 1/3
        {"CALC", {1}},
        {"NOTHING", {}},
        // The empty text: once per character of every field.
        {"", Repeated({{0, 10 + 8 + 12}, {1, 4}, {2, 4 + 4 + 4}})},
    };
    for (const Case& c : cases) {
        DiskScan scan;
        StartProgramNameScan(scan, c.text);
        std::vector<uint32_t> got;
        DiskRecord record;
        uint32_t r;
        while (NextProgramNameHit(scan, record, r)) {
            got.push_back(r);
            EXPECT_EQ(record.Box, "1");
        }
        EndDiskScan(scan);
        EXPECT_EQ(got, c.records) << c.text;
    }
}

TEST_F(CatalogueScan, BoxScanComparesTheTextsExactly) {
    Write({Disk("7", "1"), Disk("07", "1"), Disk("7", "1", "AGAIN"), Disk("7", "10")}, {});
    struct Case {
        const char* box;
        const char* number;
        std::vector<uint32_t> records;
    } cases[] = {{"7", "1", {0, 2}}, {"07", "1", {1}}, {"7", "10", {3}}, {"70000", "1", {}}, {"7", "2", {}}};
    for (const Case& c : cases) {
        DiskScan scan;
        StartBoxScan(scan, c.box, c.number);
        std::vector<uint32_t> got;
        DiskRecord record;
        uint32_t r;
        while (NextBoxHit(scan, record, r)) got.push_back(r);
        EndDiskScan(scan);
        EXPECT_EQ(got, c.records) << c.box << "/" << c.number;
    }
}

TEST_F(CatalogueScan, ListingSkipsDotEntriesAndOtherDiskettes) {
    Write({}, {Content("3", "1", "A.TXT"), Content("3", "2", "B.TXT"), Content("3", "1", "SUB"),
               Content("3", "1", "."), Content("3", "1", ".."), Content("3", "1", "C.TXT"),
               Content("03", "1", "D.TXT")});
    RecordStream contents;
    StartListing(contents);
    std::vector<std::string> names;
    ShortString<12> name;
    while (NextListedName(contents, "3", "1", name)) names.push_back(name.Str());
    CloseStream(contents);
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "SUB", "C.TXT"}));
}

}  // namespace
