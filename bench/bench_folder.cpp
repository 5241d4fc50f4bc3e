// Short names of a folder drive: thousands of long names sharing one stem,
// against the same number of names that fit 8.3 and need no alias (the
// reference). Linear alias numbering keeps the ratio flat as the count grows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "media/folder.h"

namespace {

double MedianMs(const std::vector<std::string>& names) {
    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> out = FolderShortNames(names);
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (out.size() != names.size()) std::abort();
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

}  // namespace

int main() {
    for (int count : {5000, 20000}) {
        std::vector<std::string> similar, plain;
        for (int i = 0; i < count; ++i) {
            similar.push_back("Collected program number " + std::to_string(i) + ".zip");
            plain.push_back("F" + std::to_string(i) + ".ZIP");
        }
        double a = MedianMs(similar), b = MedianMs(plain);
        std::printf("%6d similar long names: %8.1f ms; 8.3 names (reference): %8.1f ms; ratio %.2f\n", count, a, b,
                    a / b);
    }
    return 0;
}
