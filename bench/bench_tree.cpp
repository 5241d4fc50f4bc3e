// Reading whole diskette trees (every file's CRC32, the image's SHA-1) from
// 1.44 MB images, against sha1sum over the same files (the reference: reading
// and hashing them is the floor). Images are made here with mtools, each
// made distinct by its serial number and filled with a hundred files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "media/tree.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
    const int count = 300;
    fs::path dir = fs::temp_directory_path() / ("floppo-bench-tree-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string d = dir.string();
    std::string make = "cd " + d + " && export MTOOLS_SKIP_CHECK=1 && mformat -C -f 1440 -i base.img :: && mmd -i base.img ::SUB && "
                       "for i in $(seq 1 100); do head -c $((i * 97)) /dev/urandom > f; mcopy -i base.img f ::SUB/F$i.BIN; done && "
                       "head -c 600000 /dev/urandom > big && mcopy -i base.img big ::BIG.BIN && "
                       "for i in $(seq 1 " + std::to_string(count) + "); do cp base.img d$i.img; "
                       "printf \"$(printf '\\\\%03o' $((i % 256)) $((i / 256)))\" | dd of=d$i.img bs=1 seek=39 conv=notrunc 2>/dev/null; done";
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
    fs::remove_all(dir);
    return 0;
}
