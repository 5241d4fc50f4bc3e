// Opening a diskette source (see source.h).
#include "media/source.h"

#include <nettle/sha1.h>

#include <filesystem>

#include "media/formats.h"
#include "platform/doscodes.h"
#include "platform/fileio.h"

namespace media {

// Wraps a DOS error code and its message into the TreeError every open path returns.
TreeError Error(int dosError, std::string message) { return TreeError{dosError, std::move(message)}; }

// An empty path or an absolute one is returned unchanged. A relative one is joined to the working
// directory and normalised.
std::string AbsolutePath(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] == '/') return hostPath;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the working directory cannot be found, the relative path is kept as given rather than
    // failing.
    if (ec) return hostPath;
    return (cwd / hostPath).lexically_normal().string();
}

// Writes n bytes as lowercase hex, high nibble first, so a 20-byte SHA-1 digest gives 40
// characters.
std::string Hex(const uint8_t* digest, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

namespace {

// Keeps what a conversion could not read with the source, when there is any.
// (out.unreadable also keeps the notes of a capture read whole.)
void KeepUnreadable(std::shared_ptr<Unreadable> bad, Source& out) {
    // sectors.unreadable takes its copy of the pointer before the next line moves it into
    // out.unreadable.
    if (!bad->empty()) out.sectors.unreadable = bad;
    if (!bad->empty() || !bad->notes.empty()) out.unreadable = std::move(bad);
}

// Opens an archive entry (or an archive that holds exactly one image) as raw sectors in memory.
std::optional<TreeError> OpenEntry(const std::string& archive, std::string entry, bool wantSha1, Source& out,
                                   unsigned reading) {
    if (entry.empty()) {
        std::vector<ArchiveImage> images;
        if (auto err = ListArchive(archive, images)) return err;
        // Both an archive with no image and one with several end here with 157, and the message
        // gives the count.
        if (images.size() != 1)
            return Error(157, archive + " holds " + std::to_string(images.size()) +
                                  " diskette images: name one as ARCHIVE#ENTRY");
        entry = images[0].entry;
    }
    // Streams are converted straight out of the archive. The converter also sets imageSize and,
    // only when a hash is wanted, the hash.
    if (IsStreamEntry(entry)) {   // a folder of KryoFlux streams in the archive
        auto raw = std::make_shared<std::vector<uint8_t>>();
        auto bad = std::make_shared<Unreadable>();
        if (auto err = ArchiveStreamsToRaw(archive, entry, *raw, bad.get(), out.imageSize, wantSha1 ? &out.sha1 : nullptr,
                                           reading))
            return err;
        KeepUnreadable(std::move(bad), out);
        out.kind = SourceKind::ArchiveEntry;
        out.name = archive + "#" + entry;
        out.sectors.bytes = std::move(raw);
        return std::nullopt;
    }
    // Any other entry is read whole. The hash is taken over the entry's bytes as stored, not over
    // the converted sectors.
    std::vector<uint8_t> bytes;
    if (auto err = ReadArchiveEntry(archive, entry, bytes)) return err;
    auto raw = std::make_shared<std::vector<uint8_t>>();
    auto bad = std::make_shared<Unreadable>();
    if (auto err = ImageToRaw(bytes, *raw, bad.get(), reading))
        return Error(err->dosError, archive + "#" + entry + ": " + err->message);
    KeepUnreadable(std::move(bad), out);
    out.kind = SourceKind::ArchiveEntry;
    out.name = archive + "#" + entry;
    out.imageSize = bytes.size();
    if (wantSha1) out.sha1 = Sha1Hex(bytes.data(), bytes.size());
    out.sectors.bytes = std::move(raw);
    return std::nullopt;
}

}  // namespace

// Takes entry bytes the caller has already read and never hashes them. unhashed keeps them so a
// hash can be taken later.
std::optional<TreeError> OpenArchiveEntry(const std::string& archive, const std::string& entry,
                                          std::vector<uint8_t> bytes, Source& out) {
    out = Source{};
    auto stored = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    out.kind = SourceKind::ArchiveEntry;
    out.name = archive + "#" + entry;
    out.imageSize = stored->size();
    // unhashed is set before stored is moved into sectors.bytes, so a raw entry shares one buffer
    // between both.
    out.unhashed = stored;
    if (DetectForm(stored->data(), stored->size()).form == Form::Raw) {
        out.sectors.bytes = std::move(stored);   // raw sectors: read where they are
        return std::nullopt;
    }
    auto raw = std::make_shared<std::vector<uint8_t>>();
    auto bad = std::make_shared<Unreadable>();
    if (auto err = ImageToRaw(*stored, *raw, bad.get())) return Error(err->dosError, out.name + ": " + err->message);
    KeepUnreadable(std::move(bad), out);
    out.sectors.bytes = std::move(raw);
    return std::nullopt;
}

// sha1_init and the other calls reach the nettle_sha1_ functions, which sha1lazy.cpp binds on
// first use.
std::string Sha1Hex(const uint8_t* data, size_t size) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, size, data);
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

// Hashes in 1 MB pieces, so an image too large to keep in memory is never held whole.
std::optional<TreeError> Sha1OfFile(const HostFile& file, std::string& hex) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    std::vector<uint8_t> buf(1 << 20);
    for (uint64_t at = 0; at < file.size();) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), file.size() - at));
        size_t got;
        if (int err = file.ReadAt(at, buf.data(), n, got)) return Error(err, "read error in the image file");
        sha1_update(&ctx, n, buf.data());
        at += n;
    }
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    hex = Hex(digest, sizeof digest);
    return std::nullopt;
}

