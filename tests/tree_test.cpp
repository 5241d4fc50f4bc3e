// The whole tree of a diskette source: every entry at every depth, checksums,
// identity, single files, and damage that must end the walk with an error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <set>

#include "diskimage.h"
#include "media/tree.h"
#include "platform/hostsource.h"

using namespace diskimage;

namespace {

using testkit::Capture;

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

media::DisketteTree TreeOf(const std::string& path, bool checksums = true) {
    auto r = media::ReadTree(path, checksums);
    if (auto* e = std::get_if<media::TreeError>(&r)) ADD_FAILURE() << path << ": " << e->dosError << " " << e->message;
    return r.index() == 0 ? std::get<media::DisketteTree>(r) : media::DisketteTree{};
}

int TreeErrorOf(const std::string& path) {
    auto r = media::ReadTree(path, true);
    return r.index() == 1 ? std::get<media::TreeError>(r).dosError : 0;
}

std::vector<std::string> Paths(const media::DisketteTree& t) {
    std::vector<std::string> out;
    for (const auto& e : t.entries) out.push_back(e.path);
    return out;
}

// An image with a label, a serial number, a hidden file and files two levels down.
fs::path MakeNested(const testkit::TempDir& dir) {
    fs::path img = dir / "nested.img";
    Mtools("mformat -C -f 1440 -v MYDISK -N 12345678 -i " + Quote(img.string()) + " ::");
    MakeDir(img, "::GAMES");
    MakeDir(img, "::GAMES/SUB");
    MakeDir(img, "::EMPTY");
    testkit::WriteFile(dir / "a.txt", "first file\n");
    testkit::WriteFile(dir / "b.bin", std::string(70000, 'b') + "tail");   // many clusters
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "a.txt").string()) + " ::README.TXT");
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "b.bin").string()) + " ::GAMES/SUB/DEEP.BIN");
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "a.txt").string()) + " ::GAMES/PLAY.EXE");
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "a.txt").string()) + " '::GAMES/A long name.txt'");
    Mtools("mattrib -i " + Quote(img.string()) + " +h ::README.TXT");
    return img;
}

TEST(Tree, ImageTreeMatchesMtools) {
    testkit::TempDir dir;
    fs::path img = MakeNested(dir);
    media::DisketteTree t = TreeOf(img.string());
    EXPECT_EQ(t.kind, media::SourceKind::Image);
    EXPECT_EQ(t.source, img.string());
    EXPECT_EQ(t.imageSize, 1474560u);
    EXPECT_EQ(t.sha1, Capture("sha1sum " + Quote(img.string()) + " | cut -c1-40 | tr -d '\\n'"));
    EXPECT_EQ(t.serial, std::optional<uint32_t>(0x12345678));
    EXPECT_EQ(t.label, "MYDISK");
    // Depth-first, directory order, a directory before its contents.
    EXPECT_EQ(Paths(t), (std::vector<std::string>{"GAMES", "GAMES\\SUB", "GAMES\\SUB\\DEEP.BIN", "GAMES\\PLAY.EXE",
                                                   "GAMES\\ALONGN~1.TXT", "EMPTY", "README.TXT"}));
    // The same entries as mtools lists (long names aside), each file's CRC32 that of what mtype reads.
    std::string bare = Capture("MTOOLS_SKIP_CHECK=1 mdir -/ -b -a -i " + Quote(img.string()) + " ::");
    std::set<std::string> theirs;
    for (size_t at = 0, end; (end = bare.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string p = bare.substr(at + 3, end - at - 3);   // past "::/"
        if (!p.empty() && p.back() == '/') p.pop_back();
        std::replace(p.begin(), p.end(), '/', '\\');
        theirs.insert(p);
    }
    theirs.erase("GAMES\\A long name.txt");
    theirs.insert("GAMES\\ALONGN~1.TXT");
    std::vector<std::string> ours = Paths(t);
    EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), theirs);
    for (const media::TreeEntry& e : t.entries) {
        SCOPED_TRACE(e.path);
        if (e.attr & faDirectory) {
            EXPECT_FALSE(e.crc32);
            EXPECT_NE(e.firstCluster, 0u);
            continue;
        }
        std::string mpath = e.path;
        std::replace(mpath.begin(), mpath.end(), '\\', '/');
        std::string content = Capture("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(img.string()) + " " + Quote("::" + mpath));
        EXPECT_EQ(e.size, content.size());
        EXPECT_EQ(e.crc32, std::optional<uint32_t>(Crc(content)));
        EXPECT_NE(e.dosDate, 0);
    }
    auto hidden = std::find_if(t.entries.begin(), t.entries.end(), [](auto& e) { return e.path == "README.TXT"; });
    ASSERT_NE(hidden, t.entries.end());
    EXPECT_EQ(hidden->attr & faHidden, faHidden);

    // Without checksums the files are not read.
    media::DisketteTree quick = TreeOf(img.string(), false);
    EXPECT_EQ(Paths(quick), Paths(t));
    for (const auto& e : quick.entries) EXPECT_FALSE(e.crc32);
}

