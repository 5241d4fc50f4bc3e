// libFuzzer target: any bytes as a diskette image, read the way a listing
// reads it. Besides crashes, hangs and reads outside the image (the
// sanitizers), it checks what the reader promises about its results.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/fs/fat.h"
#include "media/fs/filesystem.h"
#include "platform/doscodes.h"

namespace {

int ImageFile() {
    static int fd = memfd_create("fat-fuzz", 0);
    if (fd < 0) std::abort();
    return fd;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

bool CleanCode(int rc) {
    return rc == 0 || rc == DosError::PathNotFound || rc == DosError::NoMoreFiles ||
           rc == DosError::DriveNotReady || rc == DosError::DataError || rc == DosError::UnknownMedium;
}

void CheckEntries(const std::vector<FatEntry>& entries) {
    for (const FatEntry& e : entries) Check(!e.name.empty() && e.name.size() <= 12);
}

}  // namespace

// The fuzzer links the code page conversions of platform/system.cpp without the
// screen; the program's end (which closes the screen) is never reached here.
void CloseGraph() { std::abort(); }
void SetTextTrace(FILE*) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ImageFile();
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();

    FatVolume vol;
    int rc = FatMount(vol, fd);
    Check(CleanCode(rc));
    if (rc != 0) return 0;

    std::string label;
    Check(CleanCode(FatVolumeLabel(vol, label)));
    Check(label.size() <= 12);

    std::vector<FatEntry> root;
    Check(CleanCode(FatListDirectory(vol, "", root)));
    CheckEntries(root);
    for (const FatEntry& e : root) {
        if (!(e.attr & faDirectory)) continue;
        std::vector<FatEntry> sub;
        Check(CleanCode(FatListDirectory(vol, e.name, sub)));
        CheckEntries(sub);
    }

    int64_t total = 0, freeBytes = 0;
    Check(FatTotalBytes(vol, total) == 0 && total > 0);
    rc = FatFreeBytes(vol, freeBytes);
    Check(CleanCode(rc));
    if (rc == 0) Check(freeBytes >= 0 && freeBytes <= total);

    // The same volume through the interface of every file system: each file
    // of the root and its subdirectories read, summed and its sectors named,
    // as many sectors as the file needs.
    media::fs::Sectors sectors;
    sectors.fd = fd;
    int err = 0;
    std::unique_ptr<media::fs::FileSystem> fs = media::fs::Mount(sectors, err);
    Check(fs != nullptr);
    std::vector<media::fs::Entry> entries;
    Check(CleanCode(fs->List(nullptr, entries)));
    const size_t rootCount = entries.size();
    for (size_t i = 0; i < rootCount; ++i)
        if (entries[i].attr & faDirectory && entries[i].name != "." && entries[i].name != "..") {
            const media::fs::Entry dir = entries[i];
            Check(CleanCode(fs->List(&dir, entries)));
        }
    for (const media::fs::Entry& e : entries) {
        if (e.attr & (faDirectory | faVolumeId)) continue;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> used;
        uint32_t crc = 0;
        int read = fs->ReadFile(e, bytes);
        Check(CleanCode(read));
        Check(CleanCode(fs->Crc32Of(e, crc)));
        int located = fs->SectorsOf(e, used);
        Check(CleanCode(located));
        if (read == 0) Check(bytes.size() == e.size);
        if (located == 0) Check(uint64_t(used.size()) * fs->SectorSize() >= e.size);
    }
    return 0;
}
