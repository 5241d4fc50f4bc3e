// The table of file systems and what they share (see filesystem.h).
#include "media/fs/filesystem.h"

#include "media/crc32.h"
#include "media/fs/amiga.h"
#include "media/fs/apple2.h"
#include "media/fs/cbm.h"
#include "media/fs/cpm.h"
#include "media/fs/fat.h"
#include "media/fs/mac.h"
#include "platform/doscodes.h"

namespace media::fs {

// The file is read whole through the overriding ReadFile before summing, so a read error such as
// 154 is returned as it is and crc is left untouched.
int FileSystem::Crc32Of(const Entry& file, uint32_t& crc) {
    std::vector<uint8_t> bytes;
    if (int err = ReadFile(file, bytes)) return err;
    crc = Crc32(bytes.data(), bytes.size());
    return 0;
}

// This default serves file systems that keep no resource fork: out is cleared first, asking for
// the resource fork gives 2, and the data fork is plain ReadFile.
int FileSystem::ReadFork(const Entry& file, bool resource, std::vector<uint8_t>& out) {
    out.clear();
    return resource ? DosError::FileNotFound : ReadFile(file, out);
}

namespace {

constexpr FileSystemKind Kinds[] = {
    {"FAT", MountFat},
    {"Amiga", MountAmiga},
    {"CBM", MountCbm},
    {"Apple DOS 3.3", MountAppleDos},
    {"ProDOS", MountProdos},
    {"Macintosh", MountMac},
    {"CP/M", MountCpm},
};

}  // namespace

std::span<const FileSystemKind> FileSystems() { return Kinds; }

std::unique_ptr<FileSystem> Mount(const Sectors& sectors, int& error) {
    // Starting at 157 makes a table where no kind recognises the sectors end with "unknown
    // medium"; the kinds are tried in table order and the first match wins.
    error = DosError::UnknownMedium;
    for (const FileSystemKind& kind : FileSystems()) {
        int err = 0;
        if (auto mounted = kind.mount(sectors, err)) {
            error = 0;
            return mounted;
        }
        // A volume that cannot be read is no other file system's either.
        if (err != DosError::UnknownMedium) {
            // Only 157 moves the search on to the next kind; any other error ends it at once.
            error = err;
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace media::fs
