// Reading whole diskette trees (every file's CRC32, the image's SHA-1) from
// 1.44 MB images.
//
// Throughput: three hundred images with a hundred files each, against
// sha1sum over the same files (the reference: reading and hashing them is
// the floor). Latency: one full diskette (224 root entries, 24 directories
// of 10 files, 1.4 MB of contents) read on a thread of its own, as the
// intake reads it while the screen lists the diskette, against reading the
// same image and summing it (SHA-1 and CRC32) in one pass on such a thread.
// Images are made here with mtools, each made distinct by its serial number.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "media/filehash.h"
#include "media/tree.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Copies base.img to d1.img .. dN.img in `dir`, each with its own serial number.
std::string Copies(int count) {
    return "for i in $(seq 1 " + std::to_string(count) + "); do cp base.img d$i.img; "
           "printf \"$(printf '\\\\%03o' $((i % 256)) $((i / 256)))\" | dd of=d$i.img bs=1 seek=39 conv=notrunc "
           "2>/dev/null; done";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from asking for a thread to its work's end, for each path.
template <typename Work>
std::vector<double> OnThreads(const std::vector<std::string>& paths, Work work) {
    std::vector<double> ms;
    for (const std::string& p : paths) {
        auto start = std::chrono::steady_clock::now();
        bool ok = false;
        std::thread t([&] { ok = work(p); });
        t.join();
        ms.push_back(Seconds(start) * 1000);
        if (!ok) std::exit(1);
    }
    return ms;
}

int Throughput(const std::string& d) {
    const int count = 300;
    std::string make = "cd " + d + " && export MTOOLS_SKIP_CHECK=1 && mformat -C -f 1440 -i base.img :: && mmd -i base.img ::SUB && "
                       "for i in $(seq 1 100); do head -c $((i * 97)) /dev/urandom > f; mcopy -i base.img f ::SUB/F$i.BIN; done && "
                       "head -c 600000 /dev/urandom > big && mcopy -i base.img big ::BIG.BIN && " + Copies(count);
    if (std::system(make.c_str()) != 0) return 1;
    std::system("sync");
    std::string list = d + "/d*.img";
    auto start = std::chrono::steady_clock::now();
    if (std::system(("sha1sum " + list + " >/dev/null").c_str()) != 0) return 1;
    double reference = Seconds(start);
    start = std::chrono::steady_clock::now();
    size_t files = 0;
    for (int i = 1; i <= count; ++i) {
        auto r = media::ReadTree(d + "/d" + std::to_string(i) + ".img", true);
        if (r.index() != 0) return 1;
        files += std::get<0>(r).entries.size();
    }
    double trees = Seconds(start);
    std::printf("%d images of 1.44 MB, %zu entries: trees with CRC32s and SHA-1 %.3f s; sha1sum (reference) %.3f s;"
                " ratio %.2f\n", count, files, trees, reference, trees / reference);
    return 0;
}

int Latency(const std::string& d) {
    const int count = 100;
    // 200 files and 24 directories fill the root; 10 files of 3000 bytes in each directory.
    std::string make = "cd " + d + " && rm -f base.img d*.img && export MTOOLS_SKIP_CHECK=1 && mformat -C -f 1440 -i base.img :: && "
                       "mkdir -p root && for i in $(seq 1 200); do head -c 3000 /dev/urandom > root/F$i.BIN; done && "
                       "mcopy -i base.img root/* :: && "
                       "for j in $(seq 1 24); do mkdir -p sub$j && mmd -i base.img ::D$j && "
                       "for i in $(seq 1 10); do head -c 3000 /dev/urandom > sub$j/F$i.BIN; done && "
                       "mcopy -i base.img sub$j/* ::D$j; done && " + Copies(count);
    if (std::system(make.c_str()) != 0) return 1;
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) paths.push_back(d + "/d" + std::to_string(i) + ".img");
    size_t entries = 0;
    // One untimed round each: the page cache holds the images, and libraries
    // bound at their first use are bound.
    OnThreads({paths[0]}, [&](const std::string& p) { return std::holds_alternative<media::FileHashes>(media::HashFile(p)); });
    OnThreads({paths[0]}, [&](const std::string& p) {
        auto r = media::ReadTree(p, true);
        if (auto* t = std::get_if<media::DisketteTree>(&r)) entries = t->entries.size();
        return r.index() == 0;
    });
    if (entries != 464) return 1;
    auto reference = OnThreads(paths, [](const std::string& p) {
        return std::holds_alternative<media::FileHashes>(media::HashFile(p));
    });
    auto trees = OnThreads(paths, [](const std::string& p) { return media::ReadTree(p, true).index() == 0; });
    double ref = Median(reference), tree = Median(trees);
    std::printf("a full diskette, %zu entries, on a thread (median of %d): tree %.2f ms (best %.2f);"
                " read and sum the image (reference) %.2f ms (best %.2f); ratio %.2f\n",
                entries, count, tree, *std::min_element(trees.begin(), trees.end()), ref,
                *std::min_element(reference.begin(), reference.end()), tree / ref);
    return 0;
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("floppo-bench-tree-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int rc = Throughput(dir.string());
    if (rc == 0) rc = Latency(dir.string());
    fs::remove_all(dir);
    return rc;
}