TEST(Tree, ReadFileByDosPath) {
    testkit::TempDir dir;
    fs::path img = MakeNested(dir);
    auto deep = media::ReadFile(img.string(), "games\\sub\\deep.bin");
    ASSERT_EQ(deep.index(), 0u);
    EXPECT_EQ(std::string(std::get<0>(deep).begin(), std::get<0>(deep).end()), testkit::ReadFile(dir / "b.bin"));
    struct Case {
        const char* path;
        int error;
    };
    // A name stored in small letters (as a damaged or foreign directory may hold) is found too.
    std::vector<uint8_t> b = Bytes(img);
    std::memcpy(&b[FindEntry(b, "PLAY    EXE")], "play    exe", 11);
    Store(img, b);
    auto play = media::ReadFile(img.string(), "GAMES\\PLAY.EXE");
    ASSERT_EQ(play.index(), 0u) << std::get<1>(play).message;
    EXPECT_EQ(std::get<0>(play).size(), 11u);
    for (const Case& c : {Case{"GAMES\\NONE.TXT", 2}, Case{"NOWHERE\\X.TXT", 3}, Case{"README.TXT\\X", 3},
                          Case{"GAMES", 5}, Case{"", 2}}) {
        auto r = media::ReadFile(img.string(), c.path);
        ASSERT_EQ(r.index(), 1u) << c.path;
        EXPECT_EQ(std::get<1>(r).dosError, c.error) << c.path;
    }
}

TEST(Tree, FolderTree) {
    testkit::TempDir dir;
    fs::create_directories(dir / "disk" / "Sub" / "deeper");
    testkit::WriteFile(dir / "disk" / "readme.txt", "hello");
    testkit::WriteFile(dir / "disk" / "Sub" / "deeper" / "a long file name.doc", "x");
    testkit::WriteFile(dir / "disk" / ".hidden", "");
    media::DisketteTree t = TreeOf((dir / "disk").string());
    EXPECT_EQ(t.kind, media::SourceKind::Folder);
    EXPECT_EQ(t.sha1, "");
    EXPECT_EQ(Paths(t), (std::vector<std::string>{"HIDDEN~1", "SUB", "SUB\\DEEPER", "SUB\\DEEPER\\ALONGF~1.DOC",
                                                   "README.TXT"}));
    EXPECT_EQ(t.entries.back().crc32, std::optional<uint32_t>(Crc("hello")));
    EXPECT_NE(t.entries.back().dosDate, 0);
    auto file = media::ReadFile((dir / "disk").string(), "SUB\\DEEPER\\ALONGF~1.DOC");
    ASSERT_EQ(file.index(), 0u);
    EXPECT_EQ(std::get<0>(file), std::vector<uint8_t>{'x'});
}

// A folder linked back into itself: each folder is walked once, the links
// stay as entries, and the tree ends instead of running to the depth limit.
TEST(Tree, FolderLinkedBackIntoItselfIsWalkedOnce) {
    testkit::TempDir dir;
    fs::create_directories(dir / "disk" / "sub");
    testkit::WriteFile(dir / "disk" / "sub" / "a.txt", "a");
    fs::create_directory_symlink("..", dir / "disk" / "sub" / "loop");
    fs::create_directory_symlink(".", dir / "disk" / "self");
    media::DisketteTree t = TreeOf((dir / "disk").string());
    EXPECT_EQ(Paths(t), (std::vector<std::string>{"SELF", "SUB", "SUB\\A.TXT", "SUB\\LOOP"}));
}

