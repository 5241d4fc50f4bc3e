// Writes the seeds of the flux fuzz targets from a small raw image (one
// cylinder, two sides, 8 sectors of 512 bytes, double density): captures of it
// made by the tests' own writers, in the form each target expects (see
// flux_fuzz.cpp: without the signature the target puts back in front).
//   flux_seeds IMAGE OUTDIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fluxwriter.h"

using namespace fluxwriter;

namespace {

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Geometry g{8, 1, 2, 8, 2000, 200e6};
    if (img.size() != 2 * 8 * 512) {
        std::fprintf(stderr, "flux_seeds: %s is no image of one cylinder, two sides, 8 sectors\n", argv[1]);
        return 1;
    }
    const std::string dir = argv[2];
    const std::vector<CaptureTrack> tracks = FluxTracks(g, img, 1, {{0, 1, 3, true}});
    Write(dir + "/scp/one-rev", WriteScp(tracks, 1).substr(3));
    Write(dir + "/scp/two-revs", WriteScp(FluxTracks(g, img, 2), 2).substr(3));
    std::vector<std::vector<Cells>> cyls(1);
    for (unsigned h = 0; h < 2; ++h) cyls[0].push_back(EncodeTrack(LayoutOf(g), 0, h, img.data() + h * 8 * 512));
    Write(dir + "/hfe/v1", std::string(1, '\0') + WriteHfe(cyls, false, 250).substr(8));
    Write(dir + "/hfe/v3", std::string(1, '\1') + WriteHfe(cyls, true, 250).substr(8));
    const std::string side0 = WriteStream(tracks[0].revs), side1 = WriteStream(tracks[1].revs);
    std::string stream;
    stream += char(side0.size() >> 8);
    stream += char(side0.size() & 0xFF);
    Write(dir + "/stream/two-sides", stream + side0 + side1);
    return 0;
}