// Branches on what the path is on the host: folder, image file, block device, or a missing path
// that may name an archive entry.
std::optional<TreeError> OpenSource(const std::string& hostPath, Sha1 sha1, Source& out, unsigned reading) {
    out = Source{};
    // Sha1::Later counts as wanted here. Only the whole-image path below keeps the bytes for a
    // later hash; every other path hashes at once.
    const bool wantSha1 = sha1 != Sha1::None;
    std::string path = AbsolutePath(hostPath);
    out.name = path;
    const HostKind kind = HostKindOf(path);
    switch (kind) {
    case HostKind::Directory:
        // A folder of flux streams becomes raw sectors in memory. Any other folder is served as a
        // folder.
        if (IsStreamFolder(path)) {   // a flux capture, one file per track
            auto raw = std::make_shared<std::vector<uint8_t>>();
            auto bad = std::make_shared<Unreadable>();
            if (auto err = StreamFolderToRaw(path, *raw, bad.get(), out.imageSize, wantSha1 ? &out.sha1 : nullptr, reading))
                return err;
            KeepUnreadable(std::move(bad), out);
            out.sectors.bytes = std::move(raw);
            return std::nullopt;
        }
        out.kind = SourceKind::Folder;
        out.folder = path;
        return std::nullopt;
    case HostKind::Other:
        return Error(DosError::UnknownMedium,
                     path + " is no diskette source (neither an image file, a block device nor a folder)");
    case HostKind::Missing: {
        std::string archive, entry;
        // The path does not exist as a file, but it may be ARCHIVE#ENTRY; an empty entry then
        // means the archive's only image.
        if (SplitArchivePath(path, archive, entry)) return OpenEntry(archive, entry, wantSha1, out, reading);
        return Error(DosError::DriveNotReady, path + ": no such file or folder");
    }
    case HostKind::BlockDevice:
    case HostKind::Regular:
        break;
    }
    auto file = std::make_unique<HostFile>();
    if (int err = file->Open(path)) {
        return Error(err, path + (err == DosError::AccessDenied ? ": access denied" : ": cannot be opened"));
    }
    bool device = kind == HostKind::BlockDevice;
    // Block devices are not probed, so form keeps its default and the device is read as it is.
    Detected form = device ? Detected{} : DetectForm(*file);
    // An archive given by its own path, with no entry, opens its single image.
    if (form.form == Form::Archive) return OpenEntry(path, "", wantSha1, out, reading);
    out.kind = device ? SourceKind::Device : SourceKind::Image;
    if (device) {
        // The descriptor is taken before the file is moved into out.file, which keeps the HostFile
        // behind sectors.fd.
        out.sectors.fd = file->fd();
        out.file = std::move(file);
        return std::nullopt;
    }
    out.imageSize = file->size();
    out.imageMtime = file->modifiedNs();
    if (form.form == Form::Flux && file->size() > MaxCaptureBytes)
        return Error(DosError::UnknownMedium, path + ": a flux capture larger than 512 MB");
    // Large files are read in place only if they are raw. Formats that must be converted in memory
    // are refused above MaxEntryBytes.
    if (file->size() > MaxEntryBytes && form.form != Form::Flux) {
        // A large raw image (a hard disk's FAT16 volume) is hashed in pieces and read in place.
        if (form.form == Form::Dsk || form.form == Form::Msa || form.form == Form::TwoImg ||
            form.form == Form::DiskCopy)
            return Error(DosError::UnknownMedium, path + ": larger than 64 MB");
        // Hashed now even for Sha1::Later, because no copy of the bytes is kept to hash
        // afterwards.
        if (wantSha1)
            if (auto err = Sha1OfFile(*file, out.sha1)) return err;
        out.sectors.fd = file->fd();
        out.file = std::move(file);
        return std::nullopt;
    }
    // A diskette image is read once, whole: hashed and walked from memory. (libdsk,
    // which opens its files for writing when it can, gets this copy, never the user's file.)
    // Its pages are mapped in at once: page by page, the faults cost more than the reading.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    // Capacity is reserved first so that its pages exist to be faulted in. The resize then
    // zero-fills memory that is already mapped.
    bytes->reserve(file->size());
    platform::PrefaultForWriting(bytes->data(), file->size());
    bytes->resize(file->size());
    size_t n;
    if (int err = file->ReadAt(0, bytes->data(), bytes->size(), n)) return Error(err, path + ": read error");
    // Now hashes immediately, Later shares the bytes through unhashed, and None does neither.
    if (sha1 == Sha1::Now) out.sha1 = Sha1Hex(bytes->data(), bytes->size());
    if (sha1 == Sha1::Later) out.unhashed = bytes;
    if (form.form == Form::Raw) {
        out.sectors.bytes = std::move(bytes);
        return std::nullopt;
    }
    auto raw = std::make_shared<std::vector<uint8_t>>();
    auto bad = std::make_shared<Unreadable>();
    // After conversion the read bytes are freed when this function returns, unless unhashed still
    // shares them.
    if (auto err = ImageToRaw(*bytes, *raw, bad.get(), reading)) return Error(err->dosError, path + ": " + err->message);
    KeepUnreadable(std::move(bad), out);
    out.sectors.bytes = std::move(raw);
    return std::nullopt;
}

}  // namespace media
