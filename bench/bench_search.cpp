// Searching a large catalogue: the program's scans against the plain
// algorithm that reads ARCHDSK.DAT again for every matching content record.
//
// usage: bench_search DIR   (DIR holds ARCHDSK.DAT and inh.dat, e.g. from
// tools/gen_catalogue.py). Times the time to each next hit (what the user
// waits for after Enter) and whole passes, side by side, as ratios. The
// program's passes are run five times each; the median run is reported.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/state.h"
#include "plain_search.h"
#include "catalog/scan.h"

namespace {

using plain::Clock;
using plain::MsSince;

struct Timing {
    size_t hits = 0;
    double firstMs = 0;      // Enter to the first hit (includes opening and mapping)
    double meanNextMs = 0;   // mean time from one hit to the next
    double maxNextMs = 0;    // longest wait for a next hit (or for the end after the last)
    double passMs = 0;       // the whole pass, hits included
};

// Reads a hit's record as the result browser does.
void ReadHitRecord(RecordFile& disks, uint32_t r) {
    DiskRecord record;
    Seek(disks, r);
    ReadRecord(disks, &record);
}

Timing Summarise(const std::vector<double>& stamps, double passMs) {
    Timing t;
    t.hits = stamps.size();
    t.passMs = passMs;
    if (!stamps.empty()) t.firstMs = stamps[0];
    double prev = stamps.empty() ? 0 : stamps[0], sum = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        double d = stamps[i] - prev;
        sum += d;
        t.maxNextMs = std::max(t.maxNextMs, d);
        prev = stamps[i];
    }
    t.maxNextMs = std::max(t.maxNextMs, passMs - prev);
    t.meanNextMs = stamps.size() > 1 ? sum / double(stamps.size() - 1) : 0;
    return t;
}

Timing FastExtension(const std::string& text) {
    std::vector<double> stamps;
    Clock::time_point start = Clock::now();
    ContentScan scan;
    StartExtensionScan(scan, text);
    RecordFile disks;
    OpenExisting(disks, DiskFileName, DiskRecordSize);
    ContentHit hit;
    while (NextExtensionHit(scan, hit)) {
        ReadHitRecord(disks, hit.diskRecord);
        stamps.push_back(MsSince(start));
    }
    CloseFile(disks);
    EndContentScan(scan);
    return Summarise(stamps, MsSince(start));
}

// The whole name criterion: file names, then program names and remarks.
Timing FastName(const std::string& text) {
    std::vector<double> stamps;
    Clock::time_point start = Clock::now();
    ContentScan scan;
    StartFileNameScan(scan, text);
    RecordFile disks;
    OpenExisting(disks, DiskFileName, DiskRecordSize);
    ContentHit hit;
    while (NextFileNameHit(scan, hit)) {
        ReadHitRecord(disks, hit.diskRecord);
        stamps.push_back(MsSince(start));
    }
    CloseFile(disks);
    EndContentScan(scan);
    DiskScan second;
    StartProgramNameScan(second, text);
    DiskRecord record;
    uint32_t r;
    while (NextProgramNameHit(second, record, r)) stamps.push_back(MsSince(start));
    EndDiskScan(second);
    return Summarise(stamps, MsSince(start));
}

// The second stage done plainly: one positioned read per record.
void PlainProgramNames(const std::string& text, std::vector<double>& stamps, Clock::time_point start,
                       double budgetMs, bool& finished) {
    RecordFile disks;
    OpenExisting(disks, DiskFileName, DiskRecordSize);
    uint32_t n = RecordCount(disks);
    for (uint32_t r = 0; r < n; ++r) {
        if (MsSince(start) > budgetMs) {
            finished = false;
            break;
        }
        DiskRecord record;
        Seek(disks, r);
        ReadRecord(disks, &record);
        int times = CountOccurrences(UpcaseLetters(record.Remark1.View()), text) +
                    CountOccurrences(UpcaseLetters(record.ProgramName.View()), text) +
                    CountOccurrences(UpcaseLetters(record.Remark2.View()), text);
        for (int i = 0; i < times; ++i) stamps.push_back(MsSince(start));
    }
    CloseFile(disks);
}

