// libFuzzer target: any bytes as an Amiga, Commodore or Apple II diskette,
// walked the way the tree walker and the drives walk it. The first byte picks
// the size and the reader (an Amiga DD or HD image, one of the Commodore
// image sizes, a 140K DOS 3.3 or ProDOS or an 800K ProDOS image); the rest is
// the image, cut or padded with zeros to it. Amiga images get "DOS" in front
// and every typed block its checksum made right, so that mutations reach past
// the checksums into the structure. Besides crashes, hangs and reads outside
// the image (the sanitizers), it checks what the readers promise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/fs/amiga.h"
#include "media/fs/apple2.h"
#include "media/fs/cbm.h"
#include "platform/doscodes.h"

namespace {

// A broken promise names itself before the fuzzer keeps the input.
void CheckAt(bool ok, const char* what, int line) {
    if (ok) return;
    std::fprintf(stderr, "machines_fuzz: line %d: %s does not hold\n", line, what);
    std::abort();
}
#define Check(ok) CheckAt((ok), #ok, __LINE__)

bool CleanCode(int rc) {
    return rc == 0 || rc == DosError::PathNotFound || rc == DosError::AccessDenied || rc == DosError::DataError ||
           rc == DosError::UnknownMedium;
}

constexpr size_t Sizes[] = {901120, 1802240, 174848, 175531, 196608, 197376, 205312,
                            206114, 349696, 351062, 819200, 822400, 143360, 143360, 819200};
// The selectors from here on are Apple II images: DOS 3.3, then ProDOS.
constexpr size_t FirstApple = 12;

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void FixAmiga(std::vector<uint8_t>& img) {
    std::memcpy(img.data(), "DOS", 3);
    img[3] %= 6;
    for (size_t at = 1024; at + 512 <= img.size(); at += 512) {
        uint8_t* b = img.data() + at;
        uint32_t type = Be32(b);
        if (type != 2 && type != 8 && type != 16) continue;
        PutBe32(b + 20, 0);
        uint32_t sum = 0;
        for (int i = 0; i < 128; ++i) sum += Be32(b + 4 * i);
        PutBe32(b + 20, uint32_t(-sum));
    }
}

void Walk(media::fs::FileSystem& vol, const media::fs::Entry* dir, int depth) {
    std::vector<media::fs::Entry> entries;
    Check(CleanCode(vol.List(dir, entries)));
    for (const media::fs::Entry& e : entries) {
        Check(!e.name.empty() && e.name.size() <= 12);
        if (e.attr & 0x08) continue;
        Check(e.name.find('\\') == std::string::npos);
        if (e.attr & 0x10) {
            if (depth < 8) Walk(vol, &e, depth + 1);
            continue;
        }
        std::vector<uint8_t> bytes;
        int rc = vol.ReadFile(e, bytes);
        Check(CleanCode(rc));
        if (rc == 0) Check(bytes.size() == e.size);
        std::vector<uint32_t> sectors;
        Check(CleanCode(vol.SectorsOf(e, sectors)));
    }
}

}  // namespace

// The fuzzer links the code page conversions of platform/system.cpp without the
// screen; the program's end (which closes the screen) is never reached here.
void CloseGraph() { std::abort(); }
void SetTextTrace(FILE*) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t selector = data[0] % (sizeof Sizes / sizeof Sizes[0]);
    const size_t imageSize = Sizes[selector];
    auto img = std::make_shared<std::vector<uint8_t>>(imageSize);
    std::memcpy(img->data(), data + 1, std::min(size - 1, imageSize));
    if (imageSize >= 901120 && selector < FirstApple) FixAmiga(*img);
    media::fs::Sectors sectors;
    sectors.bytes = img;
    int err = 0;
    // Each reader on its own (through Mount, a FAT boot sector made by the
    // fuzzer would be read by the FAT reader first).
    std::unique_ptr<media::fs::FileSystem> vol;
    if (selector == FirstApple)
        vol = media::fs::MountAppleDos(sectors, err);
    else if (selector > FirstApple)
        vol = media::fs::MountProdos(sectors, err);
    else
        vol = imageSize >= 901120 ? media::fs::MountAmiga(sectors, err) : media::fs::MountCbm(sectors, err);
    Check(vol ? err == 0 : CleanCode(err));
    if (!vol) return 0;
    Walk(*vol, nullptr, 0);
    int64_t total = 0, free = 0;
    Check(vol->TotalBytes(total) == 0 && total > 0);
    int rc = vol->FreeBytes(free);
    Check(CleanCode(rc));
    if (rc == 0) Check(free >= 0 && free <= total);
    return 0;
}
