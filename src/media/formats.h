// Diskette images in formats other than raw sectors, and archives holding
// images: told apart by their content, never by a file's name, and turned
// into raw sectors in memory.
//
// Image formats (read through libdsk): ImageDisk, Teledisk (both the normal
// and the advanced-compression form), CopyQM, CPCEMU and extended DSK,
// ApriDisk, QRST, the LibDsk block store. Flux captures (read by the
// program's own decoder, media/flux): SuperCard Pro .scp, HxC .hfe v1 and v3,
// IBM MFM diskettes; their unreadable sectors are kept with the image (see
// fs::Sectors::unreadable). Atari ST .msa images (media/msa). Apple II .2mg
// images (media/twoimg). Macintosh DiskCopy 4.2 images (media/diskcopy).
// Archives (read through libarchive):
// zip, 7z, gzip/bzip2/xz/compress single files, tar in any of those, lzh/lha,
// rar, cab, ar, cpio, iso9660.
//
// Limits that keep a hostile file harmless: an archive entry or converted
// image over 64 MB is refused, an archive whose entries together expand past
// 4 GB (a whole collection fits; an archive that expands without end does
// not) or that holds over 10,000 entries is refused, an entry that is itself
// an archive (nesting) or whose name climbs out ("../", "/") is refused.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/tree.h"
#include "platform/hostsource.h"

namespace media {

constexpr uint64_t MaxEntryBytes = 64ull << 20;
// A flux capture file is read whole; five revolutions of an HD diskette take about 125 MB.
constexpr uint64_t MaxCaptureBytes = 512ull << 20;
struct ArchiveLimits {
    uint64_t entryBytes = MaxEntryBytes;   // one entry, expanded
    uint64_t captureBytes = MaxCaptureBytes;   // one entry that opens as a flux capture (.scp, .hfe)
    uint64_t totalBytes = 4ull << 30;      // all entries of one archive, expanded
    uint32_t entries = 10000;
};

enum class Form { Raw, Dsk, Archive, Flux, Msa, TwoImg, DiskCopy };
struct Detected {
    Form form = Form::Raw;
    const char* dskType = nullptr;   // Form::Dsk: the libdsk driver name
};
// What the first bytes of a file (up to 512) say it is; Raw when nothing else matches.
Detected DetectForm(const uint8_t* head, size_t size);
// The same for a file opened for reading, by its first 512 bytes.
Detected DetectForm(const HostFile& file);

// The raw sectors of an image in a libdsk format (a host path, or a memory file's path).
std::optional<TreeError> DskToRaw(const std::string& path, const char* dskType, std::vector<uint8_t>& raw);
// Byte ranges [first, end) of a raw image that hold no good data, and the
// same sectors as the capture names them, one line each ("track 12 side 0
// sector 5"), where they come from a flux capture.
struct Unreadable : std::vector<std::pair<uint64_t, uint64_t>> {
    using vector::vector;
    std::vector<std::string> sectors;
    std::vector<std::string> notes;   // what the reading noticed but read on past (a capture's wrong checksum)
};
// The raw sectors of a flux capture; the sectors no revolution gave intact are
// zero-filled and added to bad (which may be null). reading: which of the
// decoder's readings (flux::Decode's attempt; 0 the usual one) is taken, here
// and in every function below that decodes a capture.
std::optional<TreeError> FluxToRaw(const uint8_t* capture, size_t size, std::vector<uint8_t>& raw, Unreadable* bad,
                                   unsigned reading = 0);
// The raw sectors of an Atari ST .msa image; tracks it does not store (before
// its first track) are zero-filled and added to bad (which may be null).
std::optional<TreeError> MsaToRaw(const uint8_t* image, size_t size, std::vector<uint8_t>& raw, Unreadable* bad);
// The sectors of an Apple II .2mg image.
std::optional<TreeError> TwoImgToRaw(const uint8_t* image, size_t size, std::vector<uint8_t>& raw);
// The blocks of a Macintosh DiskCopy 4.2 image; a wrong checksum is a damaged image (154).
std::optional<TreeError> DiskCopyToRaw(const uint8_t* image, size_t size, std::vector<uint8_t>& raw);
// A host folder that holds KryoFlux stream files (trackNN.S.raw, told by name
// and content): it stands for one diskette, not for a folder of files.
bool IsStreamFolder(const std::string& dir);
// The raw sectors of such a folder's capture, the streams' total size and,
// when asked for, the SHA-1 of the streams' bytes one after the other in name order.
std::optional<TreeError> StreamFolderToRaw(const std::string& dir, std::vector<uint8_t>& raw, Unreadable* bad,
                                           uint64_t& size, std::string* sha1, unsigned reading = 0);
// KryoFlux stream files in an archive: the streams of one folder of the
// archive are one diskette, listed as the entry "FOLDER/" ("/" for the
// archive's top). The raw sectors of such an entry, like StreamFolderToRaw.
bool IsStreamEntry(const std::string& entry);
std::optional<TreeError> ArchiveStreamsToRaw(const std::string& archivePath, const std::string& entry,
                                             std::vector<uint8_t>& raw, Unreadable* bad, uint64_t& size,
                                             std::string* sha1, unsigned reading = 0);
// The raw sectors of an image held in memory, whatever its form (an archive is
// refused: nesting); a flux capture's unreadable sectors go to bad (may be null).
std::optional<TreeError> ImageToRaw(const std::vector<uint8_t>& image, std::vector<uint8_t>& raw,
                                    Unreadable* bad = nullptr, unsigned reading = 0);

// One entry of an archive that holds a diskette image.
struct ArchiveImage {
    std::string entry;    // the name as stored
    uint64_t size = 0;
    uint32_t stored = 0;  // its place among the images in the order the archive stores them
};
// The images in the archive at a host path, in name order; an entry that is
// not an image (a text file, a picture) is left out; hostile content is an
// error. No image at all is error 157.
std::optional<TreeError> ListArchive(const std::string& archivePath, std::vector<ArchiveImage>& out,
                                     const ArchiveLimits& limits = {});
// Visits the regular entries of an archive in the order it stores them, in
// one pass, one entry's bytes (as stored) in memory at a time; `visit`
// returns false to stop. Hostile content is an error, as above.
std::optional<TreeError> ForEachEntry(
    const std::string& archivePath,
    const std::function<bool(const std::string& entry, std::vector<uint8_t>& bytes)>& visit,
    const ArchiveLimits& limits = {});

struct ArchiveHandle;
struct Codecs;
// An archive read entry by entry in the order it stores them, in one pass
// (for a caller that takes the entries one at a time, not in one loop).
// Next gives an entry's name; Read then takes its bytes, or Skip (or the next
// Next) passes over them.
class ArchiveCursor {
public:
    ArchiveCursor() = default;
    ~ArchiveCursor() { Close(); }
    ArchiveCursor(const ArchiveCursor&) = delete;
    ArchiveCursor& operator=(const ArchiveCursor&) = delete;

