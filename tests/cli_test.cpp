// The subcommands, run as processes: the window search's rules and hit order
// from the shell, listings, the export formats, duplicates, delete and move,
// on hand-made record files, on a catalogue with details, and on one read in
// through the window's intake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "cli/output.h"
#include "catalog_bytes.h"
#include "media/tree.h"
#include "diskimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalogbytes::Disk;
using testkit::Cli;
using testkit::CliResult;
using testkit::Lines;
using testkit::Quote;
using testkit::TempDir;

// ---- hand-made record files ----------------------------------------------------------

// Two diskettes share 1/1; one content record has no diskette; names that the
// extension and name rules tell apart; an umlaut (code page 437 94h) and
// texts that CSV must quote.
const Disk D0 = {"1", "1", "TETRIS", "1.0", "1/1", "1.44", "Spiel, \"klein\"", "Beschreibung", "Spiele",
                 "Freeware", "GAMES"};
const Disk D1 = {"1", "2", "Kl\x94tz", "-", "1/1", "720 ", "Beschreibung", "tetris-artig", "DEMO",
                 "Standardsoftware", "no label"};
const Disk D2 = {"1", "1", "TETRIS2", "2.0", "1/1", "1.44", "Beschreibung", "Beschreibung", "Spiele",
                 "Freeware", "GAMES2"};
const Disk D3 = {"2", "1", "UTIL", "1.0", "1/1", "360 ", " Leerzeichen ", "Beschreibung", "DEMO",
                 "Shareware", "no label"};
const Disk Orphan = {"9", "9", "", "", "", "", "", "", "", "", ""};

void HandMade(const fs::path& dir) {
    testkit::WriteFile(dir / "ARCHDSK.DAT", catalogbytes::DiskBytes(D0) + catalogbytes::DiskBytes(D1) +
                                                catalogbytes::DiskBytes(D2) + catalogbytes::DiskBytes(D3));
    testkit::WriteFile(dir / "inh.dat",
                       catalogbytes::ContentFile(D0, {"README.TXT", "ABCTXT", "FILE.C", "FILE.PA", "GAMES", "TXT"}) +
                           catalogbytes::ContentFile(D0, {".", "..", "GAMES.TXT"}) +
                           catalogbytes::ContentFile(D1, {"NOTES.TXT"}) +
                           catalogbytes::ContentFile(Orphan, {"ORPHAN.TXT"}) +
                           catalogbytes::ContentFile(D3, {"TETRIS.EXE"}));
}

TEST(Cli, FindFollowsTheWindowSearchRulesAndOrder) {
    TempDir dir;
    HandMade(dir.path);
    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> rows;   // csv lines after the header
    } cases[] = {
        // The extension: the last three characters, the pair's first diskette only,
        // in inh.dat order; a record without a diskette is never shown.
        {"--ext txt", 0,
         {"1,1,GAMES,TETRIS,README.TXT,,,,,", "1,1,GAMES,TETRIS,ABCTXT,,,,,", "1,1,GAMES,TETRIS,TXT,,,,,",
          "1,1,GAMES,TETRIS,GAMES.TXT,,,,,", "1,2,no label,Klötz,NOTES.TXT,,,,,"}},
        {"--ext C", 1, {}},   // FILE.C ends in E.C
        {"--ext .pa", 0, {"1,1,GAMES,TETRIS,FILE.PA,,,,,"}},
        // The name: file names first, every diskette of the pair; then program
        // names and remarks, a diskette once per place the text stands.
        {"--name games", 0,
         {"1,1,GAMES,TETRIS,GAMES,,,,,", "1,1,GAMES2,TETRIS2,GAMES,,,,,", "1,1,GAMES,TETRIS,GAMES.TXT,,,,,",
          "1,1,GAMES2,TETRIS2,GAMES.TXT,,,,,"}},
        {"--name tetris", 0,
         {"2,1,no label,UTIL,TETRIS.EXE,,,,,", "1,1,GAMES,TETRIS,,,,,,", "1,2,no label,Klötz,,,,,,",
          "1,1,GAMES2,TETRIS2,,,,,,"}},
        {"--name .", 0,   // "." and ".." are never shown
         {"1,1,GAMES,TETRIS,README.TXT,,,,,", "1,1,GAMES2,TETRIS2,README.TXT,,,,,", "1,1,GAMES,TETRIS,FILE.C,,,,,",
          "1,1,GAMES2,TETRIS2,FILE.C,,,,,", "1,1,GAMES,TETRIS,FILE.PA,,,,,", "1,1,GAMES2,TETRIS2,FILE.PA,,,,,",
          "1,1,GAMES,TETRIS,GAMES.TXT,,,,,", "1,1,GAMES2,TETRIS2,GAMES.TXT,,,,,", "1,2,no label,Klötz,NOTES.TXT,,,,,",
          "2,1,no label,UTIL,TETRIS.EXE,,,,,"}},
        {"--name ö", 0, {"1,2,no label,Klötz,,,,,,"}},
        {"--box 1/1", 0, {"1,1,GAMES,TETRIS,,,,,,", "1,1,GAMES2,TETRIS2,,,,,,"}},
        {"--box 1/01", 1, {}},
        {"--name ZQZQ", 1, {}},
    };
    for (const Case& c : cases) {
        CliResult r = Cli(dir.path, "find --format csv " + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
        std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty()) << c.args;
        EXPECT_EQ(lines[0], "box,number,label,program,path,size,modified,damaged,long_path,type");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.rows) << c.args;
    }
    // The window search makes no files: a catalogue without inh.dat stays without.
    fs::remove(dir / "inh.dat");
    EXPECT_EQ(Cli(dir.path, "find --ext TXT").exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "inh.dat"));
}