// A broken directory of an image is an error, never a partial tree; a file
// whose data cannot be followed to its end is kept, marked damaged, without a
// sum, and the rest of the tree is read as it is.
TEST(Tree, BrokenDirectoriesAreAnErrorDamagedFilesAreMarked) {
    testkit::TempDir dir;
    fs::path img = MakeNested(dir);
    std::vector<uint8_t> good = Bytes(img);
    const media::DisketteTree whole = TreeOf(img.string());
    size_t sub = FindEntry(good, "SUB        ");
    uint16_t subCluster = Le16(good, sub + 26);
    struct Case {
        const char* what;
        int damage;   // 0: a broken directory; 1: DEEP.BIN's data; 2: the data of DEEP.BIN and the files after it
        std::function<void(std::vector<uint8_t>&)> patch;
    };
    const Case cases[] = {
        {"a subdirectory that is its own parent", 0,
         [&](auto& b) { SetLe16(b, sub + 26, Le16(b, FindEntry(b, "GAMES      ") + 26)); }},
        {"a subdirectory outside the volume", 0, [&](auto& b) { SetLe16(b, sub + 26, 4000); }},
        {"EMPTY cross-linked to SUB's cluster", 0,
         [&](auto& b) { SetLe16(b, FindEntry(b, "EMPTY      ") + 26, subCluster); }},
        {"an image cut after its root directory", 0, [&](auto& b) { b.resize(33 * 512); }},
        {"a file whose chain ends early", 1, [&](auto& b) {
             uint16_t first = Le16(b, FindEntry(b, "DEEP    BIN") + 26);
             SetFat12(b, first, 0xFFF);
         }},
        // A file's own chain, read where the image lies in memory.
        {"a file whose chain leaves the volume", 1,
         [&](auto& b) { SetFat12(b, Le16(b, FindEntry(b, "DEEP    BIN") + 26), 4000); }},
        {"a file whose chain runs in a loop", 1, [&](auto& b) {
             uint16_t first = Le16(b, FindEntry(b, "DEEP    BIN") + 26);
             SetFat12(b, first + 5, first + 2);
         }},
        {"a file larger than the volume", 1, [&](auto& b) { b[FindEntry(b, "DEEP    BIN") + 31] = 0x10; }},
        {"an image cut inside a file", 2, [&](auto& b) {
             uint16_t first = Le16(b, FindEntry(b, "DEEP    BIN") + 26);
             b.resize((33 + first - 2 + 20) * 512);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.patch(bytes);
        Store(img, bytes);
        if (c.damage == 0) {
            EXPECT_EQ(TreeErrorOf(img.string()), DosError::DataError);
            continue;
        }
        const media::DisketteTree t = TreeOf(img.string());
        ASSERT_EQ(Paths(t), Paths(whole));
        for (size_t i = 0; i < t.entries.size(); ++i) {
            // PLAY.EXE and the long-named file of GAMES were written after DEEP.BIN.
            const std::string& path = t.entries[i].path;
            const bool later = path.rfind("GAMES\\", 0) == 0 && path.find('\\', 6) == std::string::npos &&
                               !(t.entries[i].attr & 0x10);
            const bool damaged = path == "GAMES\\SUB\\DEEP.BIN" || (c.damage == 2 && later);
            EXPECT_EQ(t.entries[i].damaged, damaged) << path;
            if (damaged)
                EXPECT_FALSE(t.entries[i].crc32.has_value());
            else
                EXPECT_EQ(t.entries[i].crc32, whole.entries[i].crc32) << t.entries[i].path;
        }
        EXPECT_TRUE(t.unreadable.empty());
    }
}

// A file in pieces (written into the hole another left) is summed in the
// order of its chain, not of its clusters on the volume; on a diskette
// (FAT12) and on a small hard disk volume (FAT16, 512-byte clusters).
TEST(Tree, FragmentedFileIsSummedInChainOrder) {
    testkit::TempDir dir;
    std::string content;
    for (int i = 0; i < 4000; ++i) content += static_cast<char>(i * 7 + i / 256);
    testkit::WriteFile(dir / "d.bin", content);
    for (const char* format : {"mformat -C -f 1440 -i IMG ::", "mkfs.fat -F 16 -s 1 -C IMG 16384"}) {
        SCOPED_TRACE(format);
        fs::path img = dir / "disk.img";
        fs::remove(img);
        std::string make = format;
        make.replace(make.find("IMG"), 3, Quote(img.string()));
        Mtools(make);
        AddFile(dir, img, "::A.BIN", 1536);
        AddFile(dir, img, "::HOLE.BIN", 1536);
        AddFile(dir, img, "::C.BIN", 512);
        Mtools("mdel -i " + Quote(img.string()) + " ::HOLE.BIN");
        Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "d.bin").string()) + " ::D.BIN");
        media::DisketteTree t = TreeOf(img.string());
        ASSERT_EQ(Paths(t), (std::vector<std::string>{"A.BIN", "D.BIN", "C.BIN"}));   // D.BIN took HOLE.BIN's entry too
        ASSERT_LT(t.entries[1].firstCluster, t.entries[2].firstCluster) << "D.BIN starts in the hole before C.BIN";
        EXPECT_EQ(t.entries[1].crc32, std::optional<uint32_t>(Crc(content)));
    }
}

