// The web catalogue and the report, run as the commands: a report with an
// incomplete set and DAT files, the published site's pages and its second
// run over a grown catalogue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>

#include "catalog/catalog.h"
#include "catalog/dat.h"
#include "catalog_bytes.h"
#include "media/tree.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Cli;
using testkit::CliResult;
using testkit::TempDir;

// Builds one file entry. The default attribute 0x20 is the DOS archive bit; callers pass 0x10 for
// a directory. Every entry gets the same timestamp, so each diskette with details lands in a
// single year.
media::TreeEntry Entry(const std::string& path, uint32_t size, uint32_t crc, uint8_t attr = 0x20) {
    media::TreeEntry e;
    e.path = path;
    e.size = size;
    e.crc32 = crc;
    e.attr = attr;
    // The DOS date holds the year minus 1980 from bit 9, the month from bit 5 and the day in the
    // low bits: 14 gives 1994.
    e.dosDate = (14 << 9) | (3 << 5) | 7;   // 1994-03-07
    // The DOS time holds the hour from bit 11, the minute from bit 5 and seconds divided by two in
    // the low bits, so 5 means 10 seconds: the disk page is expected to show 12:30:10.
    e.dosTime = (12 << 11) | (30 << 5) | 5;
    return e;
}

// Copies the record fields into a staged diskette. With no tree, both the names and the details
// stay empty, like the diskette in box 8.
catalog::StagedDiskette Staged(const catalogbytes::Disk& d, std::optional<media::DisketteTree> tree) {
    catalog::StagedDiskette s;
    s.disk.Box = d.box;
    s.disk.NumberInBox = d.number;
    s.disk.ProgramName = d.name;
    s.disk.Version = d.version;
    s.disk.DiskOfSet = d.set;
    s.disk.Format = d.format;
    s.disk.Remark1 = d.remark1;
    s.disk.Category = d.category;
    s.disk.Status = d.status;
    s.disk.Label = d.label;
    // Only top-level entries become names: "GAMES" is kept, "GAMES\Q.EXE" is not.
    if (tree)
        for (const media::TreeEntry& e : tree->entries)
            if (e.path.find('\\') == std::string::npos) s.names.push_back(e.path);
    s.details = std::move(tree);
    return s;
}

// The source path comes from the first six digest characters, e.g. ShaA gives
// "/images/aaaaaa.img", which the Quest page must show. The image size equals the size of the DAT
// roms, so DAT matching by size succeeds.
media::DisketteTree Tree(const std::string& sha1, std::vector<media::TreeEntry> entries) {
    media::DisketteTree t;
    t.source = "/images/" + sha1.substr(0, 6) + ".img";
    t.imageSize = 737280;
    t.sha1 = sha1;
    t.entries = std::move(entries);
    return t;
}

// ShaA is used by two diskettes to produce a duplicate. ShaC is only in the DATs until the publish
// test commits it.
const std::string ShaA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string ShaB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string ShaC = "cccccccccccccccccccccccccccccccccccccccc";

// Box 7: disks 1 and 3 of a three-diskette set (2 is missing), a diskette
// read from the same image as disk 1; box 8: one without details.
void Collection(const fs::path& dir) {
    catalog::Catalog c(dir.string());
    // An ASSERT inside the lambda ends only the lambda, not the test. Commit returning false
    // counts as success.
    auto commit = [&](const catalogbytes::Disk& d, std::optional<media::DisketteTree> t) {
        ASSERT_FALSE(c.Commit(Staged(d, std::move(t))));
    };
    commit({"7", "1", "Quest", "1.0", "1/3", "720 ", "", "", "Spiele", "Freeware", "QUEST1"},
           Tree(ShaA, {Entry("README.TXT", 10, 0x1234), Entry("GAMES", 0, 0, 0x10), Entry("GAMES\\Q.EXE", 500, 0x55)}));
    // Box number 2 holds set position 3/3, so position 2 of the Quest set is absent from the
    // catalogue.
    commit({"7", "2", "Quest", "1.0", "3/3", "720 ", "", "", "Spiele", "Freeware", "QUEST3"},
           Tree(ShaB, {Entry("DATA.DAT", 700, 0x99)}));
    // Same image digest as 7/1, so the report lists 7/1 and 7/3 as duplicates.
    commit({"7", "3", "Kopie", "", "1/1", "720 ", "", "", "Spiele", "Shareware", "QUEST1"},
           Tree(ShaA, {Entry("README.TXT", 10, 0x1234)}));
    // No details, so no file dates: this is the diskette counted under year "-".
    commit({"8", "1", "Alt", "", "1/1", "360 ", "", "", "DEMO", "Freeware", "no label"}, std::nullopt);
}