TEST(Cli, UsageAndCatalogueErrors) {
    TempDir dir;
    HandMade(dir.path);
    struct Case {
        std::string args;
        int exitCode;
        std::string err;   // part of the message on stderr
    } cases[] = {
        {"find", 2, "Exactly 1 option"},
        {"find --ext A --name B", 2, "Exactly 1 option"},
        {"find --ext ABCD", 2, "at most 3"},
        {"find --box 12", 2, "BOX/NUMBER"},
        {"find --ext A --format xml", 2, "--format"},
        {"list --data nowhere", 3, "no such directory"},
        {"list --data " + Quote((dir / "cli-out.txt").string()), 3, "no such directory"},
        {"export --format csv", 2, "--output"},
        {"delete 7/7", 1, "no diskette 7/7"},
        {"move 1/2 12345/1", 2, "NEWBOX/NEWNUMBER"},
    };
    for (const Case& c : cases) {
        CliResult r = Cli(dir.path, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
    // A damaged details store: told once, and the record files answer.
    testkit::WriteFile(dir / "floppothek.db", "kein SQLite, nur Text");
    for (const char* args : {"list 1/2", "find --ext TXT", "export --format json --output x.json"}) {
        CliResult damaged = Cli(dir.path, args);
        EXPECT_EQ(damaged.exitCode, 0) << args;
        EXPECT_EQ(Lines(damaged.err).size(), 1u) << args << ": " << damaged.err;
        EXPECT_NE(damaged.err.find("damaged"), std::string::npos) << args;
    }
    EXPECT_NE(Cli(dir.path, "list 1/2").out.find("NOTES.TXT"), std::string::npos);
    EXPECT_EQ(testkit::ReadFile(dir / "floppothek.db"), "kein SQLite, nur Text");   // readers change nothing

    TempDir empty;
    CliResult r = Cli(empty.path, "list");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("ARCHDSK.DAT is missing"), std::string::npos);

    CliResult help = Cli(dir.path, "--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"find", "list", "export", "dupes", "delete", "move", "extract"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    CliResult findHelp = Cli(dir.path, "find --help");
    EXPECT_EQ(findHelp.exitCode, 0);
    EXPECT_NE(findHelp.out.find("--path PATTERN"), std::string::npos);
}

// --data-home takes every command to the catalogue the desktop menu entry
// keeps, as it takes the window there; --version and a bad option of the
// window program behave as in other command-line tools.
TEST(Cli, DataHomeVersionAndUsageAsToolsDoIt) {
    TempDir home, elsewhere;
    const fs::path catalogue = home / "xdg" / "floppothek";
    fs::create_directories(catalogue);
    HandMade(catalogue);
    const std::string env = "HOME=" + Quote(home.path.string()) + " XDG_DATA_HOME=" + Quote((home / "xdg").string()) + " ";
    struct Case {
        std::string args;
        std::string out;   // part of what it prints
    } cases[] = {
        {"list --data-home", "TETRIS"},
        {"list --data-home 1/2", "NOTES.TXT"},
        {"find --data-home --ext TXT", "README.TXT"},
        {"dupes --data-home", ""},
        {"export --data-home --format json --output x.json", ""},
    };
    for (const Case& c : cases) {
        CliResult r = Cli(elsewhere.path, c.args, {}, env);
        EXPECT_EQ(r.exitCode, c.args.rfind("dupes", 0) == 0 ? 1 : 0) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
    }
    EXPECT_NE(testkit::ReadFile(elsewhere / "x.json").find("TETRIS"), std::string::npos);
    CliResult both = Cli(elsewhere.path, "list --data-home --data .", {}, env);
    EXPECT_EQ(both.exitCode, 2) << both.err;

    CliResult version = Cli(elsewhere.path, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("floppothek ", 0), 0u) << version.out;
    for (const char* bad : {"--bogus", "--scale 9", "nosuchcommand"}) {
        CliResult r = Cli(elsewhere.path, bad);
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << bad << ": " << r.err;
    }
}

// Categories and statuses are stored German and shown in the chosen
// language: --lang, then FLOPPOTHEK_LANG, then the locale.
TEST(Cli, CategoriesAndStatusesInTheChosenLanguage) {
    TempDir dir;
    HandMade(dir.path);
    struct Case {
        std::string env, args;
        const char* shows;
        const char* hides;
    } cases[] = {
        {"", "list", "Standardsoftware", "Standard software"},
        {"LANG=en_GB.UTF-8 ", "list", "Standard software", "Standardsoftware"},
        {"LANG=en_GB.UTF-8 ", "list --lang de", "Standardsoftware", "Standard software"},
        {"LANG=en_GB.UTF-8 FLOPPOTHEK_LANG=de ", "list", "Standardsoftware", "Standard software"},
        {"FLOPPOTHEK_LANG=en ", "list --format json", "\"Games\"", "Spiele"},
        {"LC_ALL=de_DE.UTF-8 LANG=en_GB.UTF-8 ", "list --format csv", "Spiele", "Games"},
    };
    for (const Case& c : cases) {
        CliResult r = Cli(dir.path, c.args, {}, c.env);
        EXPECT_EQ(r.exitCode, 0) << c.env << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.env << c.args << ": " << r.out;
        EXPECT_EQ(r.out.find(c.hides), std::string::npos) << c.env << c.args << ": " << r.out;
    }
    EXPECT_EQ(Cli(dir.path, "list --lang fr").exitCode, 2);
}

// delete and move say what they did; extract keeps the file's date.
TEST(Cli, DeleteAndMoveSayWhatTheyDidAndExtractKeepsTheDate) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "dbase.img");
    testkit::WriteFile(dir / "a.txt", "eins");
    testkit::WriteFile(dir / "b.txt", "zwei");
    ASSERT_EQ(testkit::Shell("touch -d '1994-05-27 14:30:00' " + Quote((dir / "a.txt").string())), 0);
    diskimage::MakeDir(img, "::SUB");
    diskimage::Mtools("mcopy -m -i " + Quote(img.string()) + " " + Quote((dir / "a.txt").string()) + " ::A.TXT");
    diskimage::Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "b.txt").string()) + " ::SUB/B.TXT");
    ASSERT_EQ(Cli(dir.path, "ingest --box 7 dbase.img").exitCode, 0);

    CliResult extracted = Cli(dir.path, "extract 7/1 A.TXT --output copy.txt");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(testkit::Capture("date -r " + Quote((dir / "copy.txt").string()) + " '+%Y-%m-%d %H:%M:%S'"),
              "1994-05-27 14:30:00\n");

    CliResult moved = Cli(dir.path, "move 7/1 8/3");
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(moved.out, "moved 7/1 \"DBASE\" to 8/3\n");
    CliResult deleted = Cli(dir.path, "delete 8/3");
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted 8/3 \"DBASE\" with 2 files\n");
}

// --output - (and convert's OUTPUT -) writes to standard output; no file named "-" is made.
TEST(Cli, DashIsStandardOutput) {
    TempDir dir;
    HandMade(dir.path);
    fs::path img = diskimage::Format(dir, 720, "quelle.img");
    CliResult json = Cli(dir.path, "export --format json --output -");
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["diskettes"].size(), 4u);
    CliResult sqlite = Cli(dir.path, "export --format sqlite --output -");
    EXPECT_EQ(sqlite.exitCode, 0) << sqlite.err;
    EXPECT_EQ(sqlite.out.rfind("SQLite format 3", 0), 0u);
    CliResult csv = Cli(dir.path, "export --format csv --output -");
    EXPECT_EQ(csv.exitCode, 2);
    CliResult converted = Cli(dir.path, "convert quelle.img -");
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.out, testkit::ReadFile(img));
    EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST(Cli, ListInEveryFormat) {
    TempDir dir;
    HandMade(dir.path);
    CliResult text = Cli(dir.path, "list");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 5u);
    // Aligned: every line's box column starts where the header's does, and
    // the umlaut counts as one character.
    size_t labelAt = lines[0].find("label");
    EXPECT_EQ(lines[2].find("no label"), labelAt);
    EXPECT_EQ(lines[2].find("720"), lines[0].find("format"));
    // The column behind the umlaut starts at the same character, not byte.
    auto column = [](const std::string& line, size_t byte) {
        size_t chars = 0;
        for (size_t i = 0; i < byte; ++i) chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        return chars;
    };
    EXPECT_EQ(column(lines[0], lines[0].find("version")), column(lines[2], lines[2].find("-  ")));

    CliResult csv = Cli(dir.path, "list 1 --format csv");
    ASSERT_EQ(csv.exitCode, 0);
    EXPECT_EQ(Lines(csv.out),
              (std::vector<std::string>{
                  "record,box,number,label,format,program,version,set,category,status,remark1,remark2,system,damaged",
                  "1,1,1,GAMES,1.44,TETRIS,1.0,1/1,Spiele,Freeware,\"Spiel, \"\"klein\"\"\",Beschreibung,,",
                  "2,1,2,no label,\"720 \",Klötz,-,1/1,DEMO,Standardsoftware,Beschreibung,tetris-artig,,",
                  "3,1,1,GAMES2,1.44,TETRIS2,2.0,1/1,Spiele,Freeware,Beschreibung,Beschreibung,,"}));

    CliResult json = Cli(dir.path, "list --format json");
    ASSERT_EQ(json.exitCode, 0);
    nlohmann::json all = nlohmann::json::parse(json.out);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1]["program"], "Klötz");
    EXPECT_EQ(all[0]["remark1"], "Spiel, \"klein\"");
    EXPECT_EQ(all[3]["record"], 4);   // the running number, counted from 1
    EXPECT_EQ(all[3]["remark1"], " Leerzeichen ");

    // One diskette's files: inh.dat's names of its pair, without "." and "..".
    CliResult files = Cli(dir.path, "list 1/2 --format csv");
    EXPECT_EQ(Lines(files.out), (std::vector<std::string>{"box,number,label,program,path,size,modified,damaged,long_path,type",
                                                          "1,2,no label,Klötz,NOTES.TXT,,,,,"}));
    EXPECT_EQ(Cli(dir.path, "list 3").exitCode, 1);
    EXPECT_EQ(Cli(dir.path, "list 1/9").exitCode, 1);
    EXPECT_EQ(Cli(dir.path, "list 3 --format json").out, "[]\n");
}

