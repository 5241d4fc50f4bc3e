// What the catalogue does with its details store and its own files when the
// disk is full, when the store may not be written, when a file is damaged,
// crafted or no regular file, and when a link is planted where the program
// creates a file: no detail is ever thrown away for a store that is only
// unwritable, nothing is grown or followed, and every refusal is a message.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/store.h"
#include "catalog_bytes.h"
#include "diskimage.h"
#include "platform/fileio.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalog::Catalog;
using catalog::StagedDiskette;
using catalogbytes::Disk;
using testkit::Quote;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

const Disk A = {"1", "1", "ALT", "2", "1/1", "360 ", "a", "b", "DEMO", "Freeware", "no label"};
const Disk B = {"1", "2", "BETA", "1", "1/1", "720 ", "", "", "Spiele", "PD", "B"};
const Disk C = {"2", "1", "GAMMA", "3", "1/2", "1.44", "", "", "Tools", "PD", "C"};

StagedDiskette Staged(const Disk& d, int files) {
    StagedDiskette s;
    std::string bytes = catalogbytes::DiskBytes(d);
    RecordFromBytes(s.disk, bytes.data());
    media::DisketteTree t;
    t.source = "/images/" + d.name + ".img";
    t.imageSize = 1474560;
    t.sha1 = std::string(40, char('a' + d.name.size() % 6));
    for (int i = 0; i < files; ++i) {
        t.entries.push_back({"DIR\\FILE" + std::to_string(i) + ".TXT", uint32_t(i), 0x5A21, 0x6000, 0x20,
                             uint32_t(i), uint32_t(2 + i)});
        if (i < 20) s.names.emplace_back("FILE" + std::to_string(i) + ".TXT");
    }
    s.details = t;
    return s;
}

// The store's diskettes and their file counts, read without the program.
std::set<std::string> Rows(const fs::path& db) {
    std::set<std::string> rows;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {"<cannot open>"};
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT d.record, d.box, d.number, (SELECT count(*) FROM files f WHERE f.record=d.record) "
                          "FROM diskettes d", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < 4; ++i) row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + " ";
        rows.insert(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

// Whatever in dir carries ".damaged" in its name.
std::vector<std::string> DamagedNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".damaged") != std::string::npos) names.push_back(e.path().filename());
    return names;
}

// Runs body in a child process and returns its exit code (-signal when killed).
int InChild(const std::function<int()>& body) {
    pid_t kid = fork();
    if (kid == 0) _exit(body());
    int status = 0;
    waitpid(kid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// As the user nobody (root may write any file whatever its mode).
bool BecomeNobody() { return setgroups(0, nullptr) == 0 && setgid(NoGroup) == 0 && setuid(Nobody) == 0; }

class StoreSafetyTest : public ::testing::Test {
protected:
    testkit::TempDir tmp;
    fs::path data;

    void SetUp() override {
        data = tmp / "data";
        fs::create_directory(data);
    }
    void Fill() {
        Catalog cat(data.string());
        ASSERT_FALSE(cat.Commit(Staged(A, 1000)));
        ASSERT_FALSE(cat.Commit(Staged(B, 800)));
    }
    fs::path Db() const { return data / "floppothek.db"; }
    std::string File(const std::string& name) const { return testkit::ReadFile(data / name); }
};

// A full disk (here: a file-size limit at the store log's present end, so
// that the record files and the journal still fit but the store's next
// write does not) and a store its user may not write. Neither is damaged:
// every detail stays, nothing is moved aside, and the failure is reported.
TEST_F(StoreSafetyTest, FullDiskKeepsTheDetailsAndTheStepWaitsInTheJournal) {
    Fill();
    const std::set<std::string> before = Rows(Db());
    ASSERT_EQ(before.size(), 2u);
    const uintmax_t wal = fs::file_size(data / "floppothek.db-wal");
    ASSERT_GT(wal, 40000u);
    int code = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(wal), rlim_t(wal)};
        setrlimit(RLIMIT_FSIZE, &limit);
        Catalog cat(data.string());
        catalog::Error e = cat.Commit(Staged(C, 300));
        return e.code == catalog::StoreBehind && e.message.find("floppothek.db") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the commit did not report that the store could not follow";
    EXPECT_EQ(Rows(Db()), before);
    EXPECT_TRUE(DamagedNames(data).empty());
    EXPECT_EQ(fs::file_size(data / "ARCHDSK.DAT"), 3u * DiskRecordSize);   // the diskette is catalogued
    EXPECT_TRUE(fs::exists(data / "floppothek.jnl"));                       // its details wait there

    // While the step waits, no other change goes ahead of it.
    {
        Catalog cat(data.string());
        int refused = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{rlim_t(wal), rlim_t(wal)};
            setrlimit(RLIMIT_FSIZE, &limit);
            return cat.Commit(Staged(A, 1)).code == catalog::StoreUnwritable ? 0 : 1;
        });
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(fs::file_size(data / "ARCHDSK.DAT"), 3u * DiskRecordSize);
    }
    // With room again, the next start brings the store in step.
    Catalog cat(data.string());
    EXPECT_FALSE(cat.Recover());
    EXPECT_TRUE(cat.HasDetails(2));
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
    EXPECT_EQ(Rows(Db()).size(), 3u);
}