TEST(Report, IncompleteSetsDuplicatesAndDats) {
    TempDir dir;
    Collection(dir.path);
    // The DAT names one rom per set disk. q2.img carries ShaC, which no catalogued diskette has,
    // so it must show up as missing. The escaped "&amp;" must come back as "&" in the item name.
    testkit::WriteFile(dir / "set.dat",
                       "<?xml version=\"1.0\"?>\n<datafile><header><name>set</name></header>\n"
                       "<game name=\"Quest (Disk 1 of 3)\"><description>d</description>"
                       "<rom name=\"q1.img\" size=\"737280\" crc=\"01020304\" sha1=\"" + ShaA + "\"/></game>\n"
                       "<game name=\"Quest (Disk 2 of 3)\"><description>d</description>"
                       "<rom name=\"q2.img\" size=\"737280\" crc=\"0A0B0C0D\" sha1=\"" + ShaC + "\"/></game>\n"
                       "<game name=\"Quest &amp; Co (Disk 3 of 3)\"><description>d</description>"
                       "<rom name=\"q3.img\" size=\"737280\" crc=\"11111111\" sha1=\"" + ShaB + "\"/></game>\n"
                       "</datafile>\n");

    // --fixdat writes the DAT entries that no diskette matched into missing.dat.
    CliResult r = Cli(dir.path, "report --format json --dat set.dat --fixdat missing.dat");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = nlohmann::json::parse(r.out);
    // Returns a JSON null when no row matches. Indexing that null yields null, so a missing row
    // fails the check rather than crashing.
    auto find = [&](const std::string& section, const std::string& item) -> nlohmann::json {
        for (const auto& row : rows)
            if (row["section"] == section && row["item"] == item) return row;
        return nullptr;
    };
    ASSERT_FALSE(find("incomplete", "Quest 1.0").is_null()) << r.out;
    EXPECT_NE(find("incomplete", "Quest 1.0")["detail"].get<std::string>().find("Disk 2 of 3 missing"),
              std::string::npos);
    EXPECT_EQ(find("box", "7")["count"], 3);
    // The format field "720 " is reported trimmed. Box 8's 360 diskette makes the fourth disk,
    // outside this count.
    EXPECT_EQ(find("format", "720")["count"], 3);
    EXPECT_EQ(find("year", "1994")["count"], 3);   // the one without details has no year
    EXPECT_EQ(find("year", "-")["count"], 1);
    // Duplicates are keyed by digest, and the detail lists box/number in catalogue order.
    EXPECT_EQ(find("duplicate", ShaA)["detail"], "7/1, 7/3");
    EXPECT_EQ(find("dat-present", "Quest (Disk 1 of 3) / q1.img")["detail"], "set.dat: 7/1, 7/3");
    EXPECT_EQ(find("dat-present", "Quest & Co (Disk 3 of 3) / q3.img")["detail"], "set.dat: 7/2");
    // A missing DAT entry has no matching diskettes, hence count 0.
    EXPECT_EQ(find("dat-missing", "Quest (Disk 2 of 3) / q2.img")["count"], 0);

    // The fix DAT holds exactly the missing entry, and reads back as a DAT.
    std::string fix = testkit::ReadFile(dir / "missing.dat");
    EXPECT_NE(fix.find("q2.img"), std::string::npos);
    EXPECT_EQ(fix.find("q1.img"), std::string::npos);
    EXPECT_EQ(fix.find("q3.img"), std::string::npos);
    catalog::DatIndex back;
    ASSERT_FALSE(back.LoadFromMemory(fix.data(), fix.size(), "missing.dat"));
    // Matching by digest and size alone, without a CRC, must find the game in the written fix DAT.
    auto match = back.Match(ShaC, std::nullopt, 737280);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->game, "Quest (Disk 2 of 3)");

    // Not overwritten without --force; --fixdat alone is a usage error.
    EXPECT_EQ(Cli(dir.path, "report --dat set.dat --fixdat missing.dat").exitCode, 4);
    EXPECT_EQ(Cli(dir.path, "report --fixdat x.dat").exitCode, 2);
    EXPECT_EQ(Cli(dir.path, "report --dat nothere.dat").exitCode, 3);
    CliResult text = Cli(dir.path, "report");
    EXPECT_NE(text.out.find("Disk 2 of 3 missing"), std::string::npos) << text.out;
}