TEST(Cli, LongTextListingsStayAlignedBlockByBlock) {
    TempDir dir;
    std::string disks;
    for (int i = 0; i < 5000; ++i)
        disks += catalogbytes::DiskBytes({"1", std::to_string(i), "P", "-", "1/1", "1.44", "", "", "DEMO", "Freeware",
                                          i == 4500 ? "EIN LABEL" : "L"});
    testkit::WriteFile(dir / "ARCHDSK.DAT", disks);
    CliResult r = Cli(dir.path, "list");
    ASSERT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5001u);
    EXPECT_EQ(lines[0].rfind("record", 0), 0u);   // one header
    // The widths of the first block hold on: record 5000 stands where record 2 does;
    // the longer label behind the first block shifts only its own line.
    EXPECT_EQ(lines[5000].find("  L  "), lines[2].find("  L  "));
    EXPECT_EQ(lines[5000].find("5000"), 2u);
    EXPECT_EQ(lines[4501].find("1.44"), lines[4502].find("1.44") + 4);
    EXPECT_EQ(lines[4502].find("1.44"), lines[2].find("1.44"));
    nlohmann::json json = nlohmann::json::parse(Cli(dir.path, "find --box 1/7 --format json").out);
    EXPECT_TRUE(json[0]["modified"].is_null());
    EXPECT_TRUE(json[0]["size"].is_null());
}

// ---- a catalogue with details --------------------------------------------------------

media::TreeEntry Entry(const std::string& path, uint32_t size, std::optional<uint32_t> crc, uint8_t attr = 0x20) {
    media::TreeEntry e;
    e.path = path;
    e.size = size;
    e.crc32 = crc;
    e.attr = attr;
    e.dosDate = (14 << 9) | (3 << 5) | 7;   // 1994-03-07
    e.dosTime = (12 << 11) | (30 << 5) | 5; // 12:30:10
    return e;
}

catalog::StagedDiskette Staged(const Disk& d, std::vector<std::string> names, std::optional<media::DisketteTree> tree) {
    catalog::StagedDiskette s;
    s.disk.Box = d.box;
    s.disk.NumberInBox = d.number;
    s.disk.ProgramName = d.name;
    s.disk.Label = d.label;
    s.disk.Format = d.format;
    for (const std::string& n : names) s.names.push_back(n);
    s.details = std::move(tree);
    return s;
}

// Three diskettes through the core: two read from the same image, with a
// file two levels down and a file both share; one without details.
void WithDetails(const fs::path& dir) {
    catalog::Catalog c(dir.string());
    media::DisketteTree a;
    a.source = "/images/spiele.img";
    a.imageSize = 1474560;
    a.sha1 = "0123456789abcdef0123456789abcdef01234567";
    a.entries = {Entry("README.TXT", 120, 0x1111), Entry("GAMES", 0, std::nullopt, 0x10),
                 Entry("GAMES\\SUB", 0, std::nullopt, 0x10), Entry("GAMES\\SUB\\DEEP.TXT", 42, 0xABCD),
                 Entry("GAMES\\TETRIS.EXE", 5000, 0x2222), Entry("EMPTY.DAT", 0, 0)};
    media::DisketteTree b = a;
    b.source = "/images/kopie.img";
    b.entries = {Entry("KOPIE\\TETRIS.EXE", 5000, 0x2222), Entry("NIX.DAT", 0, 0), Entry("README.TXT", 121, 0x1111)};
    ASSERT_FALSE(c.Commit(Staged({"5", "1", "SPIELE", "", "", "1.44", "", "", "", "", "SPIELE"},
                                 {"README.TXT", "GAMES", "EMPTY.DAT", ".", "..", "SUB", "TETRIS.EXE"}, a)));
    ASSERT_FALSE(c.Commit(Staged({"5", "2", "KOPIE", "", "", "1.44", "", "", "", "", "KOPIE"},
                                 {"KOPIE", "NIX.DAT", "README.TXT"}, b)));
    ASSERT_FALSE(c.Commit(Staged({"5", "3", "ALT", "", "", "720 ", "", "", "", "", "no label"},
                                 {"ALT.TXT"}, std::nullopt)));
}

TEST(Cli, DetailsGiveFullPathsSizesAndDates) {
    TempDir dir;
    WithDetails(dir.path);
    CliResult list = Cli(dir.path, "list 5/1 --format csv");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(Lines(list.out),
              (std::vector<std::string>{"box,number,label,program,path,size,modified,damaged,long_path,type",
                                        "5,1,SPIELE,SPIELE,README.TXT,120,1994-03-07 12:30:10,,,",
                                        "5,1,SPIELE,SPIELE,GAMES,0,1994-03-07 12:30:10,,,",
                                        "5,1,SPIELE,SPIELE,GAMES\\SUB,0,1994-03-07 12:30:10,,,",
                                        "5,1,SPIELE,SPIELE,GAMES\\SUB\\DEEP.TXT,42,1994-03-07 12:30:10,,,",
                                        "5,1,SPIELE,SPIELE,GAMES\\TETRIS.EXE,5000,1994-03-07 12:30:10,,,",
                                        "5,1,SPIELE,SPIELE,EMPTY.DAT,0,1994-03-07 12:30:10,,,"}));
    // Without details the names of inh.dat.
    EXPECT_EQ(Lines(Cli(dir.path, "list 5/3 --format csv").out)[1], "5,3,no label,ALT,ALT.TXT,,,,,");

    // A content record's name gets its full path where it is unique on the diskette's first two levels.
    CliResult ext = Cli(dir.path, "find --ext EXE --format csv");
    EXPECT_EQ(Lines(ext.out), (std::vector<std::string>{"box,number,label,program,path,size,modified,damaged,long_path,type",
                                                        "5,1,SPIELE,SPIELE,GAMES\\TETRIS.EXE,5000,1994-03-07 12:30:10,,,"}));

    struct Case {
        std::string pattern;
        std::vector<std::string> paths;
    } cases[] = {
        {"*deep*", {"GAMES\\SUB\\DEEP.TXT"}},
        {"games/*/?eep.txt", {"GAMES\\SUB\\DEEP.TXT"}},
        {"*\\TETRIS.EXE", {"GAMES\\TETRIS.EXE", "KOPIE\\TETRIS.EXE"}},
        {"readme.txt", {"README.TXT", "README.TXT"}},
        {"GAMES", {"GAMES"}},
        {"*.TX", {}},
    };
    for (const Case& c : cases) {
        CliResult r = Cli(dir.path, "find --format json --path " + Quote(c.pattern));
        EXPECT_EQ(r.exitCode, c.paths.empty() ? 1 : 0) << c.pattern << r.err;
        nlohmann::json hits = nlohmann::json::parse(r.out);
        std::vector<std::string> paths;
        for (const auto& h : hits) paths.push_back(h["path"]);
        EXPECT_EQ(paths, c.paths) << c.pattern;
    }
}

TEST(Cli, ABareNameGetsItsStoredPathOnlyWhenItIsUnique) {
    TempDir dir;
    media::DisketteTree t;
    t.source = "/images/zwei.img";
    t.entries = {Entry("A", 0, std::nullopt, 0x10), Entry("A\\X.TXT", 1, 1), Entry("B", 0, std::nullopt, 0x10),
                 Entry("B\\X.TXT", 2, 2), Entry("Y.TXT", 3, 3), Entry("B\\C", 0, std::nullopt, 0x10),
                 Entry("B\\C\\Y.TXT", 4, 4)};
    {
        catalog::Catalog c(dir.path.string());
        ASSERT_FALSE(c.Commit(Staged({"8", "1", "ZWEI", "", "", "1.44", "", "", "", "", "ZWEI"},
                                     {"A", "B", "Y.TXT", ".", "..", "X.TXT", ".", "..", "X.TXT", "C"}, t)));
    }
    // X.TXT stands in two folders: only the bare name is sure. Y.TXT is unique on the
    // two levels inh.dat records (the one three levels down does not count).
    CliResult r = Cli(dir.path, "find --ext TXT --format csv");
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"box,number,label,program,path,size,modified,damaged,long_path,type",
                                                      "8,1,ZWEI,ZWEI,Y.TXT,3,1994-03-07 12:30:10,,,",
                                                      "8,1,ZWEI,ZWEI,X.TXT,,,,,", "8,1,ZWEI,ZWEI,X.TXT,,,,,"}));
}