TEST_F(StoreSafetyTest, StoreTheUserMayNotWriteRefusesTheChange) {
    Fill();
    const std::set<std::string> before = Rows(Db());
    const std::string disks = File("ARCHDSK.DAT"), contents = File("inh.dat");
    // The catalogue is shared (record files writable by all), its store is not.
    fs::permissions(tmp.path, fs::perms::all);
    fs::permissions(data, fs::perms::all);
    for (const char* name : {"ARCHDSK.DAT", "inh.dat", "floppothek.lock"})
        fs::permissions(data / name, fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec &
                                         ~fs::perms::owner_exec);
    for (const char* name : {"floppothek.db", "floppothek.db-wal", "floppothek.db-shm"})
        if (fs::exists(data / name)) fs::permissions(data / name, fs::perms::owner_read | fs::perms::group_read |
                                                                       fs::perms::others_read);
    struct Change {
        const char* name;
        std::function<catalog::Error(Catalog&)> run;
    };
    const std::vector<Change> changes = {
        {"commit", [](Catalog& c) { return c.Commit(Staged(C, 3)); }},
        {"move", [](Catalog& c) { return c.Move(0, "9", "9"); }},
        {"delete", [](Catalog& c) { return c.Delete(1); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        int code = InChild([&] {
            if (!BecomeNobody()) return 2;
            Catalog cat(data.string());
            catalog::Error e = change.run(cat);
            return e.code == catalog::StoreUnwritable && e.message.find("floppothek.db") != std::string::npos ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(File("ARCHDSK.DAT"), disks);
        EXPECT_EQ(File("inh.dat"), contents);
        EXPECT_EQ(Rows(Db()), before);
        EXPECT_TRUE(DamagedNames(data).empty());
    }
}

// Only a store SQLite cannot read as a database goes aside, and whole: its
// log and shared-memory file go beside it, never deleted.
TEST_F(StoreSafetyTest, DamagedStoreGoesAsideWithItsLog) {
    Fill();
    const std::string wal = File("floppothek.db-wal");
    ASSERT_FALSE(wal.empty());
    testkit::WriteFile(Db(), std::string(8192, 'x'));
    testkit::WriteFile(data / "floppothek.db-shm", std::string(32768, '\0'));
    Catalog cat(data.string());
    EXPECT_FALSE(cat.Recover());
    EXPECT_NE(cat.StoreNotice().find("rebuilt"), std::string::npos);
    EXPECT_TRUE(File("floppothek.db.damaged") == std::string(8192, 'x'));
    EXPECT_TRUE(File("floppothek.db.damaged-wal") == wal);
    EXPECT_TRUE(fs::exists(data / "floppothek.db.damaged-shm"));
    ASSERT_FALSE(cat.Commit(Staged(C, 3)));
    EXPECT_TRUE(cat.HasDetails(2));
}

// A new store, its log, the lock and the files a delete writes anew take the
// owner, group and mode of the catalogue's files: a shared catalogue stays shared.
TEST_F(StoreSafetyTest, NewFilesTakeThePermissionsOfTheCatalogue) {
    testkit::WriteFile(data / "ARCHDSK.DAT", catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(B));
    testkit::WriteFile(data / "inh.dat", catalogbytes::ContentFile(A, {"X.TXT"}));
    for (const char* name : {"ARCHDSK.DAT", "inh.dat"}) {
        ASSERT_EQ(chown((data / name).c_str(), Nobody, NoGroup), 0);
        ASSERT_EQ(chmod((data / name).c_str(), 0664), 0);
    }
    auto owned = [&](const std::string& name) {
        struct stat st {};
        if (stat((data / name).c_str(), &st) != 0) return std::string("<none>");
        char text[64];
        std::snprintf(text, sizeof text, "%u:%u %o", unsigned(st.st_uid), unsigned(st.st_gid), unsigned(st.st_mode & 0777));
        return std::string(text);
    };
    const std::string shared = std::to_string(Nobody) + ":" + std::to_string(NoGroup) + " 664";
    mode_t old = umask(022);
    Catalog cat(data.string());
    EXPECT_FALSE(cat.Commit(Staged(C, 3)));
    for (const char* name : {"floppothek.db", "floppothek.db-wal", "floppothek.lock"}) EXPECT_EQ(owned(name), shared) << name;
    EXPECT_FALSE(cat.Delete(0));
    for (const char* name : {"ARCHDSK.DAT", "inh.dat"}) EXPECT_EQ(owned(name), shared) << name;
    umask(old);
}

// Journals no change of this program writes: a valid checksum over an
// earlier size far beyond the file (it would grow ARCHDSK.DAT to a terabyte),
// a patch beyond that size, and a sparse file of 50 GB. Refused with a
// message naming the journal; nothing is applied, nothing grown.
TEST_F(StoreSafetyTest, CraftedJournalsAreRefusedNotApplied) {
    auto journal = [](uint64_t sizeBefore, uint64_t patchAt) {
        std::string body;
        auto put = [&body](uint64_t v, int n) {
            for (int i = 0; i < n; ++i) body.push_back(char(v >> (8 * i)));
        };
        put(0x1234, 8);              // id
        body.push_back(char(1));     // a commit without details
        put(sizeBefore, 8);          // ARCHDSK.DAT before
        put(uint64_t(-1), 8);        // inh.dat did not exist
        put(0, 4);                   // record
        body.append(10, '\0');       // box and number
        put(patchAt == 0 ? 0 : 1, 4);
        if (patchAt != 0) {
            body.push_back(char(0));
            put(patchAt, 8);
            put(4, 4);
            body += "XXXX";
        }
        std::string head = std::string("FLOJNL01", 8) + std::string(8, '\0');
        uint32_t sum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        std::string tail;
        for (int i = 0; i < 4; ++i) tail.push_back(char(sum >> (8 * i)));
        return head + body + tail;
    };
    const std::string disks = catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(B);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const fs::path jnl = data / "floppothek.jnl";
    const std::vector<Case> cases = {
        {"a terabyte before", [&] { testkit::WriteFile(jnl, journal(uint64_t(1) << 40, 0)); }},
        {"a patch behind the old size", [&] { testkit::WriteFile(jnl, journal(DiskRecordSize, uint64_t(1) << 40)); }},
        {"a sparse 50 GB journal", [&] {
             testkit::WriteFile(jnl, journal(DiskRecordSize, 0));
             fs::resize_file(jnl, uint64_t(50) << 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::WriteFile(data / "ARCHDSK.DAT", disks);
        c.plant();
        Catalog cat(data.string());
        catalog::Error e = cat.Recover();
        EXPECT_EQ(e.code, catalog::BadFile);
        EXPECT_NE(e.message.find("floppothek.jnl"), std::string::npos) << e.message;
        ASSERT_EQ(fs::file_size(data / "ARCHDSK.DAT"), disks.size());
        EXPECT_EQ(File("ARCHDSK.DAT"), disks);
        EXPECT_TRUE(fs::exists(jnl));   // kept for whoever looks into it
        fs::remove(jnl);
    }
}

// ---- the commands -------------------------------------------------------------------------

class StoreSafetyCliTest : public StoreSafetyTest {
protected:
    testkit::TempDir images;
    std::vector<fs::path> Images(int n, const std::string& prefix) {
        std::vector<fs::path> made;
        for (int i = 0; i < n; ++i) {
            std::string name = prefix + std::to_string(i) + ".img";
            fs::path img = diskimage::Format(images, 360, name);
            testkit::WriteFile(images / "own.txt", name);
            diskimage::Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((images / "own.txt").string()) +
                              " ::OWN.TXT");
            made.push_back(img);
        }
        return made;
    }
    static std::string Joined(const std::vector<fs::path>& paths) {
        std::string all;
        for (const fs::path& p : paths) all += " " + Quote(p.string());
        return all;
    }
    testkit::CliResult Ingest(const std::vector<fs::path>& imgs, const std::string& env = "") {
        return testkit::Cli(data, "ingest --box 7" + Joined(imgs), std::nullopt, env);
    }
};

// `ingest` onto a disk that fills up while the details are written: exit 5
// with the store's message, the details of the earlier diskettes all there,
// nothing moved aside; a rerun with room catalogues none of them again.
TEST_F(StoreSafetyCliTest, IngestOntoAFullDiskSaysSoAndARerunCataloguesNothingTwice) {
    std::vector<fs::path> first = Images(6, "a"), second = Images(6, "b");
    ASSERT_EQ(Ingest(first).exitCode, 0);
    const std::set<std::string> before = Rows(Db());
    ASSERT_EQ(before.size(), 6u);
    const uintmax_t wal = fs::file_size(data / "floppothek.db-wal");
    // ulimit -f counts kilobytes: the store's log may not grow.
    testkit::CliResult full =
        Ingest(second, "trap '' XFSZ; ulimit -f " + std::to_string(wal / 1024) + "; ");
    EXPECT_EQ(full.exitCode, 5) << full.err;
    EXPECT_NE(full.err.find("floppothek.db"), std::string::npos) << full.err;
    std::set<std::string> after = Rows(Db());
    for (const std::string& row : before) EXPECT_TRUE(after.count(row)) << row;
    EXPECT_TRUE(DamagedNames(data).empty());
    const uintmax_t records = fs::file_size(data / "ARCHDSK.DAT");

    EXPECT_GT(records, 6u * DiskRecordSize);   // the run did catalogue

    // The rerun brings the waiting details in first, and so knows every image
    // catalogued before: each of the twelve is in once, with its details.
    testkit::CliResult rerun = Ingest(second);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(fs::file_size(data / "ARCHDSK.DAT"), 12u * DiskRecordSize) << rerun.out;
    EXPECT_EQ(Rows(Db()).size(), 12u);
}

// `ingest` by a user who may write the record files but not the store: exit
// 5 and a message; nothing catalogued, nothing lost.
TEST_F(StoreSafetyCliTest, IngestIntoAStoreTheUserMayNotWriteIsRefused) {
    ASSERT_EQ(Ingest(Images(3, "a")).exitCode, 0);
    const std::set<std::string> before = Rows(Db());
    const std::string disks = File("ARCHDSK.DAT");
    fs::permissions(tmp.path, fs::perms::all);
    fs::permissions(images.path, fs::perms::all);
    fs::permissions(data, fs::perms::all);
    for (const char* name : {"ARCHDSK.DAT", "inh.dat", "floppothek.lock"}) chmod((data / name).c_str(), 0666);
    std::vector<fs::path> more = Images(2, "b");
    for (const fs::path& p : more) chmod(p.c_str(), 0644);
    testkit::CliResult r = Ingest(more, "setpriv --reuid=nobody --regid=nogroup --clear-groups ");
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_NE(r.err.find("floppothek.db"), std::string::npos) << r.err;
    EXPECT_EQ(File("ARCHDSK.DAT"), disks);
    EXPECT_EQ(Rows(Db()), before);
    EXPECT_TRUE(DamagedNames(data).empty());
}

// A FIFO (or a directory) where a catalogue file belongs: the command ends
// at once with exit 3 and names the file; nothing waits on it.
TEST_F(StoreSafetyCliTest, NoRegularFileWhereACatalogueFileBelongsIsNamed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ARCHDSK.DAT", "list"},
        {"floppothek.jnl", "delete 1/1"},
        {"floppothek.lock", "delete 1/1"},
        {"floppothek.db", "delete 1/1"},
        {"floppothek.db", "find --path '*'"},
        {"floppothek.db", "list 1/1"},
        {"inh.dat", "find --name X"},
    };
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        for (const auto& e : fs::directory_iterator(data)) fs::remove_all(e.path());
        testkit::WriteFile(data / "ARCHDSK.DAT", catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(B));
        testkit::WriteFile(data / "inh.dat", catalogbytes::ContentFile(A, {"X.TXT"}));
        fs::remove(data / name);
        ASSERT_EQ(mkfifo((data / name).c_str(), 0644), 0);
        testkit::CliResult r = testkit::Cli(data, command, std::nullopt, "timeout 20 ");
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
}

// A link planted where the program makes its own files (the lock, the
// journal, the files a delete writes anew, an export's and an extract's
// temporary): the file it leads to stays as it was. A link at a name the
// program only ever makes anew (the temporaries) is removed and the command
// works; a link in place of the lock or the journal, which stay and are
// opened again, is refused with a message naming it (it is not ours to remove).
TEST_F(StoreSafetyCliTest, PlantedLinksAreNeverFollowed) {
    const fs::path victim = tmp / "victim.txt";
    struct Case {
        std::string link;   // relative to the data directory
        std::string command;
        int exitCode;
        bool dangling;      // the link leads to no file yet (none may be made there)
    };
    const std::vector<Case> cases = {
        {"floppothek.lock", "delete 1/2", 3, false},
        {"floppothek.jnl", "delete 1/2", 3, false},
        {"ARCHDSK.DAT.new", "delete 1/2", 0, true},
        {"inh.dat.new", "delete 1/2", 0, true},
        {"out.csv.part", "export --format json --output out.csv", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        for (const auto& e : fs::directory_iterator(data)) fs::remove_all(e.path());
        testkit::WriteFile(data / "ARCHDSK.DAT", catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(B));
        testkit::WriteFile(data / "inh.dat", catalogbytes::ContentFile(A, {"X.TXT"}) + catalogbytes::ContentFile(B, {"Y.TXT"}));
        fs::remove(victim);
        if (!c.dangling) testkit::WriteFile(victim, "precious");
        fs::create_symlink(victim, data / c.link);
        testkit::CliResult r = testkit::Cli(data, c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_NE(r.err.find(c.link), std::string::npos) << r.err;
        }
        if (c.dangling) {
            EXPECT_FALSE(fs::exists(victim));
        } else {
            EXPECT_EQ(testkit::ReadFile(victim), "precious");
        }
    }
}

}  // namespace