// Cross-linked directories in the drive's listing: 200 root folders sharing one
// directory chain are damage, found at the second folder, not listed 200 times.
TEST(Tree, CrossLinkedDirectoriesInTheDrive) {
    testkit::TempDir dir;
    fs::path img = Format(dir, 1440);
    MakeDir(img, "::ONE");
    MakeDir(img, "::TWO");
    AddFile(dir, img, "::ONE/F.TXT");
    std::vector<uint8_t> b = Bytes(img);
    SetLe16(b, FindEntry(b, "TWO        ") + 26, Le16(b, FindEntry(b, "ONE        ") + 26));
    Store(img, b);
    InsertDiskette('A', img.string());
    ASSERT_EQ(ChangeDir("A:\\"), 0);
    EXPECT_EQ(Search("A:\\ONE\\*.*"), (std::vector<std::string>{".", "..", "F.TXT", "#18"}));
    EXPECT_EQ(Search("A:\\ONE\\*.*").back(), "#18");   // the same folder again is no cross-link
    EXPECT_EQ(Search("A:\\TWO\\*.*"), (std::vector<std::string>{"#154"}));
    EjectDiskette('A');
    EXPECT_EQ(TreeErrorOf(img.string()), DosError::DataError);
}

// Work run apart from this process: its result comes back, its faults do not.
TEST(Tree, IsolatedWorkCannotHarmTheProcess) {
    std::vector<uint8_t> out;
    std::string message;
    EXPECT_TRUE(RunIsolated([](std::vector<uint8_t>& o, std::string&) { o.assign(100000, 7); return true; }, 10, 1 << 20,
                            out, message));
    EXPECT_EQ(out, std::vector<uint8_t>(100000, 7));
    EXPECT_FALSE(RunIsolated([](std::vector<uint8_t>&, std::string& m) { m = "bad header"; return false; }, 10, 1 << 20,
                             out, message));
    EXPECT_EQ(message, "bad header");
    EXPECT_FALSE(RunIsolated([](std::vector<uint8_t>&, std::string&) { raise(SIGSEGV); return true; }, 10, 1 << 20, out,
                             message));
    EXPECT_EQ(message, "the image reader crashed (signal 11)");
    EXPECT_FALSE(RunIsolated([](std::vector<uint8_t>&, std::string&) { for (;;) pause(); return true; }, 1, 1 << 20, out,
                             message));
    EXPECT_EQ(message, "the image reader took longer than 1 s");
    EXPECT_FALSE(RunIsolated([](std::vector<uint8_t>& o, std::string&) { o.assign(5000, 1); return true; }, 10, 4000, out,
                             message));
    EXPECT_EQ(message, "the image reader delivered too much");
}

// A FIFO is no diskette source: refused at once, never waited on.
TEST(Tree, FifoIsRefusedAtOnce) {
    testkit::TempDir dir;
    fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(TreeErrorOf(fifo.string()), DosError::UnknownMedium);
    InsertDiskette('A', fifo.string());
    EXPECT_EQ(ChangeDir("A:\\"), DosError::UnknownMedium);
    EjectDiskette('A');
    testkit::RunResult r;
    int rc = testkit::Shell("timeout 10 " FLOPPO_BINARY " --dir " + Quote(fifo.string()) + " 2>" +
                            Quote((dir / "err").string()));
    EXPECT_EQ(rc, DosError::UnknownMedium);
    EXPECT_NE(testkit::ReadFile(dir / "err").find("neither"), std::string::npos) << testkit::ReadFile(dir / "err");
}

}  // namespace