TEST(Cli, DupesGroupsFilesAndImages) {
    TempDir dir;
    WithDetails(dir.path);
    CliResult r = Cli(dir.path, "dupes --format csv");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The empty files are no duplicates; README.TXT differs in size.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "group,kind,box,number,path,size,checksum",
                                "1,file,5,1,GAMES\\TETRIS.EXE,5000,00002222",
                                "1,file,5,2,KOPIE\\TETRIS.EXE,5000,00002222",
                                "2,image,5,1,/images/spiele.img,1474560,0123456789abcdef0123456789abcdef01234567",
                                "2,image,5,2,/images/kopie.img,1474560,0123456789abcdef0123456789abcdef01234567"}));
    TempDir plain;
    HandMade(plain.path);
    EXPECT_EQ(Cli(plain.path, "dupes").exitCode, 1);
}

// A diskette of another machine: long names, a damaged file, a file type,
// a file three levels down, names with umlauts, unreadable sectors.
void MachineDiskette(const fs::path& dir) {
    media::DisketteTree t;
    t.source = "/images/mac.img";
    t.imageSize = 819200;
    t.sha1 = "fedcba9876543210fedcba9876543210fedcba98";
    t.system = "hfs";
    t.unreadable = {"track 3 side 1 sector 7"};
    media::TreeEntry saves = Entry("SAVEGA~1", 0, std::nullopt, 0x10);
    saves.longPath = "Save games";
    media::TreeEntry level = Entry("SAVEGA~1\\LEVEL1.SAV", 5, std::nullopt);
    level.longPath = "Save games\\Level 1.sav";
    level.damaged = true;
    media::TreeEntry deep = Entry("A\\B\\DEEPNOTE.TXT", 7, 3);
    deep.type = "TEXT/ttxt";
    deep.resourceSize = 300;
    t.entries = {Entry("README.TXT", 10, 1), saves, level, Entry("A", 0, std::nullopt, 0x10),
                 Entry("A\\B", 0, std::nullopt, 0x10), deep, Entry("\x9A" "BER.TXT", 4, 4), Entry("ABER.TXT", 6, 6)};
    catalog::Catalog c(dir.string());
    ASSERT_FALSE(c.Commit(Staged({"6", "1", "MAC", "", "", "800", "", "", "", "", "MAC"},
                                 {"README.TXT", "SAVEGA~1", "A", "\x9A" "BER.TXT", "ABER.TXT", ".", "..", "LEVEL1.SAV",
                                  ".", "..", "B"},
                                 t)));
}

TEST(Cli, StoreShowsDamageLongPathsTypesAndSystems) {
    TempDir dir;
    MachineDiskette(dir.path);
    std::vector<std::string> files = Lines(Cli(dir.path, "list 6/1 --format csv").out);
    ASSERT_EQ(files.size(), 9u);
    EXPECT_EQ(files[3], "6,1,MAC,MAC,SAVEGA~1\\LEVEL1.SAV,5,1994-03-07 12:30:10,damaged,Save games\\Level 1.sav,");
    EXPECT_EQ(files[6], "6,1,MAC,MAC,A\\B\\DEEPNOTE.TXT,7,1994-03-07 12:30:10,,,TEXT/ttxt");
    EXPECT_EQ(Lines(Cli(dir.path, "list 6 --format csv").out)[1], "1,6,1,MAC,800,MAC,,,,,,,hfs,damaged");
    nlohmann::json text = nlohmann::json::parse(Cli(dir.path, "list 6/1 --format json").out);
    EXPECT_EQ(text[2]["damaged"], "damaged");
    EXPECT_TRUE(text[0]["long_path"].is_null());

    // find: first what the content records hold, then what only the store knows.
    struct Case {
        std::string args;
        std::vector<std::string> paths;
    } cases[] = {
        {"--name 'Save game'", {"SAVEGA~1"}},        // the long name only
        {"--name deepnote", {"A\\B\\DEEPNOTE.TXT"}}, // three levels down
        {"--name level1", {"SAVEGA~1\\LEVEL1.SAV"}}, // in the content records: once
        {"--name 'level 1'", {"SAVEGA~1\\LEVEL1.SAV"}},
        {"--path 'save games/*'", {"SAVEGA~1\\LEVEL1.SAV"}},
        {"--path '*über*'", {"\xC3\x9C" "BER.TXT"}},  // the umlaut in any case, ABER.TXT not
        {"--path '*ÜBER.TXT'", {"\xC3\x9C" "BER.TXT"}},
        {"--path '*1?sav'", {"SAVEGA~1\\LEVEL1.SAV"}},
        {"--path '*_*'", {}},                         // LIKE's own wildcards are plain characters
        {"--path '%'", {}},
    };
    for (const Case& c : cases) {
        CliResult r = Cli(dir.path, "find --format json " + c.args);
        EXPECT_EQ(r.exitCode, c.paths.empty() ? 1 : 0) << c.args << r.err;
        std::vector<std::string> paths;
        for (const auto& h : nlohmann::json::parse(r.out.empty() ? "[]" : r.out)) paths.push_back(h["path"]);
        EXPECT_EQ(paths, c.paths) << c.args;
    }

    // The exports carry every field.
    ASSERT_EQ(Cli(dir.path, "export --format json --output all.json").exitCode, 0);
    nlohmann::json doc = nlohmann::json::parse(testkit::ReadFile(dir / "all.json"));
    EXPECT_EQ(doc["diskettes"][0]["system"], "hfs");
    EXPECT_EQ(doc["diskettes"][0]["unreadable"], "track 3 side 1 sector 7");
    EXPECT_EQ(doc["diskettes"][0]["files"][2]["damaged"], true);
    EXPECT_EQ(doc["diskettes"][0]["files"][2]["long_path"], "Save games\\Level 1.sav");
    EXPECT_EQ(doc["diskettes"][0]["files"][5]["type"], "TEXT/ttxt");
    EXPECT_EQ(doc["diskettes"][0]["files"][5]["crc32"], "00000003");
    ASSERT_EQ(Cli(dir.path, "export --format csv --output out").exitCode, 0);
    EXPECT_EQ(Lines(testkit::ReadFile(dir / "out" / "files.csv"))[3],
              "1,6,1,MAC,MAC,SAVEGA~1\\LEVEL1.SAV,5,1994-03-07 12:30:10,damaged,Save games\\Level 1.sav,,,32");
    EXPECT_EQ(Lines(testkit::ReadFile(dir / "out" / "diskettes.csv"))[1],
              "1,6,1,MAC,800,MAC,,,,,,,/images/mac.img,fedcba9876543210fedcba9876543210fedcba98,hfs,"
              "track 3 side 1 sector 7");
    ASSERT_EQ(Cli(dir.path, "export --format sqlite --output all.db").exitCode, 0);
    std::string q = "sqlite3 " + Quote((dir / "all.db").string()) + " ";
    auto sql = [&](const std::string& query) {
        return testkit::Shell(q + Quote(query) + " > " + Quote((dir / "q.txt").string())) == 0
                   ? testkit::ReadFile(dir / "q.txt")
                   : std::string("failed");
    };
    EXPECT_EQ(sql("SELECT path, damaged, long_path, type, rsize, crc32, attributes FROM files "
                  "WHERE damaged OR type IS NOT NULL ORDER BY seq"),
              "SAVEGA~1\\LEVEL1.SAV|1|Save games\\Level 1.sav||||32\nA\\B\\DEEPNOTE.TXT|||TEXT/ttxt|300|3|32\n");
    EXPECT_EQ(sql("SELECT system, unreadable FROM diskettes"), "hfs|track 3 side 1 sector 7\n");
}

