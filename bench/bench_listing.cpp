// The box listing of 5,000 diskettes, all in one box, printed to a file: the
// program's listing against a plain reference that reads ARCHDSK.DAT in
// 64 KB blocks and writes the same kind of line per diskette through a
// buffered stream. Both run in this process (the user starts a listing from
// the running program); they alternate, and the figure is the median of the
// paired ratios. Goal: within 2x of the reference.
//
// usage: bench_listing [RUNS]   (works in a directory of its own under /tmp)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/state.h"
#include "catalog/records.h"
#include "platform/backend.h"
#include "dos/dos.h"
#include "platform/input.h"
#include "dos/printer.h"
#include "platform/system.h"
#include "plain_search.h"
#include "print/print.h"

namespace {

using plain::Clock;
using plain::MsSince;

constexpr int Diskettes = 5000;

void WriteCatalogue() {
    std::FILE* f = std::fopen("ARCHDSK.DAT", "wb");
    for (int i = 0; i < Diskettes; ++i) {
        DiskRecord r;
        r.Box = "1";
        r.NumberInBox = std::to_string(i % 9999 + 1);
        r.ProgramName = "PROGRAMM" + std::to_string(i);
        r.Version = "1.0";
        r.DiskOfSet = "1/1";
        r.Format = "1.44";
        r.Remark1 = "Eine Bemerkung zur Diskette";
        r.Remark2 = "Beschreibung";
        r.Category = "DEMO";
        r.Status = "Standardsoftware";
        r.Label = "no label";
        std::fwrite(&r, sizeof r, 1, f);
    }
    std::fclose(f);
}

double ProgramListing() {
    Clock::time_point start = Clock::now();
    PushKey('W');   // "Drucker bereit": go on
    PrintBoxListing();
    return MsSince(start);
}

// The plain reference: blocks in, a formatted line per matching record out.
double PlainListing() {
    Clock::time_point start = Clock::now();
    std::FILE* in = std::fopen("ARCHDSK.DAT", "rb");
    std::FILE* out = std::fopen("plain.prn", "wb");
    std::vector<char> block(64 * 1024 / sizeof(DiskRecord) * sizeof(DiskRecord));
    while (size_t n = std::fread(block.data(), 1, block.size(), in)) {
        for (size_t at = 0; at + sizeof(DiskRecord) <= n; at += sizeof(DiskRecord)) {
            DiskRecord r;
            RecordFromBytes(r, block.data() + at);
            if (!(r.Box == "1")) continue;
            std::fprintf(out, "     %3.*s/%-3.*s  %-20.*s   %-4.*s   %-5.*s  %-6.*s %.*s\r\n",
                         int(r.Box.Length()), r.Box.text, int(r.NumberInBox.Length()), r.NumberInBox.text,
                         int(r.ProgramName.Length()), r.ProgramName.text, int(r.Version.Length()), r.Version.text,
                         int(r.Format.Length()), r.Format.text, int(r.DiskOfSet.Length()), r.DiskOfSet.text,
                         int(r.Remark1.Length()), r.Remark1.text);
        }
    }
    std::fclose(in);
    std::fclose(out);
    return MsSince(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    std::string dir = std::filesystem::temp_directory_path() / ("bench-listing-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (chdir(dir.c_str()) != 0) return 1;
    WriteCatalogue();
    Options.headless = true;
    PrinterOpen("file:" + dir + "/listing.prn");
    DataPath = CurrentDir();
    CatalogFileName = "ARCHDSK.DAT";
    ListingBoxText = "1";
    FromNumberText = "";

    std::vector<double> ours, plainMs, ratios;
    for (int i = 0; i < runs; ++i) {
        double a = ProgramListing();
        double b = PlainListing();
        ours.push_back(a);
        plainMs.push_back(b);
        ratios.push_back(a / b);
    }
    uintmax_t bytes = std::filesystem::file_size(dir + "/listing.prn");
    std::printf("box listing of %d diskettes (%ju bytes printed), %d paired runs in one process:\n", Diskettes, bytes,
                runs);
    std::printf("  program %.2f ms, plain buffered reference %.2f ms (medians)\n", Median(ours), Median(plainMs));
    std::printf("  program / reference: %.2f (median of the paired ratios; goal: at most 2)\n", Median(ratios));
    std::filesystem::remove_all(dir);
    return 0;
}
