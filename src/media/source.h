// A diskette source opened for reading: where its sectors come from and what
// identifies it (private to the media layer).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "media/formats.h"
#include "media/tree.h"
#include "media/fs/fat.h"
#include "platform/hostsource.h"

namespace media {

struct Source {
    SourceKind kind = SourceKind::Image;
    std::string name;                  // absolute host path, or ARCHIVE#ENTRY
    std::string folder;                // Folder: the host folder
    std::unique_ptr<HostFile> file;    // a raw image or device read in place
    FatSource sectors;                 // Image, Device, ArchiveEntry
    uint64_t imageSize = 0;            // image files and archive entries
    int64_t imageMtime = 0;            // image files: modification time, nanoseconds since 1970
    std::string sha1;                  // image files and archive entries, when asked for
    // Sha1::Later: the image's bytes as stored, read whole into memory and not
    // hashed yet (sha1 then stays empty; the caller hashes these).
    std::shared_ptr<const std::vector<uint8_t>> unhashed;
    // A flux capture's unreadable sectors (also in sectors.unreadable, when
    // there are any), with their names, and the reader's notes; null when
    // every sector was read and nothing was noted.
    std::shared_ptr<const Unreadable> unreadable;
};

enum class Sha1 { None, Now, Later };
// Opens a source; hashes an image's bytes as stored when asked for. Later
// hashes them here only where they are not kept in memory whole (a large raw
// image read in place); otherwise they are handed over in `unhashed`.
// reading: which reading of a flux capture (see FluxToRaw).
std::optional<TreeError> OpenSource(const std::string& hostPath, Sha1 sha1, Source& out, unsigned reading = 0);

// Opens an archive entry whose bytes as stored are in hand (an archive read
// in one pass), named ARCHIVE#ENTRY, as OpenSource would with Sha1::Later:
// nothing is read again.
std::optional<TreeError> OpenArchiveEntry(const std::string& archive, const std::string& entry,
                                          std::vector<uint8_t> bytes, Source& out);

// Lower-case hex digits of a digest.
std::string Hex(const uint8_t* digest, size_t n);
// Lower-case hex SHA-1 of bytes, and of a host file read in pieces.
std::string Sha1Hex(const uint8_t* data, size_t size);
std::optional<TreeError> Sha1OfFile(const HostFile& file, std::string& hex);

// "/abs/dir/name" for a relative or absolute host path (nothing resolved on the disk).
std::string AbsolutePath(const std::string& hostPath);

TreeError Error(int dosError, std::string message);

}  // namespace media