TEST(Cli, ExportInEveryFormatAgrees) {
    TempDir dir;
    WithDetails(dir.path);
    ASSERT_EQ(Cli(dir.path, "export --format csv --output out").exitCode, 0);
    ASSERT_EQ(Cli(dir.path, "export --format json --output all.json").exitCode, 0);
    CliResult db = Cli(dir.path, "export --format sqlite --output all.db");
    ASSERT_EQ(db.exitCode, 0) << db.err;

    std::vector<std::string> disks = Lines(testkit::ReadFile(dir / "out" / "diskettes.csv"));
    ASSERT_EQ(disks.size(), 4u);
    EXPECT_EQ(disks[0], "record,box,number,label,format,program,version,set,category,status,remark1,remark2,source,sha1,"
                        "system,unreadable");
    EXPECT_EQ(disks[1].substr(disks[1].rfind(",/")), ",/images/spiele.img,0123456789abcdef0123456789abcdef01234567,,");
    EXPECT_EQ(disks[3].substr(disks[3].size() - 2), ",,");
    std::vector<std::string> files = Lines(testkit::ReadFile(dir / "out" / "files.csv"));
    ASSERT_EQ(files.size(), 1u + 6 + 3 + 1);
    EXPECT_EQ(files[0], "record,box,number,label,program,path,size,modified,damaged,long_path,type,crc32,attributes");
    EXPECT_EQ(files[4], "1,5,1,SPIELE,SPIELE,GAMES\\SUB\\DEEP.TXT,42,1994-03-07 12:30:10,,,,0000abcd,32");
    // Exports are for querying: no volume label is an empty label.
    EXPECT_EQ(files[10], "3,5,3,,ALT,ALT.TXT,,,,,,,");

    nlohmann::json doc = nlohmann::json::parse(testkit::ReadFile(dir / "all.json"));
    ASSERT_EQ(doc["diskettes"].size(), 3u);
    EXPECT_EQ(doc["diskettes"][0]["files"][3]["path"], "GAMES\\SUB\\DEEP.TXT");
    EXPECT_EQ(doc["diskettes"][0]["files"][3]["size"], 42);
    EXPECT_EQ(doc["diskettes"][1]["sha1"], doc["diskettes"][0]["sha1"]);
    EXPECT_TRUE(doc["diskettes"][2]["source"].is_null());
    EXPECT_TRUE(doc["diskettes"][2]["files"][0]["size"].is_null());

    std::string q = "sqlite3 " + Quote((dir / "all.db").string()) + " ";
    auto sql = [&](const std::string& query) {
        return testkit::Shell(q + Quote(query) + " > " + Quote((dir / "q.txt").string())) == 0
                   ? testkit::ReadFile(dir / "q.txt")
                   : std::string("failed");
    };
    EXPECT_EQ(sql("SELECT count(*) FROM files; SELECT count(*) FROM diskettes;"), "10\n3\n");
    EXPECT_EQ(sql("SELECT d.box || '/' || d.number, f.path, f.size FROM files f JOIN diskettes d USING(record) "
                  "WHERE f.path LIKE '%DEEP%' OR f.size IS NULL"),
              "5/1|GAMES\\SUB\\DEEP.TXT|42\n5/3|ALT.TXT|\n");
    EXPECT_EQ(sql("SELECT source FROM diskettes WHERE record = 2"), "/images/kopie.img\n");
    // Nothing half-written is left beside the outputs.
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

TEST(Cli, ExportOfHandMadeRecordsKeepsPairsAndQuoting) {
    TempDir dir;
    HandMade(dir.path);
    ASSERT_EQ(Cli(dir.path, "export --format csv --output out").exitCode, 0);
    std::vector<std::string> files = Lines(testkit::ReadFile(dir / "out" / "files.csv"));
    // Both diskettes of 1/1 carry the pair's names; "." and ".." and the orphan are left out.
    std::vector<std::string> expected = {
        "record,box,number,label,program,path,size,modified,damaged,long_path,type,crc32,attributes"};
    for (const char* r : {"1,1,1,GAMES,TETRIS,", "3,1,1,GAMES2,TETRIS2,"}) {
        if (r[0] == '3') expected.push_back("2,1,2,,Klötz,NOTES.TXT,,,,,,,");
        for (const char* n : {"README.TXT", "ABCTXT", "FILE.C", "FILE.PA", "GAMES", "TXT", "GAMES.TXT"})
            expected.push_back(std::string(r) + n + ",,,,,,,");
    }
    expected.push_back("4,2,1,,UTIL,TETRIS.EXE,,,,,,,");
    EXPECT_EQ(files, expected);
    std::vector<std::string> disks = Lines(testkit::ReadFile(dir / "out" / "diskettes.csv"));
    // The stored codes as they are, the format without its padding, no label empty.
    EXPECT_EQ(disks[4], "4,2,1,,360,UTIL,1.0,1/1,DEMO,Shareware,\" Leerzeichen \",Beschreibung,,,,");
    // An output that cannot be written is an error, not a partial file.
    testkit::WriteFile(dir / "blocker", "x");
    CliResult r = Cli(dir.path, "export --format csv --output blocker/sub");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(Lines(r.err).size(), 1u);
}

TEST(Cli, DeleteAndMoveRefuseSharedPairsUntilARecordIsPicked) {
    TempDir dir;
    WithDetails(dir.path);
    // A second diskette 5/1 (no details), so that 5/1 is ambiguous.
    {
        catalog::Catalog c(dir.path.string());
        ASSERT_FALSE(c.Commit(Staged({"5", "1", "NOCHMAL", "", "", "1.44", "", "", "", "", "X"}, {"X.TXT"}, std::nullopt)));
    }
    std::string before = testkit::ReadFile(dir / "ARCHDSK.DAT");
    for (const char* args : {"delete 5/1", "move 5/1 6/1"}) {
        CliResult r = Cli(dir.path, args);
        EXPECT_EQ(r.exitCode, 4) << args;
        EXPECT_NE(r.err.find("--record"), std::string::npos) << r.err;
        EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;   // the header and the two diskettes
        EXPECT_NE(r.out.find("NOCHMAL"), std::string::npos);
    }
    EXPECT_EQ(Cli(dir.path, "delete 5/1 --record 2").exitCode, 4);   // record 2 is 5/2
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), before);

    // A place another diskette has is refused.
    CliResult taken = Cli(dir.path, "move 5/2 5/3");
    EXPECT_EQ(taken.exitCode, 4);
    EXPECT_NE(taken.err.find("already"), std::string::npos) << taken.err;
    EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), before);

    // Move 5/2 with its details: its files follow it.
    CliResult moved = Cli(dir.path, "move 5/2 7/1");
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(Cli(dir.path, "list 5/2").exitCode, 1);
    EXPECT_EQ(Lines(Cli(dir.path, "list 7/1 --format csv").out)[1], "7,1,KOPIE,KOPIE,KOPIE\\TETRIS.EXE,5000,1994-03-07 12:30:10,,,");

    // Delete the first 5/1: the second remains, and the records behind move up.
    CliResult del = Cli(dir.path, "delete 5/1 --record 1");
    ASSERT_EQ(del.exitCode, 0) << del.err;
    CliResult all = Cli(dir.path, "list --format csv");
    std::vector<std::string> lines = Lines(all.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 11), "1,7,1,KOPIE");
    EXPECT_EQ(lines[3].substr(0, 20), "3,5,1,X,1.44,NOCHMAL");
    EXPECT_EQ(Cli(dir.path, "find --path '*DEEP*'").exitCode, 1);
    EXPECT_EQ(Cli(dir.path, "dupes").exitCode, 1);
}

