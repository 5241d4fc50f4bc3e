// libFuzzer target for the flux capture readers and the decoder behind them.
// Built three ways (FUZZ_MODE):
//   0 scp:    "SCP" is put in front of the bytes;
//   1 hfe:    the first byte picks "HXCPICFE" or "HXCHFEV3" for the front;
//   2 stream: the bytes are KryoFlux stream files, cut in two at the place
//             the first two bytes name (track 0 side 0 and side 1).
// Besides crashes and hangs (the sanitizers, the time limit), it checks what
// the decoder promises: an error has a code and a line; an image is as large
// as its geometry says, and every unreadable sector lies inside it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/flux/image.h"
#include "media/flux/kryoflux.h"

#ifndef FUZZ_MODE
#define FUZZ_MODE 0
#endif

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckDecoded(bool ok, const media::flux::Image& image, const media::flux::Failure& why) {
    if (!ok) {
        Check((why.code == 154 || why.code == 157) && !why.message.empty());
        return;
    }
    Check(image.cylinders > 0 && image.heads > 0 && image.sectors > 0 && image.sectorSize >= 128);
    Check(image.bytes.size() == size_t(image.cylinders) * image.heads * image.sectors * image.sectorSize);
    for (const media::flux::BadSector& b : image.unreadable)
        Check(b.cylinder < image.cylinders && b.head < image.heads && b.sector >= image.firstSector &&
              b.sector < image.firstSector + image.sectors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    media::flux::Image image;
    media::flux::Failure why;
#if FUZZ_MODE == 0
    std::string bytes = "SCP" + std::string(reinterpret_cast<const char*>(data), size);
    bool ok = media::flux::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, why, 2);
    CheckDecoded(ok, image, why);
#elif FUZZ_MODE == 1
    if (size < 1) return 0;
    std::string bytes = std::string(data[0] & 1 ? "HXCHFEV3" : "HXCPICFE") +
                        std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    bool ok = media::flux::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, why, 2);
    CheckDecoded(ok, image, why);
#else
    if (size < 2) return 0;
    const size_t cut = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
    std::vector<media::flux::StreamFile> files(2);
    files[0] = {"track00.0.raw", 0, 0, std::vector<uint8_t>(data + 2, data + 2 + cut)};
    files[1] = {"track00.1.raw", 0, 1, std::vector<uint8_t>(data + 2 + cut, data + size)};
    if (files[1].bytes.empty()) files.pop_back();
    auto capture = media::flux::OpenStreams(std::move(files), why);
    bool ok = capture != nullptr && media::flux::Decode(*capture, image, why, 2);
    CheckDecoded(ok, image, why);
#endif
    return 0;
}