// The plain algorithm: one run from the start of inh.dat (the whole pass when
// it ends within the budget) and, for searches with many hits, runs started at
// a quarter, half and three quarters of inh.dat, so that the time per hit is
// taken over diskettes from all of ARCHDSK.DAT.
struct PlainTiming {
    Timing fromStart;
    bool finished = false;
    double meanNextMs = 0;   // over all sampled runs
    size_t sampledHits = 0;
};

PlainTiming PlainRun(bool name, const std::string& text, uint32_t contentCount, double budgetMs) {
    PlainTiming p;
    const size_t maxHits = 500;
    double sum = 0;
    size_t gaps = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
        uint32_t from = uint32_t(uint64_t(contentCount) * quarter / 4);
        bool finished = true;
        Clock::time_point start = Clock::now();
        std::vector<plain::Hit> hits = name ? plain::FileNameHits(text, maxHits, budgetMs / 4, finished, from)
                                            : plain::ExtensionHits(text, maxHits, budgetMs / 4, finished, from);
        std::vector<double> stamps;
        for (const plain::Hit& h : hits) stamps.push_back(h.atMs);
        if (quarter == 0 && name && finished) PlainProgramNames(text, stamps, start, budgetMs / 4, finished);
        Timing t = Summarise(stamps, MsSince(start));
        if (quarter == 0) {
            p.fromStart = t;
            p.finished = finished;
            if (finished) break;   // the whole pass was timed
        }
        if (t.hits > 1) {
            sum += t.meanNextMs * double(t.hits - 1);
            gaps += t.hits - 1;
        }
        p.sampledHits += t.hits;
    }
    p.meanNextMs = gaps ? sum / double(gaps) : 0;
    if (p.finished) p.sampledHits = p.fromStart.hits;
    return p;
}

long PeakKilobytes() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void Report(const char* what, const Timing& fast, const PlainTiming& slow) {
    std::printf("%s\n", what);
    if (fast.hits == 0)
        std::printf("  program: no hit; whole pass %.1f ms\n", fast.passMs);
    else
        std::printf("  program: %zu hits; first hit after %.2f ms; next hit: mean %.4f ms, longest %.2f ms; "
                    "whole pass %.1f ms\n", fast.hits, fast.firstMs, fast.meanNextMs, fast.maxNextMs, fast.passMs);
    double plainPass = slow.fromStart.passMs;
    if (slow.finished && slow.fromStart.hits == 0) {
        std::printf("  plain:   no hit; whole pass %.1f ms\n", plainPass);
    } else if (slow.finished) {
        std::printf("  plain:   %zu hits; next hit: mean %.4f ms; whole pass %.1f ms\n", slow.fromStart.hits,
                    slow.meanNextMs, plainPass);
    } else if (slow.sampledHits == 0 || slow.meanNextMs <= 0) {
        // Too few hits in the stretches to time a next hit: no estimate, only a bound.
        std::printf("  plain:   stopped after %.0f ms without reaching the end (raise the budget)\n", plainPass);
        std::printf("  ratio per whole pass (plain / program): more than %.0f x\n", plainPass / fast.passMs);
        return;
    } else {
        plainPass = slow.fromStart.firstMs + slow.meanNextMs * double(fast.hits > 0 ? fast.hits - 1 : 0);
        std::printf("  plain:   %zu hits timed in four stretches of inh.dat; next hit: mean %.4f ms; "
                    "whole pass estimated %.1f s\n", slow.sampledHits, slow.meanNextMs, plainPass / 1000);
    }
    if (fast.hits > 1 && fast.meanNextMs > 0 && slow.meanNextMs > 0)
        std::printf("  ratio per next hit (plain / program): %.0f x\n", slow.meanNextMs / fast.meanNextMs);
    std::printf("  ratio per whole pass (plain / program): %.0f x\n", plainPass / fast.passMs);
}

}  // namespace