// Another program changes the catalogue between the command's lookup and its
// change: it holds the writer lock while the command waits for it, and puts a
// diskette in front, so the looked-up record number now names another diskette.
// The command must leave that diskette alone.
TEST(Cli, DeleteAndMoveFollowADisketteAnotherProgramShifted) {
    const Disk Front = {"8", "8", "VORNE", "1", "1/1", "1.44", "", "", "DEMO", "Freeware", "no label"};
    Disk movedD3 = D3;
    movedD3.box = "5";
    movedD3.number = "5";
    const std::string before = catalogbytes::DiskBytes(Front) + catalogbytes::DiskBytes(D0) + catalogbytes::DiskBytes(D1) +
                               catalogbytes::DiskBytes(D2);
    const struct {
        const char* args;
        std::string disks;          // ARCHDSK.DAT after it
        std::string lastContents;   // 2/1's content record after it ("" when gone)
    } cases[] = {
        {"delete 2/1", before, ""},
        {"move 2/1 5/5", before + catalogbytes::DiskBytes(movedD3), catalogbytes::ContentFile(movedD3, {"TETRIS.EXE"})},
    };
    for (const auto& c : cases) {
        const char* args = c.args;
        TempDir dir;
        HandMade(dir.path);
        const std::string shifted = catalogbytes::DiskBytes(Front) + testkit::ReadFile(dir / "ARCHDSK.DAT");
        int lock = ::open((dir / "floppothek.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        // 2/1 is record 3 until the records shift while the command waits for the lock.
        testkit::Shell("cd " + Quote(dir.path.string()) + " && (" + Quote(FLOPPO_BINARY) + " " + args +
                       " >cli-out.txt 2>cli-err.txt; echo $? >rc.txt) &");
        ::usleep(1000 * 1000);
        testkit::WriteFile(dir / "ARCHDSK.DAT", shifted);   // record 3 is 1/1 TETRIS2 now
        const std::string contents = testkit::ReadFile(dir / "inh.dat");
        ::close(lock);
        for (int i = 0; i < 200 && testkit::ReadFile(dir / "rc.txt").empty(); ++i) ::usleep(50 * 1000);
        // 2/1 is found again under the lock, as record 4.
        EXPECT_EQ(testkit::ReadFile(dir / "rc.txt"), "0\n") << args << ": " << testkit::ReadFile(dir / "cli-err.txt");
        EXPECT_EQ(testkit::ReadFile(dir / "ARCHDSK.DAT"), c.disks) << args;
        const std::string tetris = catalogbytes::ContentFile(D3, {"TETRIS.EXE"});
        ASSERT_EQ(contents.substr(contents.size() - tetris.size()), tetris);
        EXPECT_EQ(testkit::ReadFile(dir / "inh.dat"), contents.substr(0, contents.size() - tetris.size()) + c.lastContents)
            << args;
    }
}

TEST(Cli, ExtractCopiesAFileOnlyFromTheUnchangedImage) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "quelle.img");
    diskimage::MakeDir(img, "::GAMES");
    diskimage::MakeDir(img, "::GAMES/SUB");
    testkit::WriteFile(dir / "deep.src", "tief unten\n");
    diskimage::Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "deep.src").string()) + " ::GAMES/SUB/DEEP.TXT");
    {
        auto tree = media::ReadTree(img.string(), true);
        ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
        catalog::Catalog c(dir.path.string());
        ASSERT_FALSE(c.Commit(Staged({"1", "1", "QUELLE", "", "", "1.44", "", "", "", "", "no label"}, {"GAMES"},
                                     std::get<media::DisketteTree>(tree))));
        ASSERT_FALSE(c.Commit(Staged({"1", "2", "OHNE", "", "", "1.44", "", "", "", "", "no label"}, {"A.TXT"},
                                     std::nullopt)));
    }
    fs::create_directory(dir / "aus");
    CliResult r = Cli(dir / "aus", "extract 1/1 games/sub/deep.txt --data ..");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testkit::ReadFile(dir / "aus" / "DEEP.TXT"), "tief unten\n");
    CliResult again = Cli(dir / "aus", "extract 1/1 GAMES\\\\SUB\\\\DEEP.TXT --data ..");
    EXPECT_EQ(again.exitCode, 4);   // not overwritten without --output
    EXPECT_NE(again.err.find("exists"), std::string::npos);
    CliResult out = Cli(dir.path, "extract 1/1 GAMES/SUB/DEEP.TXT --output -");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.out, "tief unten\n");

    struct Case {
        std::string args;
        int exitCode;
        std::string err;
    } refusals[] = {
        {"extract 1/1 GAMES/NONE.TXT --output x", 1, "no file"},
        {"extract 1/1 GAMES/SUB --output x", 4, "folder"},
        {"extract 1/2 A.TXT --output x", 4, "does not know where"},
    };
    for (const Case& c : refusals) {
        CliResult f = Cli(dir.path, c.args);
        EXPECT_EQ(f.exitCode, c.exitCode) << c.args;
        EXPECT_NE(f.err.find(c.err), std::string::npos) << c.args << ": " << f.err;
    }
    // One byte of the image changed (its last, unused sector): refused.
    std::vector<uint8_t> bytes = diskimage::Bytes(img);
    bytes.back() ^= 1;
    diskimage::Store(img, bytes);
    CliResult changed = Cli(dir.path, "extract 1/1 GAMES/SUB/DEEP.TXT --output y");
    EXPECT_EQ(changed.exitCode, 4);
    EXPECT_NE(changed.err.find("has changed"), std::string::npos) << changed.err;
    fs::remove(img);
    CliResult gone = Cli(dir.path, "extract 1/1 GAMES/SUB/DEEP.TXT --output y");
    EXPECT_EQ(gone.exitCode, 4);
    EXPECT_NE(gone.err.find("no longer there"), std::string::npos) << gone.err;
    EXPECT_FALSE(fs::exists(dir / "y"));
}

// A file the reading could not read to its end (its sectors are marked in the
// tree as a reader does; here the chain gave 4 bytes less than the entry says).
TEST(Cli, ExtractRefusesADamagedFileUnlessForced) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "kaputt.img");
    testkit::WriteFile(dir / "half.src", "halb gelesen");
    diskimage::Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "half.src").string()) + " ::HALF.TXT");
    {
        auto tree = media::ReadTree(img.string(), true);
        ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
        media::DisketteTree t = std::get<media::DisketteTree>(tree);
        ASSERT_EQ(t.entries.size(), 1u);
        t.entries[0].damaged = true;
        t.entries[0].crc32.reset();
        t.entries[0].size += 4;
        catalog::Catalog c(dir.path.string());
        ASSERT_FALSE(c.Commit(Staged({"1", "1", "KAPUTT", "", "", "1.44", "", "", "", "", "no label"}, {"HALF.TXT"}, t)));
    }
    CliResult refused = Cli(dir.path, "extract 1/1 HALF.TXT --output half.txt");
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.err.find("damaged"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "half.txt"));
    CliResult forced = Cli(dir.path, "extract 1/1 HALF.TXT --output half.txt --force");
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.err.find("warning"), std::string::npos) << forced.err;
    EXPECT_EQ(testkit::ReadFile(dir / "half.txt"), std::string("halb gelesen") + std::string(4, '\0'));
}

// A hostile image names its files so that a plain copy would land elsewhere:
// with '/' in the 8.3 name (which mtools refuses to write, so the directory
// entries are patched). The file lands in the current directory, under a
// cleaned name; an existing output or a link planted there is never written
// through, and only --force replaces (the link itself).
TEST(Cli, ExtractWritesOnlyWhereAskedAndNeverThroughALink) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "feind.img");
    for (const char* name : {"::F1.TXT", "::F2.TXT", "::F3.TXT"}) diskimage::AddFile(dir, img, name, 6);
    struct Case {
        std::string entry;    // the 11 bytes of the directory entry
        std::string path;     // the path the catalogue shows
        std::string landsAs;  // the file made in the current directory
    } cases[] = {
        {"../../PWN  ", "../../PW.N", ".._.._PW.N"},
        {"/TMP/PWNTXT", "/TMP/PWN.TXT", "_TMP_PWN.TXT"},
    };
    std::vector<uint8_t> bytes = diskimage::Bytes(img);
    const char* const plain[] = {"F1      TXT", "F2      TXT", "F3      TXT"};
    for (size_t i = 0; i < std::size(cases); ++i)
        std::copy(cases[i].entry.begin(), cases[i].entry.end(), bytes.begin() + diskimage::FindEntry(bytes, plain[i]));
    diskimage::Store(img, bytes);
    {
        auto tree = media::ReadTree(img.string(), true);
        ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
        catalog::Catalog c(dir.path.string());
        ASSERT_FALSE(c.Commit(Staged({"1", "1", "FEIND", "", "", "1.44", "", "", "", "", "no label"}, {"X"},
                                     std::get<media::DisketteTree>(tree))));
    }
    fs::path work = dir / "a" / "b";
    fs::create_directories(work);
    for (const Case& c : cases) {
        CliResult r = Cli(work, "extract 1/1 " + Quote(c.path) + " --data ../..");
        EXPECT_EQ(r.exitCode, 0) << c.path << ": " << r.err;
        EXPECT_EQ(testkit::ReadFile(work / c.landsAs), "xxxxxx") << c.path;
    }
    // Nothing else was made, here or above.
    size_t made = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "a")) made += e.is_regular_file();
    EXPECT_EQ(made, std::size(cases) + 2);   // and cli-out.txt, cli-err.txt
    EXPECT_FALSE(fs::exists(dir / "PW.N"));
    EXPECT_FALSE(fs::exists("/TMP"));

    // An existing output: refused without --force (the one line names it), replaced with it.
    testkit::WriteFile(work / "mine.txt", "meins");
    CliResult kept = Cli(work, "extract 1/1 /TMP/PWN.TXT --data ../.. --output mine.txt");
    EXPECT_EQ(kept.exitCode, 4);
    EXPECT_EQ(Lines(kept.err).size(), 1u) << kept.err;
    EXPECT_NE(kept.err.find((work / "mine.txt").string() + " exists"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("--force"), std::string::npos) << kept.err;
    EXPECT_EQ(testkit::ReadFile(work / "mine.txt"), "meins");
    EXPECT_EQ(Cli(work, "extract 1/1 /TMP/PWN.TXT --data ../.. --output mine.txt --force").exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(work / "mine.txt"), "xxxxxx");

    // Links planted at the output's name and at a temporary name beside it
    // point at a file of the user's: it stays as it was.
    testkit::WriteFile(dir / "victim", "unberuehrt");
    for (const char* name : {"link.txt", "link.txt.part", "_TMP_PWN.TXT.part"})
        fs::create_symlink(dir / "victim", work / name);
    fs::remove(work / "_TMP_PWN.TXT");
    fs::create_symlink(dir / "victim", work / "_TMP_PWN.TXT");
    for (const char* args : {"--output link.txt", ""}) {
        CliResult r = Cli(work, std::string("extract 1/1 /TMP/PWN.TXT --data ../.. ") + args);
        EXPECT_EQ(r.exitCode, 4) << args << ": " << r.err;
        EXPECT_EQ(testkit::ReadFile(dir / "victim"), "unberuehrt") << args;
    }
    CliResult forced = Cli(work, "extract 1/1 /TMP/PWN.TXT --data ../.. --output link.txt --force");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_FALSE(fs::is_symlink(work / "link.txt"));
    EXPECT_EQ(testkit::ReadFile(work / "link.txt"), "xxxxxx");
    EXPECT_EQ(testkit::ReadFile(dir / "victim"), "unberuehrt");
}