    std::optional<TreeError> Open(const std::string& archivePath, const ArchiveLimits& limits = {});
    // The next regular entry's name; `ended` true (and no name) after the last.
    std::optional<TreeError> Next(std::string& entry, bool& ended);
    std::optional<TreeError> Read(std::vector<uint8_t>& bytes);
    std::optional<TreeError> Skip();
    // Frees what the reading holds (also done by the destructor).
    void Close();

private:
    std::optional<TreeError> Data(bool keep, std::vector<uint8_t>& bytes);
    const Codecs* codecs_ = nullptr;
    ArchiveHandle* handle_ = nullptr;
    std::string path_;
    bool pending_ = false;   // an entry given by Next whose bytes are not taken yet
};

// The bytes of one entry, as stored in the archive.
std::optional<TreeError> ReadArchiveEntry(const std::string& archivePath, const std::string& entry,
                                          std::vector<uint8_t>& out, const ArchiveLimits& limits = {});

// Splits "ARCHIVE#ENTRY" (see tree.h); false when the path names no archive entry.
bool SplitArchivePath(const std::string& hostPath, std::string& archive, std::string& entry);

// An image in another format or an archive entry, turned into its raw sectors.
struct ForeignImage {
    int error = 0;                                    // 0, or a DOS code (154, 157, ...)
    std::string message;                              // why it was refused (one line, English)
    std::shared_ptr<const std::vector<uint8_t>> bytes;   // the raw sectors when error is 0
    std::shared_ptr<const Unreadable> unreadable;       // a flux capture's unreadable sectors, or null
};

// The drives' opener: false when the path is none of the foreign forms (it is
// then read as a raw image, a device or a folder); else true with the image
// in raw sectors in memory, or the error. An archive named by its own path
// is its first image; a folder of KryoFlux streams is its capture.
// reading: as for FluxToRaw, where the image is a flux capture.
bool OpenForeignImage(const std::string& hostPath, ForeignImage& out, unsigned reading = 0);
// The diskettes a host path stands for when it is an archive of several
// images: "ARCHIVE#ENTRY" paths in name order; empty otherwise.
std::vector<std::string> ArchiveMembers(const std::string& hostPath);

// What the ingest reads: the diskette images a host path holds. An image file
// is itself; an archive gives its images as "ARCHIVE#ENTRY"; a folder is
// searched recursively (names sorted byte by byte), and its files that are
// neither an image nor an archive are passed over. A file that is an archive
// or image but cannot be read comes back with its error.
struct FoundImage {
    std::string path;                 // absolute host path or ARCHIVE#ENTRY
    std::optional<TreeError> error;   // set when it cannot be read
    uint32_t stored = 0;              // an archive's image: its place in the order the archive stores them
    bool archive = false;             // an archive left closed (FindOptions::openArchives false)
    bool other = false;               // a file in a folder that is no diskette (FindOptions::classifyOthers)
};
struct FindOptions {
    // false: an archive comes back as itself (archive set), unopened, for a
    // caller that reads it later in one pass (ForEachImage).
    bool openArchives = true;
    // true: a file in a folder whose name says it is a diskette image (.img,
    // .adf, .d64, ...) but that holds none is an error with its reason; any
    // other file that is no image comes back marked `other` instead of being
    // passed over in silence.
    bool classifyOthers = false;
    // When set: asked for each file of a folder before it is looked at. A
    // file the caller knows unchanged since it read it before comes back as
    // it was then without being opened: true an archive, false an image.
    std::function<std::optional<bool>(const std::string& path)> unchanged;
};
std::vector<FoundImage> FindImages(const std::string& hostPath, const FindOptions& options = {});

// Whether a file name's extension is one diskette images are stored under.
bool HasImageExtension(const std::string& name);

// Reads an archive in one pass, in the order it stores its entries, and
// hands each diskette image to `image` with its bytes as stored (one image
// in memory at a time; `image` may move them away). KryoFlux stream files are
// not handed over: the folders of the archive that hold them come back in
// streamSets ("DIR/", "/" for the top), each one diskette to open as
// ARCHIVE#DIR/. Errors as ListArchive's; an archive without any image is 157.
std::optional<TreeError> ForEachImage(const std::string& archivePath,
                                      const std::function<void(const std::string& entry, std::vector<uint8_t>& bytes)>& image,
                                      std::vector<std::string>& streamSets, const ArchiveLimits& limits = {});

}  // namespace media
