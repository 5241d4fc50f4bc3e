// libFuzzer target: any bytes as a CP/M diskette of one of the built-in
// formats, walked the way the tree walker and the drives walk it. The first
// byte picks the format (its size); the rest is the image, cut to it or
// padded with E5 (a formatted disk's filler). Besides crashes, hangs and
// reads outside the image (the sanitizers), it checks what the reader promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/crc32.h"
#include "media/fs/cpm.h"
#include "platform/doscodes.h"

namespace {

void CheckAt(bool ok, const char* what, int line) {
    if (ok) return;
    std::fprintf(stderr, "cpm_fuzz: line %d: %s does not hold\n", line, what);
    std::abort();
}
#define Check(ok) CheckAt((ok), #ok, __LINE__)

bool CleanCode(int rc) {
    return rc == 0 || rc == DosError::PathNotFound || rc == DosError::AccessDenied || rc == DosError::DataError ||
           rc == DosError::UnknownMedium;
}

void Walk(media::fs::FileSystem& vol, const media::fs::Entry* dir, int depth) {
    std::vector<media::fs::Entry> entries;
    Check(CleanCode(vol.List(dir, entries)));
    for (const media::fs::Entry& e : entries) {
        Check(!e.name.empty() && e.name.size() <= 12);
        if (e.attr & 0x08) continue;
        Check(e.name.find('\\') == std::string::npos);
        if (e.attr & 0x10) {
            Check(depth == 0);   // user folders only in the root
            Walk(vol, &e, depth + 1);
            continue;
        }
        std::vector<uint8_t> bytes;
        int rc = vol.ReadFile(e, bytes);
        Check(CleanCode(rc));
        uint32_t crc = 0;
        Check(vol.Crc32Of(e, crc) == rc);
        if (rc == 0) Check(bytes.size() == e.size && crc == media::Crc32(bytes.data(), bytes.size()));
        std::vector<uint32_t> sectors;
        Check(vol.SectorsOf(e, sectors) == rc);
    }
}

}  // namespace

// The fuzzer links the code page conversions of platform/system.cpp without the
// screen; the program's end (which closes the screen) is never reached here.
void CloseGraph() { std::abort(); }
void SetTextTrace(FILE*) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto& formats = media::fs::BuiltInCpmFormats();
    const media::fs::CpmFormat& format = formats[data[0] % formats.size()];
    const size_t imageSize = format.ImageBytes();
    auto img = std::make_shared<std::vector<uint8_t>>(imageSize, 0xE5);
    std::memcpy(img->data(), data + 1, std::min(size - 1, imageSize));
    media::fs::Sectors sectors;
    sectors.bytes = img;
    int err = 0;
    std::unique_ptr<media::fs::FileSystem> vol = media::fs::MountCpmWith(sectors, formats, err);
    Check(vol ? err == 0 : CleanCode(err));
    if (!vol) return 0;
    Walk(*vol, nullptr, 0);
    int64_t total = 0, free = 0;
    Check(vol->TotalBytes(total) == 0 && total > 0);
    Check(vol->FreeBytes(free) == 0 && free >= 0 && free <= total);
    return 0;
}