TEST(Cli, SafeFileNameNeverLeavesTheFolder) {
    struct Case {
        std::string stored, name;
    } cases[] = {
        {"GAMES\\SUB\\DEEP.TXT", "DEEP.TXT"},
        {"..\\..\\PW.N", "PW.N"},
        {"GAMES\\..", "_"},
        {".", "_"},
        {"", "_"},
        {"A\\", "_"},
        {"../x", ".._x"},
        {"/etc/passwd", "_etc_passwd"},
        {"Kl\xc3\xb6tz.TXT", "Kl\xc3\xb6tz.TXT"},          // UTF-8 stays
        {"A\x1b[2J\x07.TXT", "A_[2J_.TXT"},               // C0 controls
        {"A\xc2\x9b" "31m\x7f", "A_31m_"},                  // C1 (the 8-bit CSI) and DEL
        {"\xff\xfe.TXT", "__.TXT"},                        // no UTF-8
        {"\xc0\xae\xc0\xae", "____"},                      // an overlong "..", no UTF-8 either
    };
    for (const Case& c : cases) EXPECT_EQ(cli::SafeFileName(c.stored), c.name) << c.stored;
}

// Names that would be formulas in a spreadsheet, escape sequences, a C1
// control and bytes that are no UTF-8, in the stored paths and the source
// path (a host path may hold any bytes): every format stays safe to open.
TEST(Cli, HostileNamesGiveSafeOutputInEveryFormat) {
    TempDir dir;
    const std::vector<std::string> formulas = {"=1+1", "+SUM(A1)", "-2+3", "@CMD", "\tTAB"};
    const std::vector<std::string> controls = {"ESC\x1b[2J.TXT", "C1\xc2\x9b" "31m.TXT", "BAD\xff\xfe.TXT",
                                               "OSC\x1b]0;x\x07.TXT"};
    {
        catalog::Catalog c(dir.path.string());
        media::DisketteTree t;
        t.source = "/images/\xff\x1b]0;pwn\x07.img";
        t.imageSize = 1474560;
        t.sha1 = "0123456789abcdef0123456789abcdef01234567";
        for (size_t i = 0; i < formulas.size() + controls.size(); ++i)
            t.entries.push_back(Entry("N" + std::to_string(i), i < formulas.size() ? 100 : 200, 0x1111));
        ASSERT_FALSE(c.Commit(Staged({"5", "1", "A", "", "", "1.44", "", "", "", "", "A"}, {"X"}, t)));
        ASSERT_FALSE(c.Commit(Staged({"5", "2", "B", "", "", "1.44", "", "", "", "", "B"}, {"X"}, t)));
    }
    // The readers give the store code page 437 names converted; a row may still
    // hold any bytes (written by another program or a reader of another machine's
    // names), and so may the source path: the paths are put in as raw bytes.
    std::string update;
    for (size_t i = 0; i < formulas.size() + controls.size(); ++i) {
        const std::string& name = i < formulas.size() ? formulas[i] : controls[i - formulas.size()];
        std::string hex;
        for (unsigned char b : name) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        update += "UPDATE files SET path = CAST(X'" + hex + "' AS TEXT) WHERE path = 'N" + std::to_string(i) + "';";
    }
    ASSERT_EQ(testkit::Shell("sqlite3 " + Quote((dir / "floppothek.db").string()) + " " + Quote(update)), 0);
    ASSERT_EQ(Cli(dir.path, "export --format csv --output out").exitCode, 0);
    ASSERT_EQ(Cli(dir.path, "export --format json --output all.json").exitCode, 0);
    auto validUtf8 = [](const std::string& text) {
        try {
            (void)nlohmann::json(text).dump();   // refuses anything that is no UTF-8
            return true;
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    };
    struct Case {
        std::string what;   // the command's arguments, or an exported file
        char format;        // t, c or j
    } cases[] = {
        {"list 5/1", 't'}, {"list 5/1 --format csv", 'c'}, {"list 5/1 --format json", 'j'},
        {"find --path '*'", 't'}, {"find --path '*' --format csv", 'c'}, {"find --path '*' --format json", 'j'},
        {"dupes --format text", 't'}, {"dupes --format csv", 'c'}, {"dupes --format json", 'j'},
        {"out/files.csv", 'c'}, {"out/diskettes.csv", 'c'}, {"all.json", 'j'},
    };
    for (const Case& c : cases) {
        std::string out;
        if (c.what.find(' ') == std::string::npos) {
            out = testkit::ReadFile(dir / c.what);
        } else {
            CliResult r = Cli(dir.path, c.what);
            ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
            out = r.out;
        }
        EXPECT_TRUE(validUtf8(out)) << c.what;
        if (c.format == 'j') {
            nlohmann::json doc;
            EXPECT_NO_THROW(doc = nlohmann::json::parse(out)) << c.what;
            // The text itself where it is valid; U+FFFD for the bytes that are not.
            std::string dumped = doc.dump();
            EXPECT_NE(dumped.find("ESC\\u001b[2J.TXT"), std::string::npos) << c.what;
            EXPECT_NE(dumped.find("BAD\xef\xbf\xbd\xef\xbf\xbd.TXT"), std::string::npos) << c.what;
        }
        if (c.format == 'c') {
            // A cell never begins with what a spreadsheet reads as a formula: it
            // begins with a quote inside the quoted cell.
            for (const std::string& line : Lines(out))
                for (const char* bad : {",=", ",+", ",-2", ",@", ",\t", ",\"=", ",\"+", ",\"-", ",\"@", ",\"\t"})
                    EXPECT_EQ(line.find(bad), std::string::npos) << c.what << ": " << line;
            if (c.what != "out/diskettes.csv") {
                for (const std::string& f : formulas)
                    EXPECT_NE(out.find(",\"'" + f + "\","), std::string::npos) << c.what << ": " << f;
            }
        }
        if (c.format == 't') {
            // No control character reaches a terminal: each shows as '?'.
            for (size_t i = 0; i < out.size(); ++i) {
                unsigned char b = static_cast<unsigned char>(out[i]);
                EXPECT_TRUE((b >= 0x20 && b != 0x7f) || b == '\n') << c.what << " byte " << i;
                if (b == 0xc2 && i + 1 < out.size()) {
                    EXPECT_GE(static_cast<unsigned char>(out[i + 1]), 0xa0) << c.what << " byte " << i;
                }
            }
            EXPECT_NE(out.find("ESC?[2J.TXT"), std::string::npos) << c.what;
            EXPECT_NE(out.find("C1?31m.TXT"), std::string::npos) << c.what;
        }
    }
    // An error line names what was asked for, as one line without escapes.
    CliResult err = Cli(dir.path, "extract 5/1 \"$(printf 'NO\\033[2J\\nFILE')\"");
    EXPECT_EQ(err.exitCode, 1);
    EXPECT_EQ(err.err, "floppothek extract: no file NO?[2J?FILE on 5/1\n");
}

// ---- a catalogue read in through the window ------------------------------------------

TEST(Cli, CatalogueReadInThroughTheWindow) {
    TempDir dir;
    fs::path img = diskimage::Format(dir, 1440, "d.img");
    diskimage::Mtools("mlabel -i " + Quote(img.string()) + " ::ARCHIV");
    diskimage::AddFile(dir, img, "::README.TXT");
    diskimage::MakeDir(img, "::GAMES");
    diskimage::AddFile(dir, img, "::GAMES/TETRIS.EXE");
    diskimage::MakeDir(img, "::GAMES/LEVELS");
    diskimage::AddFile(dir, img, "::GAMES/LEVELS/L1.DAT", 3000);
    std::string script =
        "key Enter\nkey e\nkey a\n"
        "type 12\nkey Enter\nkey Enter\n"                  // box 12, number 1
        "key Space\nkey Enter\nkey Space\nkey Enter\n"     // category, status
        "key Space\ntype Tetris\nkey Enter\n"              // program name
        "key Enter\nkey Enter\nkey Enter\nkey Enter\n"     // version, set, remarks
        "key Enter\nkey s\n"
        "key Esc\nkey s\nkey Esc\nkey Enter\n";
    auto run = testkit::RunScript(dir.path, script, "--drive-a d.img");
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    // The intake keeps the first level in inh.dat and every level in the details
    // store: the commands show full paths with size and date.
    ASSERT_TRUE(fs::exists(dir / "floppothek.db"));
    auto withoutDate = [](const std::string& text) {
        std::vector<std::string> out;
        // The first six columns: box to size.
        for (const std::string& l : Lines(text)) {
            size_t cut = 0;
            for (int k = 0; k < 6 && cut != std::string::npos; ++k) cut = l.find(',', k ? cut + 1 : 0);
            out.push_back(l.substr(0, cut));
        }
        return out;
    };
    CliResult find = Cli(dir.path, "find --name tetris --format csv");
    ASSERT_EQ(find.exitCode, 0) << find.err;
    EXPECT_EQ(withoutDate(find.out),
              (std::vector<std::string>{"box,number,label,program,path,size", "12,1,ARCHIV,TETRIS,GAMES\\TETRIS.EXE,10",
                                        "12,1,ARCHIV,TETRIS,,"}));
    CliResult list = Cli(dir.path, "list 12/1 --format csv");
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_EQ(withoutDate(list.out),
              (std::vector<std::string>{"box,number,label,program,path,size", "12,1,ARCHIV,TETRIS,README.TXT,10",
                                        "12,1,ARCHIV,TETRIS,GAMES,0", "12,1,ARCHIV,TETRIS,GAMES\\TETRIS.EXE,10",
                                        "12,1,ARCHIV,TETRIS,GAMES\\LEVELS,0",
                                        "12,1,ARCHIV,TETRIS,GAMES\\LEVELS\\L1.DAT,3000"}));
    EXPECT_EQ(Lines(Cli(dir.path, "find --path '*/l?.dat' --format csv").out).size(), 2u);
    CliResult extract = Cli(dir.path, "extract 12/1 GAMES/LEVELS/L1.DAT --output -");
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(extract.out, std::string(3000, 'x'));
    CliResult box = Cli(dir.path, "find --box 12/1 --format json");
    ASSERT_EQ(box.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(box.out)[0]["label"], "ARCHIV");
}

// Exports and path searches taken while other programs delete diskettes in
// front of the ones read: every diskette shown carries its own details, and a
// diskette nobody touches is always found.
TEST(Cli, ReadersSeeOneStateWhileOtherProgramsDelete) {
    TempDir dir;
    constexpr int Count = 14;
    auto sha1Of = [](int n) { return std::string(38, '0') + (n < 10 ? "0" : "") + std::to_string(n); };
    {
        catalog::Catalog c(dir.path.string());
        std::vector<catalog::StagedDiskette> all;
        for (int n = 1; n <= Count; ++n) {
            media::DisketteTree tree;
            tree.source = "/images/" + std::to_string(n) + ".img";
            tree.imageSize = 368640;
            tree.sha1 = sha1Of(n);
            // The last diskette, behind every delete, is the one left alone.
            media::TreeEntry file;
            file.path = n == Count ? "KEEP\\LAST.TXT" : "F" + std::to_string(n) + ".TXT";
            file.size = 10;
            tree.entries.push_back(file);
            all.push_back(Staged({"1", std::to_string(n), "P" + std::to_string(n), "", "", "360 ", "", "", "", "", "no label"},
                                 {"F.TXT"}, tree));
        }
        ASSERT_FALSE(c.CommitBatch(all));
    }
    // Two programs delete 1/1 .. 1/12 between them, each diskette once.
    const std::string cd = "cd " + Quote(dir.path.string()) + " && ";
    std::string odd, even;
    for (int n = 1; n < Count - 1; ++n) (n % 2 ? odd : even) += " " + std::to_string(n);
    testkit::Shell(cd + "{ (for n in" + odd + "; do " + Quote(FLOPPO_BINARY) +
                   " delete 1/$n >/dev/null 2>>del1.txt; done; echo done >odd.txt) & " + "(for n in" + even + "; do " +
                   Quote(FLOPPO_BINARY) + " delete 1/$n >/dev/null 2>>del0.txt; done; echo done >even.txt) & }");
    int rounds = 0;
    for (; rounds < 60 && !(fs::exists(dir / "odd.txt") && fs::exists(dir / "even.txt")); ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        CliResult exported = Cli(dir.path, "export --format json --output e.json");
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        nlohmann::json doc = nlohmann::json::parse(testkit::ReadFile(dir / "e.json"));
        ASSERT_GE(doc["diskettes"].size(), 2u);
        for (const nlohmann::json& d : doc["diskettes"]) {
            const int n = std::stoi(d["number"].get<std::string>());
            ASSERT_TRUE(d["sha1"].is_string()) << "1/" << n << " without its details: " << d.dump();
            EXPECT_EQ(d["sha1"], sha1Of(n));
            ASSERT_EQ(d["files"].size(), 1u) << d.dump();
            EXPECT_EQ(d["files"][0]["size"], 10);
        }
        CliResult found = Cli(dir.path, "find --path '*\\LAST.TXT' --format csv");
        ASSERT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(Lines(found.out).size(), 2u) << found.out;
        EXPECT_NE(found.out.find("1,14,no label,P14,KEEP\\LAST.TXT,10,"), std::string::npos) << found.out;
        // A name search reads inh.dat: its hits name the diskettes of the same moment.
        CliResult named = Cli(dir.path, "find --name F.TXT --format csv");
        ASSERT_EQ(named.exitCode, 0) << named.err;
        EXPECT_NE(named.out.find("1,14,no label,P14,F.TXT"), std::string::npos) << named.out;
    }
    for (int i = 0; i < 400 && !(fs::exists(dir / "odd.txt") && fs::exists(dir / "even.txt")); ++i) ::usleep(50 * 1000);
    EXPECT_GE(rounds, 2) << "the readers ran beside too few deletes to show anything";
    // The deletes themselves all went through (each found its diskette, shifted or not).
    EXPECT_EQ(testkit::ReadFile(dir / "del0.txt") + testkit::ReadFile(dir / "del1.txt"), "");
    EXPECT_EQ(fs::file_size(dir / "ARCHDSK.DAT"), 2u * DiskRecordSize);
}

}  // namespace