// The output lines "N written, M unchanged, K removed".
struct Counts {
    // -1 marks that no summary line was found, so a check such as written == 0 cannot pass by
    // accident.
    int written = -1, unchanged = -1, removed = -1;
};
Counts Published(const std::string& out) {
    std::smatch m;
    Counts c;
    // Takes the first such summary in the output.
    if (std::regex_search(out, m, std::regex(R"((\d+) written, (\d+) unchanged, (\d+) removed)"))) {
        c.written = std::stoi(m[1]);
        c.unchanged = std::stoi(m[2]);
        c.removed = std::stoi(m[3]);
    }
    return c;
}

TEST(Publish, PagesEscapeTextsAndASecondRunWritesOnlyWhatChanged) {
    TempDir dir;
    Collection(dir.path);
    {
        catalog::Catalog c(dir.path.string());
        // Name, remark and file name carry markup and quotes. Every page and label must show them
        // escaped.
        ASSERT_FALSE(c.Commit(Staged({"9", "1", "<script>x", "", "1/1", "720 ", "a&b \"q\"", "", "DEMO", "Freeware",
                                      "no label"},
                                     Tree(ShaC, {Entry("<B>.TXT", 3, 0x1)}))));
    }
    // Only disk 1 of the Quest set is in this DAT, so the disk 2 page must report no match.
    testkit::WriteFile(dir / "one.dat", "<?xml version=\"1.0\"?>\n<datafile><game name=\"Quest (Disk 1 of 3)\">"
                                        "<rom name=\"q1.img\" size=\"737280\" sha1=\"" + ShaA + "\"/></game></datafile>\n");
    const std::string publish = "publish site --lang en --title \"Club & Co\" --dat one.dat";
    CliResult first = Cli(dir.path, publish);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Counts c1 = Published(first.out);
    EXPECT_GT(c1.written, 10);
    EXPECT_EQ(c1.unchanged, 0);

    std::string index = testkit::ReadFile(dir / "site" / "index.html");
    EXPECT_NE(index.find("Club &amp; Co"), std::string::npos);
    // Pages are numbered in commit order. This fifth committed diskette is 5.html, Quest 1/3 is
    // 1.html and the detail-less one is 4.html.
    std::string hostile = testkit::ReadFile(dir / "site" / "disk" / "5.html");
    EXPECT_EQ(hostile.find("<script>x"), std::string::npos);
    EXPECT_NE(hostile.find("&lt;script&gt;x"), std::string::npos);
    EXPECT_NE(hostile.find("&lt;B&gt;.TXT"), std::string::npos);
    EXPECT_EQ(testkit::ReadFile(dir / "site" / "label" / "5.svg").find("<script>"), std::string::npos);
    // Nothing that would load from another host.
    for (const auto& e : fs::recursive_directory_iterator(dir / "site")) {
        if (e.is_regular_file()) {
            EXPECT_FALSE(std::regex_search(testkit::ReadFile(e.path()), std::regex(R"((src|href)="(https?:)?//)")))
                << e.path();
        }
    }

    // A diskette page shows the record's fields, the details and the tree.
    std::string quest = testkit::ReadFile(dir / "site" / "disk" / "1.html");
    // The CRC is shown as eight hex digits, and the timestamp follows from Entry's packed date and
    // time.
    for (const char* expected : {"Quest", "QUEST1", "Freeware", ShaA.c_str(), "/images/aaaaaa.img", "GAMES\\Q.EXE",
                                 "00001234", "1994-03-07 12:30:10", "label/1.svg"})
        EXPECT_NE(quest.find(expected), std::string::npos) << expected;
    // A DAT match is shown as game, then rom and DAT file in parentheses.
    EXPECT_NE(quest.find("Quest (Disk 1 of 3) (q1.img, one.dat)"), std::string::npos);
    EXPECT_NE(testkit::ReadFile(dir / "site" / "disk" / "2.html").find("DAT match</th><td>none"), std::string::npos);
    std::string old = testkit::ReadFile(dir / "site" / "disk" / "4.html");
    EXPECT_NE(old.find("only the names"), std::string::npos);

    // A run with the same options over an unchanged catalogue must write nothing. Every file from
    // the first run must then be counted as unchanged.
    Counts c2 = Published(Cli(dir.path, publish).out);
    EXPECT_EQ(c2.written, 0);
    EXPECT_EQ(c2.unchanged, c1.written);

    // A new diskette in box 8: its page and label, box 8's page, the start
    // page (counts), and the search files it falls into change; no other diskette's page.
    auto before = fs::last_write_time(dir / "site" / "disk" / "1.html");
    {
        catalog::Catalog c(dir.path.string());
        // The sixth committed diskette, so its page is disk/6.html.
        ASSERT_FALSE(c.Commit(Staged({"8", "2", "Neu", "", "1/1", "720 ", "", "", "DEMO", "Freeware", "NEU"},
                                     Tree("dddddddddddddddddddddddddddddddddddddddd", {Entry("NEU.TXT", 4, 0x2)}))));
    }
    Counts c3 = Published(Cli(dir.path, publish).out);
    // Its page and label, box 8's page, the start page and a few search chunks. A rewrite of every
    // page would exceed the upper bound.
    EXPECT_GE(c3.written, 5);
    EXPECT_LE(c3.written, 10);
    EXPECT_TRUE(fs::exists(dir / "site" / "disk" / "6.html"));
    // An unchanged page is not rewritten, so its modification time stays the same.
    EXPECT_EQ(fs::last_write_time(dir / "site" / "disk" / "1.html"), before);
    EXPECT_NE(testkit::ReadFile(dir / "site" / "box" / "8.html").find("disk/6.html"), std::string::npos);

    // Deleting the last diskette removes its pages.
    ASSERT_EQ(Cli(dir.path, "delete 8/2").exitCode, 0);
    Counts c4 = Published(Cli(dir.path, publish).out);
    // Deleting 8/2 removes disk/6.html and its label. The changed pages that are written again are
    // not counted here.
    EXPECT_EQ(c4.removed, 2);   // its page and its label
    EXPECT_FALSE(fs::exists(dir / "site" / "disk" / "6.html"));
}

TEST(Publish, SearchIndexIsSortedAsTheScriptSearchesIt) {
    // Enough files for several chunks: the first keys of the chunks ascend,
    // and every file is in each of the three lists once.
    TempDir dir;
    {
        catalog::Catalog c(dir.path.string());
        std::vector<media::TreeEntry> entries;
        // 7919 shares no factor with 4500, so (i*7919)%4500 visits each number 0 to 4499 once, out
        // of order. For example, i=1 gives "F03419.TXT" and i=0 gives "F00000.exe".
        for (int i = 0; i < 4500; ++i) {
            // "F%05d.%s" with a three-letter extension needs ten characters plus the terminator.
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.%s", (i * 7919) % 4500, i % 2 ? "TXT" : "exe");
            entries.push_back(Entry(name, static_cast<uint32_t>(i), static_cast<uint32_t>(i)));
        }
        ASSERT_FALSE(c.Commit(Staged({"1", "1", "Viele", "", "1/1", "1.44", "", "", "DEMO", "Freeware", "V"},
                                     Tree(ShaA, entries))));
    }
    ASSERT_EQ(Cli(dir.path, "publish site").exitCode, 0);
    std::string manifest = testkit::ReadFile(dir / "site" / "search" / "manifest.js");
    // The manifest is a script call. The JSON lies between the first '(' and the last ')'.
    manifest = manifest.substr(manifest.find('(') + 1);
    manifest = manifest.substr(0, manifest.rfind(')'));
    auto m = nlohmann::json::parse(manifest);
    EXPECT_EQ(m["files"], 4500);
    for (const char* kind : {"n", "e", "p"}) {
        // Each manifest entry is a pair: the chunk's first key, then its size in bytes.
        ASSERT_GE(m[kind].size(), 3u) << kind;
        size_t rows = 0;
        std::string last;
        for (size_t i = 0; i < m[kind].size(); ++i) {
            std::string first = m[kind][i][0];
            // Keys must strictly ascend across chunks. The empty initial value is below any key.
            EXPECT_LT(last, first) << kind << " chunk " << i;
            last = first;
            std::string chunk = testkit::ReadFile(dir / "site" / "search" / (std::string(kind) + "-" + std::to_string(i) + ".js"));
            // The recorded byte size must equal the chunk file's length.
            EXPECT_EQ(chunk.size(), m[kind][i][1].get<size_t>());
            // The row array starts at the first '[' after the call's first argument.
            chunk = chunk.substr(chunk.find('[', chunk.find(',')));
            chunk = chunk.substr(0, chunk.rfind(')'));
            rows += nlohmann::json::parse(chunk).size();
        }
        EXPECT_EQ(rows, 4500u) << kind;
    }
    // The extension list has every TXT before every EXE (lower-case exe is upper-cased).
    std::string e0 = m["e"][0][0];
    // A key holds the extension first, followed by a tab.
    EXPECT_EQ(e0.substr(0, 4), "EXE\t");
}

}  // namespace
