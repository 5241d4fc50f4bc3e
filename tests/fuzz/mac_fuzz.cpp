// libFuzzer target: any bytes as the front of a Macintosh diskette (MFS or
// HFS), walked the way the tree walker and the drives walk it, each file's
// both forks read. The bytes are padded with zeros to an 800 KB volume: the
// master directory block, the block map or bitmap and the B-trees of a
// diskette all lie in its first 64 KB. Besides crashes, hangs and reads
// outside the image (the sanitizers), it checks what the readers promise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/fs/mac.h"
#include "platform/doscodes.h"

namespace {

void CheckAt(bool ok, const char* what, int line) {
    if (ok) return;
    std::fprintf(stderr, "mac_fuzz: line %d: %s does not hold\n", line, what);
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
            if (depth < 8) Walk(vol, &e, depth + 1);
            continue;
        }
        std::vector<uint8_t> bytes;
        int rc = vol.ReadFile(e, bytes);
        Check(CleanCode(rc));
        if (rc == 0) Check(bytes.size() == e.size);
        rc = vol.ReadFork(e, true, bytes);
        Check(CleanCode(rc));
        if (rc == 0) Check(bytes.size() == e.resourceSize);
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
    auto img = std::make_shared<std::vector<uint8_t>>(819200);
    std::memcpy(img->data(), data, std::min(size, img->size()));
    media::fs::Sectors sectors;
    sectors.bytes = img;
    int err = 0;
    std::unique_ptr<media::fs::FileSystem> vol = media::fs::MountMac(sectors, err);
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
