// Writes flux captures of a raw diskette image for the capture benchmarks
// (scripts/bench-flux), with the tests' own MFM encoder and .scp writer:
// every track with a few per cent of speed variation and jitter, as a drive
// reads it.
//   make_capture IMAGE OUT.scp REVS            one capture
//   make_capture IMAGE PREFIX REVS COPIES      COPIES distinct captures, PREFIX-NNNNN.scp
// The copies differ in the last two flux values of the last track (a few
// samples in its final gap): their bytes, and so their SHA-1, differ, the
// sectors they decode to do not.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/fluxwriter.h"

using namespace fluxwriter;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_capture IMAGE OUT.scp REVS [COPIES]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Geometry* g = nullptr;
    for (const Geometry* k : {&Hd144, &Dd720, &Dd360, &Hd12})
        if (img.size() == size_t(k->kb) * 1024) g = k;
    if (g == nullptr) {
        std::fprintf(stderr, "make_capture: %s is no 360, 720, 1200 or 1440 KB image\n", argv[1]);
        return 1;
    }
    const unsigned revs = unsigned(std::atoi(argv[3]));
    std::string scp = WriteScp(FluxTracks(*g, img, revs), revs);
    if (argc == 4) {
        std::ofstream(argv[2], std::ios::binary) << scp;
        return 0;
    }
    const int copies = std::atoi(argv[4]);
    const size_t n = scp.size();
    for (int i = 0; i < copies; ++i) {
        uint32_t sum = uint32_t(uint8_t(scp[0x0C]) | uint8_t(scp[0x0D]) << 8 | uint8_t(scp[0x0E]) << 16 |
                                uint32_t(uint8_t(scp[0x0F])) << 24);
        for (size_t at : {n - 1, n - 3}) {
            const uint8_t old = uint8_t(scp[at]);
            const uint8_t now = uint8_t((old & 0xF0) | (at == n - 1 ? i & 0xF : (i >> 4) & 0xF));
            scp[at] = char(now);
            sum += uint32_t(now) - old;
        }
        Put32(scp, 0x0C, sum);
        char name[4096];
        std::snprintf(name, sizeof name, "%s-%05d.scp", argv[2], i);
        std::ofstream(name, std::ios::binary) << scp;
    }
    return 0;
}