// One step of a fresh-process comparison (scripts/bench-search runs each in
// a process of its own): a whole pass of the program's scan, or the plain
// reference that reads inh.dat through in 1 MB blocks. Prints milliseconds.
int FreshProcessStep(const std::string& what) {
    Clock::time_point start = Clock::now();
    if (what == "read") {
        std::FILE* f = std::fopen(ContentFileName, "rb");
        if (f == nullptr) return 1;
        std::vector<char> block(1024 * 1024);
        size_t total = 0;
        while (size_t n = std::fread(block.data(), 1, block.size(), f)) total += n;
        std::fclose(f);
        if (total == 0) return 1;
    } else if (what == "ext") {
        FastExtension("QQQ");
    } else if (what == "name") {
        FastName("ZQZQ");
    } else {
        return 64;
    }
    std::printf("%.3f\n", MsSince(start));
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_search DIR [BUDGET-MS] | bench_search DIR --fresh read|ext|name\n");
        return 64;
    }
    if (chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    CatalogFileName = DiskFileName;
    if (argc > 3 && std::string(argv[2]) == "--fresh") return FreshProcessStep(argv[3]);
    // Time allowed to each plain run (the plain passes with many hits take hours).
    double budgetMs = argc > 2 ? std::stod(argv[2]) : 20000;

    uint32_t contentCount = 0;
    {
        RecordFile f;
        OpenExisting(f, DiskFileName, DiskRecordSize);
        uint32_t n = RecordCount(f);
        CloseFile(f);
        OpenExisting(f, ContentFileName, ContentRecordSize);
        contentCount = RecordCount(f);
        CloseFile(f);
        std::printf("catalogue: %u diskettes, %u content records\n", n, contentCount);
    }

    struct Case {
        const char* what;
        bool name;
        std::string text;
    } cases[] = {
        {"extension EXE (many hits)", false, "EXE"},
        {"extension QQQ (no hit)", false, "QQQ"},
        {"name README (file names, then program names and remarks)", true, "README"},
        {"name ZQZQ (no hit)", true, "ZQZQ"},
        {"name ZQEND (one hit, the last content record)", true, "ZQEND"},
    };
    // The program's scans first, so that the peak memory is theirs alone.
    // Each pass runs five times and the run with the median whole pass is
    // reported, so that one disturbed run on a busy machine does not decide.
    std::vector<Timing> fast;
    for (const Case& c : cases) {
        std::vector<Timing> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(c.name ? FastName(c.text) : FastExtension(c.text));
        std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.passMs < b.passMs; });
        fast.push_back(runs[runs.size() / 2]);
    }
    long peak = PeakKilobytes();

    // A box search pass and one diskette's listing, which read the files through too.
    Clock::time_point start = Clock::now();
    DiskScan box;
    StartBoxScan(box, "9999", "1");
    DiskRecord record;
    uint32_t r;
    size_t boxHits = 0;
    while (NextBoxHit(box, record, r)) ++boxHits;
    EndDiskScan(box);
    double boxMs = MsSince(start);
    start = Clock::now();
    RecordStream listing;
    StartListing(listing);
    ShortString<12> name;
    size_t listed = 0;
    while (NextListedName(listing, "500", "7", name)) ++listed;
    CloseStream(listing);
    double listMs = MsSince(start);
    peak = std::max(peak, PeakKilobytes());

    for (size_t i = 0; i < std::size(cases); ++i)
        Report(cases[i].what, fast[i], PlainRun(cases[i].name, cases[i].text, contentCount, budgetMs));
    std::printf("box 9999 / 1 (no hit): whole pass %.1f ms (%zu hits)\n", boxMs, boxHits);
    std::printf("contents of box 500 / 7: %zu names listed, inh.dat read through in %.1f ms\n", listed, listMs);
    std::printf("peak memory of the program's scans: %.1f MB\n", double(peak) / 1024.0);
    return 0;
}
