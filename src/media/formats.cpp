// Image formats and archives (see formats.h).
#include "media/formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>

#include "media/codecs.h"
#include "media/flux/image.h"
#include "media/flux/kryoflux.h"
#include "media/folder.h"
#include "media/fs/filesystem.h"
#include "media/diskcopy.h"
#include "media/msa.h"
#include "media/source.h"
#include "media/twoimg.h"
#include "platform/doscodes.h"
#include "platform/fileio.h"
#include "platform/hostsource.h"
#include "platform/module.h"

namespace media {

namespace {

// ---- recognising a file by its first bytes ------------------------------------------

struct Magic {
    // Where in the file the signature starts. A file shorter than offset plus the signature length
    // cannot match this entry (see DetectForm).
    size_t offset;
    // A string_view built with the sv suffix keeps embedded and trailing zero bytes in its length,
    // so signatures such as "TD\0" compare all their bytes; a plain C string would stop at the
    // first zero.
    std::string_view bytes;
    Form form;
    // The reader type that is handed to the codecs' dskConvert for Form::Dsk entries. It is null
    // for every other form.
    const char* dskType;
};
using namespace std::string_view_literals;
// DetectForm scans this table from the top and returns the first match. The tar entry sits at
// offset 257 with five bytes, so at least 262 bytes of head are needed to see it. The HostFile
// overload reads up to 512 bytes.
constexpr Magic Magics[] = {
    {0, "IMD "sv, Form::Dsk, "imd"},
    {0, "TD\0"sv, Form::Dsk, "tele"},          // Teledisk, normal compression
    {0, "td\0"sv, Form::Dsk, "tele"},          // Teledisk, advanced compression
    {0, "CQ\x14"sv, Form::Dsk, "copyqm"},
    {0, "MV - CPC"sv, Form::Dsk, "dsk"},
    {0, "EXTENDED CPC DSK"sv, Form::Dsk, "edsk"},
    {0, "ACT Apricot disk image\x1a\x04"sv, Form::Dsk, "apridisk"},
    {0, "QRST"sv, Form::Dsk, "qrst"},
    {0, "LBS\x01"sv, Form::Dsk, "ldbs"},
    {0, "SCP"sv, Form::Flux, nullptr},             // flux captures (media/flux)
    {0, "HXCPICFE"sv, Form::Flux, nullptr},
    {0, "HXCHFEV3"sv, Form::Flux, nullptr},
    {0, "PK\x03\x04"sv, Form::Archive, nullptr},   // zip
    {0, "PK\x05\x06"sv, Form::Archive, nullptr},   // empty zip
    {0, "7z\xBC\xAF\x27\x1C"sv, Form::Archive, nullptr},
    {0, "\x1F\x8B"sv, Form::Archive, nullptr},     // gzip
    {0, "BZh"sv, Form::Archive, nullptr},
    {0, "\xFD" "7zXZ\0"sv, Form::Archive, nullptr},
    {0, "\x1F\x9D"sv, Form::Archive, nullptr},     // compress
    {0, "Rar!\x1A\x07"sv, Form::Archive, nullptr},
    {0, "MSCF\0\0\0\0"sv, Form::Archive, nullptr}, // cab
    {0, "!<arch>\n"sv, Form::Archive, nullptr},
    {0, "070707"sv, Form::Archive, nullptr},       // cpio
    {0, "070701"sv, Form::Archive, nullptr},
    {257, "ustar"sv, Form::Archive, nullptr},      // tar
};

// This probe runs only after every table signature has missed. The n >= 7 guard keeps the reads
// within h[0..6]. For a first header whose bytes 2 to 6 are "-lh5-", h[2]='-', h[3]='l', h[4]='h'
// and h[6]='-' all match; h[5] is not checked.
bool IsLha(const uint8_t* h, size_t n) {
    // "-lh5-" and its kin at offset 2 of the first header.
    return n >= 7 && h[2] == '-' && h[3] == 'l' && (h[4] == 'h' || h[4] == 'z') && h[6] == '-';
}

// Every refusal carries DosError::UnknownMedium and puts the archive path first, for example
// "a.zip: holds no diskette image".
TreeError Refused(const std::string& archive, const std::string& why) { return Error(DosError::UnknownMedium, archive + ": " + why); }

// Walks an archive's regular entries through the formats module (see media/codecs.h).
template <typename Visit>
std::optional<TreeError> WalkArchive(const std::string& path, const ArchiveLimits& limits, bool readAll,
                                     const std::string& wanted, Visit visit) {
    // message is filled either by LoadCodecs or by walkArchive, whichever fails.
    std::string message;
    const Codecs* codecs = LoadCodecs(message);
    // A missing or mismatched formats module becomes an UnknownMedium refusal. A non-zero code
    // from the walker is passed on unchanged with the walker's message.
    if (codecs == nullptr) return Refused(path, message);
    int code = codecs->walkArchive(path, limits, readAll, wanted, visit, message);
    if (code != 0) return Error(code, message);
    return std::nullopt;
}

// The folder of an archive entry that is a KryoFlux stream file ("DIR/" or "/"); empty when it is none.
std::string StreamGroup(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Both tests must pass: the entry name must parse as a stream name, and its bytes must look
    // like a stream. An entry "set/x" that passes gives "set/", and a passing entry with no slash
    // gives "/". The trailing slash is what IsStreamEntry keys on.
    unsigned cyl, head;
    if (!flux::StreamName(name, cyl, head) || !flux::LooksLikeStream(bytes.data(), bytes.size())) return "";
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? "/" : name.substr(0, slash + 1);
}

void AddUnreadable(const flux::Image& image, Unreadable* bad) {
    // With no Unreadable to fill, the decoder's notes are dropped along with the bad sectors.
    if (bad == nullptr) return;
    bad->notes.insert(bad->notes.end(), image.notes.begin(), image.notes.end());
    for (const flux::BadSector& s : image.unreadable) {
        // Each bad sector becomes a byte range by its linear index, taken in cylinder, head,
        // sector order over a single geometry. For example, with 2 heads, 9 sectors, first sector
        // 1 and 512-byte sectors, cylinder 1 head 0 sector 3 has index (1*2+0)*9+2 = 20, giving
        // bytes 10240 to 10752.
        uint64_t at = (uint64_t(s.cylinder * image.heads + s.head) * image.sectors + (s.sector - image.firstSector)) *
                      image.sectorSize;
        bad->emplace_back(at, at + image.sectorSize);
        bad->sectors.push_back("track " + std::to_string(s.cylinder) + " side " + std::to_string(s.head) + " sector " +
                               std::to_string(s.sector));
    }
}

// Whether bytes are a diskette image; error when they are an archive (nesting).
std::optional<TreeError> IsImage(const std::vector<uint8_t>& bytes, bool& image) {
    // Recognised headers decide the answer first. Only bytes with no known form are tried as a
    // bare file system.
    Detected d = DetectForm(bytes.data(), bytes.size());
    image = false;
    if (d.form == Form::Archive) return Error(DosError::UnknownMedium, "holds another archive (nested archives are not read)");
    if (d.form == Form::Dsk || d.form == Form::Flux || d.form == Form::Msa || d.form == Form::TwoImg ||
        d.form == Form::DiskCopy) {
        image = true;
        return std::nullopt;
    }
    // Below 512 bytes nothing is mounted, and the bytes simply count as no image.
    if (bytes.size() < 512) return std::nullopt;
    fs::Sectors src;
    // The no-op deleter lets src borrow the caller's vector without copying or freeing it. The
    // mount result is dropped before returning, so nothing outlives `bytes`.
    src.bytes = std::shared_ptr<const std::vector<uint8_t>>(&bytes, [](const std::vector<uint8_t>*) {});
    int err = 0;
    // err is ignored: a failed mount only means the bytes are not an image.
    image = fs::Mount(src, err) != nullptr;
    return std::nullopt;
}

}  // namespace

// Where the program has the codecs linked in (the tests and benchmarks), they
// are used directly; the program itself loads the module.
extern "C" const Codecs FloppothekCodecs __attribute__((weak));

const Codecs* LoadCodecs(std::string& error) {
    // The weak reference has a null address when the codecs are not linked into the program, and
    // only then is the module loaded.
    if (&FloppothekCodecs != nullptr) return &FloppothekCodecs;
    auto* codecs = static_cast<const Codecs*>(
        LoadModuleSymbol("floppothek-formats.so", "FloppothekCodecs", "formats", error));
    // A module built with another CodecsVersion is rejected, because its function table may not
    // match this build.
    if (codecs != nullptr && codecs->version != CodecsVersion) {
        error = "the formats module floppothek-formats.so belongs to another build of the program";
        return nullptr;
    }
    return codecs;
}

// Probes run in a fixed order: the signature table, then LHA, MSA, 2IMG and DiskCopy. When nothing
// matches, a default Detected is returned with a null dskType.
Detected DetectForm(const uint8_t* head, size_t size) {
    for (const Magic& m : Magics) {
        if (m.offset + m.bytes.size() <= size && std::memcmp(head + m.offset, m.bytes.data(), m.bytes.size()) == 0)
            return Detected{m.form, m.dskType};
    }
    if (IsLha(head, size)) return Detected{Form::Archive, nullptr};
    if (msa::Looks(head, size)) return Detected{Form::Msa, nullptr};
    if (twoimg::Looks(head, size)) return Detected{Form::TwoImg, nullptr};
    if (diskcopy::Looks(head, size)) return Detected{Form::DiskCopy, nullptr};
    return Detected{};
}

Detected DetectForm(const HostFile& file) {
    // The zero-filled buffer and `got` limit the probes to the bytes actually read. A file shorter
    // than 512 bytes, or a failed read, gives them fewer bytes.
    uint8_t head[512] = {};
    size_t got = 0;
    file.ReadAt(0, head, std::min<uint64_t>(sizeof head, file.size()), got);
    return DetectForm(head, got);
}

namespace {

// The conversion itself, run in a child process (see DskToRaw).
bool DskToRawHere(const Codecs& codecs, const std::string& path, const char* dskType, std::vector<uint8_t>& raw,
                  std::string& message) {
    // The child can hand back only a message, so the DOS code is packed in front of the text.
    // DskToRaw parses that prefix back out.
    auto fail = [&](std::optional<TreeError> e) {
        message = std::to_string(e->dosError) + " " + e->message;
        return false;
    };
    TemporaryFilesInMemory();
    std::string why;
    int code = codecs.dskConvert(path, dskType, raw, why);
    // On success `raw` already holds the converted sectors, and the message stays untouched.
    return code == 0 ? true : fail(Error(code, why));
}

}  // namespace

// libdsk's readers are not made for hostile files (a damaged Teledisk header
// overruns a buffer), so each conversion runs in a child process: whatever a
// file does to the reader, this process sees an error at worst.
std::optional<TreeError> DskToRaw(const std::string& path, const char* dskType, std::vector<uint8_t>& raw) {
    // This message is shared by the module load and by the child's failure report.
    std::string message;
    // Loaded here, before the child is made: the child of a process with
    // threads must not load libraries itself.
    const Codecs* codecs = LoadCodecs(message);
    if (codecs == nullptr) return Error(DosError::UnknownMedium, path + ": " + message);
    // The lambda runs in the child and fills the output that RunIsolated delivers into `raw`. On
    // failure, `message` receives the child's text.
    bool ok = RunIsolated(
        [&](std::vector<uint8_t>& out, std::string& why) { return DskToRawHere(*codecs, path, dskType, out, why); },
                          30, MaxEntryBytes, raw, message);
    if (ok) return std::nullopt;
    // A message from the conversion starts with its DOS code.
    int code = DosError::UnknownMedium;
    size_t blank = message.find(' ');
    // A prefix counts only when its blank is within the first four characters and the text starts
    // with a digit. So "25 bad header" yields code 25 and the text "bad header", while "bad
    // header" keeps UnknownMedium and its whole text.
    if (blank != std::string::npos && blank <= 3 && std::isdigit(static_cast<unsigned char>(message[0]))) {
        code = std::stoi(message.substr(0, blank));
        message = message.substr(blank + 1);
    }
    return Error(code, message);
}

// Entry names ending in '/' stand for a KryoFlux stream set, as produced by StreamGroup. All other
// names are single archive members.
bool IsStreamEntry(const std::string& entry) { return !entry.empty() && entry.back() == '/'; }

namespace {

// A KryoFlux stream set (size bytes in all) decoded to raw sectors; its
// SHA-1, when asked, is of the stream files' bytes one after another in name
// order. name: how messages name the set.
std::optional<TreeError> DecodeStreams(std::vector<flux::StreamFile> files, uint64_t size, const std::string& name,
                                       std::vector<uint8_t>& raw, Unreadable* bad, std::string* sha1, unsigned reading) {
    // Sorting by name gives one fixed order for both the SHA-1 and the decoder, whether the files
    // came from an archive walk or a folder listing. For files "b" and "a", the hash is taken over
    // a's bytes, then b's.
    std::sort(files.begin(), files.end(), [](const flux::StreamFile& a, const flux::StreamFile& b) { return a.name < b.name; });
    if (sha1 != nullptr) {
        std::vector<uint8_t> all;
        // `size` is the total of all stream bytes, so the concatenation needs one allocation.
        all.reserve(size);
        for (const flux::StreamFile& s : files) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
        *sha1 = Sha1Hex(all.data(), all.size());
    }
    flux::Failure why;
    // The files are moved into the capture, which is why the hash above is taken first.
    auto capture = flux::OpenStreams(std::move(files), why);
    flux::Image image;
    // A failed open and a failed decode both report through `why`, with the set's name in front.
    if (capture == nullptr || !flux::Decode(*capture, image, why, 0, reading))
        return Error(why.code, name + ": " + why.message);
    AddUnreadable(image, bad);
    raw = std::move(image.bytes);
    return std::nullopt;
}

}  // namespace

// The whole archive is walked, and every member whose stream group equals `entry` (for example
// "set/") is collected. Members of other groups and non-stream members are skipped and do not
// count toward `size`.
std::optional<TreeError> ArchiveStreamsToRaw(const std::string& archivePath, const std::string& entry,
                                             std::vector<uint8_t>& raw, Unreadable* bad, uint64_t& size,
                                             std::string* sha1, unsigned reading) {
    std::vector<flux::StreamFile> files;
    size = 0;
    bool tooLarge = false;
    auto err = WalkArchive(archivePath, ArchiveLimits{}, true, "", [&](const std::string& name, std::vector<uint8_t>& bytes) {
        if (StreamGroup(name, bytes) != entry) return true;
        size += bytes.size();
        // Assigning true inside the negation sets the flag and returns false, which stops the
        // walk. The member that crossed the limit is not kept.
        if (size > MaxCaptureBytes) return !(tooLarge = true);
        flux::StreamFile s;
        s.name = name;
        // The result is ignored because StreamGroup has already checked that this name parses.
        flux::StreamName(name, s.cylinder, s.head);
        s.bytes = std::move(bytes);
        files.push_back(std::move(s));
        return true;
    });
    if (err) return err;
    if (tooLarge) return Error(DosError::UnknownMedium, archivePath + "#" + entry + ": stream files of more than 512 MB");
    // A group with no members in the archive, such as a mistyped entry, is reported as
    // FileNotFound.
    if (files.empty()) return Error(DosError::FileNotFound, archivePath + ": no stream files in " + entry);
    return DecodeStreams(std::move(files), size, archivePath + "#" + entry, raw, bad, sha1, reading);
}

namespace {

// The stream files of a folder (name order), read only as far as their first bytes.
std::vector<FolderEntry> StreamEntries(const std::string& dir) {
    // A folder that cannot be listed gives an empty result, so IsStreamFolder is false for it.
    // Unreadable files are passed over silently here.
    std::vector<FolderEntry> entries, out;
    if (FolderListHost(dir, entries) != 0) return out;
    for (FolderEntry& e : entries) {
        unsigned cyl, head;
        // Subfolders and files whose names do not parse as stream names are skipped before any
        // file is opened.
        if ((e.entry.attr & faDirectory) || !flux::StreamName(e.hostName, cyl, head)) continue;
        HostFile f;
        if (f.Open(dir + "/" + e.hostName) != 0) continue;
        uint8_t start[512] = {};
        size_t got = 0;
        f.ReadAt(0, start, std::min<uint64_t>(sizeof start, f.size()), got);
        // Only the first 512 bytes or fewer are inspected, so the check stays cheap for large
        // captures.
        if (flux::LooksLikeStream(start, got)) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// One qualifying file is enough, so a folder mixing stream files with other files counts as a
// stream folder.
bool IsStreamFolder(const std::string& dir) { return !StreamEntries(dir).empty(); }

// The folder is listed again here. A file that passed StreamEntries but cannot be opened or read
// now is an error, not a skip.
std::optional<TreeError> StreamFolderToRaw(const std::string& dir, std::vector<uint8_t>& raw, Unreadable* bad,
                                           uint64_t& size, std::string* sha1, unsigned reading) {
    std::vector<flux::StreamFile> files;
    size = 0;
    for (const FolderEntry& e : StreamEntries(dir)) {
        const std::string path = dir + "/" + e.hostName;
        HostFile f;
        if (int err = f.Open(path)) return Error(err, path + ": cannot be opened");
        // The running total is checked before each file is read, so an oversized set stops before
        // its last file is loaded.
        size += f.size();
        if (size > MaxCaptureBytes) return Error(DosError::UnknownMedium, dir + ": stream files of more than 512 MB");
        flux::StreamFile s;
        s.name = e.hostName;
        flux::StreamName(e.hostName, s.cylinder, s.head);
        s.bytes.resize(f.size());
        size_t got = 0;
        if (int err = f.ReadAt(0, s.bytes.data(), s.bytes.size(), got)) return Error(err, path + ": read error");
        files.push_back(std::move(s));
    }
    return DecodeStreams(std::move(files), size, dir, raw, bad, sha1, reading);
}

std::optional<TreeError> FluxToRaw(const uint8_t* capture, size_t size, std::vector<uint8_t>& raw, Unreadable* bad,
                                   unsigned reading) {
    // The capture cap is checked before decoding. ImageToRaw sends flux captures here ahead of its
    // 64 MB entry limit, so only this cap applies to them.
    if (size > MaxCaptureBytes) return Error(DosError::UnknownMedium, "a flux capture larger than 512 MB");
    flux::Image image;
    flux::Failure why;
    if (!flux::Decode(capture, size, image, why, 0, reading)) return Error(why.code, why.message);
    AddUnreadable(image, bad);
    raw = std::move(image.bytes);
    return std::nullopt;
}

std::optional<TreeError> MsaToRaw(const uint8_t* image, size_t size, std::vector<uint8_t>& raw, Unreadable* bad) {
    size_t missing = 0;
    std::string why;
    if (!msa::Decode(image, size, raw, missing, why)) return Error(DosError::DataError, why);
    // A non-zero count of missing bytes is recorded as one range starting at offset 0.
    if (bad != nullptr && missing > 0) bad->emplace_back(0, missing);
    return std::nullopt;
}

std::optional<TreeError> TwoImgToRaw(const uint8_t* image, size_t size, std::vector<uint8_t>& raw) {
    std::string why;
    // Decode failures of 2IMG and DiskCopy are reported as DataError, and no unreadable ranges are
    // recorded for them.
    if (!twoimg::Decode(image, size, raw, why)) return Error(DosError::DataError, why);
    return std::nullopt;
}

std::optional<TreeError> DiskCopyToRaw(const uint8_t* image, size_t size, std::vector<uint8_t>& raw) {
    std::string why;
    if (!diskcopy::Decode(image, size, raw, why)) return Error(DosError::DataError, why);
    return std::nullopt;
}

std::optional<TreeError> ImageToRaw(const std::vector<uint8_t>& image, std::vector<uint8_t>& raw, Unreadable* bad,
                                    unsigned reading) {
    // Flux is handled before the size check, archives are refused, three container forms have
    // their own decoders, and raw bytes are copied. Any remaining form goes through libdsk in a
    // child process.
    Detected d = DetectForm(image.data(), image.size());
    if (d.form == Form::Flux) return FluxToRaw(image.data(), image.size(), raw, bad, reading);
    if (image.size() > MaxEntryBytes) return Error(DosError::UnknownMedium, "larger than 64 MB");
    if (d.form == Form::Archive) return Error(DosError::UnknownMedium, "an archive inside an archive is not read");
    if (d.form == Form::Msa) return MsaToRaw(image.data(), image.size(), raw, bad);
    if (d.form == Form::TwoImg) return TwoImgToRaw(image.data(), image.size(), raw);
    if (d.form == Form::DiskCopy) return DiskCopyToRaw(image.data(), image.size(), raw);
    if (d.form == Form::Raw) {
        raw = image;
        return std::nullopt;
    }
    // dskConvert takes a path, so the in-memory bytes are given a file the child can open.
    MemoryFile mem;
    if (!mem.Create(image)) return Error(DosError::HeapOverflow, "no memory for the image");
    return DskToRaw(mem.path(), d.dskType, raw);
}

std::optional<TreeError> ForEachEntry(
    const std::string& archivePath,
    const std::function<bool(const std::string& entry, std::vector<uint8_t>& bytes)>& visit,
    const ArchiveLimits& limits) {
    return WalkArchive(archivePath, limits, true, "", visit);
}

std::optional<TreeError> ArchiveCursor::Open(const std::string& archivePath, const ArchiveLimits& limits) {
    // Any handle still open is closed first, so one cursor can be opened again for another
    // archive.
    Close();
    path_ = archivePath;
    std::string message;
    // The codecs pointer is kept, because Next, Data and Close call through it later.
    codecs_ = LoadCodecs(message);
    if (codecs_ == nullptr) return Refused(archivePath, message);
    int code = 0;
    handle_ = codecs_->openArchive(archivePath, limits, code, message);
    if (handle_ == nullptr) return Error(code, message);
    return std::nullopt;
}

// Entries can be walked without reading them. pending_ marks an entry whose data is still unread,
// and Skip consumes that data so the archive can move on.
std::optional<TreeError> ArchiveCursor::Next(std::string& entry, bool& ended) {
    ended = false;
    if (handle_ == nullptr) return Refused(path_, "not open");
    if (pending_)
        if (auto err = Skip()) return err;
    std::string message;
    int code = codecs_->nextEntry(handle_, entry, message);
    // nextEntry returns above zero for an error, below zero at the end, and zero for a new entry.
    // After an error, ended stays false.
    if (code > 0) return Error(code, message);
    ended = code < 0;
    pending_ = !ended;
    return std::nullopt;
}

// An entry's data can be taken only once. pending_ is cleared before the call, so a failed read
// cannot be retried either.
std::optional<TreeError> ArchiveCursor::Data(bool keep, std::vector<uint8_t>& bytes) {
    if (handle_ == nullptr || !pending_) return Refused(path_, "no entry to read");
    pending_ = false;
    std::string message;
    if (int code = codecs_->entryData(handle_, keep, bytes, message)) return Error(code, message);
    return std::nullopt;
}

// Read keeps the bytes, while Skip passes keep=false with a throwaway vector.
std::optional<TreeError> ArchiveCursor::Read(std::vector<uint8_t>& bytes) { return Data(true, bytes); }

std::optional<TreeError> ArchiveCursor::Skip() {
    std::vector<uint8_t> none;
    return Data(false, none);
}

// A second call does nothing beyond resetting the flags, since handle_ is already null.
void ArchiveCursor::Close() {
    if (handle_ != nullptr) codecs_->closeArchive(handle_);
    handle_ = nullptr;
    pending_ = false;
}

// Each image or stream set gets a `stored` value, which is its position in archive order before
// the sort. The sizes of all members of a stream set are added together under its group name.
std::optional<TreeError> ListArchive(const std::string& archivePath, std::vector<ArchiveImage>& out,
                                     const ArchiveLimits& limits) {
    out.clear();
    std::optional<TreeError> inner;
    std::vector<std::string> groups;
    auto err = ForEachEntry(archivePath, [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream files of one KryoFlux capture are one diskette.
        std::string group = StreamGroup(name, bytes);
        if (!group.empty()) {
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
                groups.push_back(group);
                out.push_back(ArchiveImage{group, 0, static_cast<uint32_t>(out.size())});
            }
            // This linear search over `out` is repeated for every stream member to add its bytes
            // to its group.
            for (ArchiveImage& i : out)
                if (i.entry == group) i.size += bytes.size();
            return true;
        }
        bool image = false;
        if (auto e = IsImage(bytes, image)) {
            // A nested archive anywhere stops the whole listing, and the error names the member.
            inner = Refused(archivePath, name + " " + e->message);
            return false;
        }
        if (image) out.push_back(ArchiveImage{name, bytes.size(), static_cast<uint32_t>(out.size())});
        return true;
    }, limits);
    if (err) return err;
    if (inner) return inner;
    // The result is sorted by entry name, so group names such as "set/" sort among the file names
    // while `stored` keeps the archive order.
    std::sort(out.begin(), out.end(), [](const ArchiveImage& a, const ArchiveImage& b) { return a.entry < b.entry; });
    if (out.empty()) return Refused(archivePath, "holds no diskette image");
    return std::nullopt;
}

// Unlike ListArchive, image bytes go to the callback as they arrive, in archive order. Stream sets
// are only named in streamSets, never decoded here.
std::optional<TreeError> ForEachImage(const std::string& archivePath,
                                      const std::function<void(const std::string& entry, std::vector<uint8_t>& bytes)>& image,
                                      std::vector<std::string>& streamSets, const ArchiveLimits& limits) {
    streamSets.clear();
    std::optional<TreeError> inner;
    size_t images = 0;
    auto err = ForEachEntry(archivePath, [&](const std::string& name, std::vector<uint8_t>& bytes) {
        std::string group = StreamGroup(name, bytes);
        if (!group.empty()) {
            if (std::find(streamSets.begin(), streamSets.end(), group) == streamSets.end()) streamSets.push_back(group);
            return true;
        }
        bool isImage = false;
        if (auto e = IsImage(bytes, isImage)) {
            inner = Refused(archivePath, name + " " + e->message);
            return false;
        }
        if (isImage) {
            ++images;
            image(name, bytes);
        }
        return true;
    }, limits);
    if (err) return err;
    if (inner) return inner;
    // An archive is refused only when it has neither an image nor a stream set.
    if (images == 0 && streamSets.empty()) return Refused(archivePath, "holds no diskette image");
    return std::nullopt;
}

std::optional<TreeError> ReadArchiveEntry(const std::string& archivePath, const std::string& entry,
                                          std::vector<uint8_t>& out, const ArchiveLimits& limits) {
    bool found = false;
    // readAll is false and the wanted name is passed to the walker. The visitor does not check the
    // name itself: it takes the first member delivered and stops the walk.
    auto err = WalkArchive(archivePath, limits, false, entry, [&](const std::string&, std::vector<uint8_t>& bytes) {
        out = std::move(bytes);
        found = true;
        return false;
    });
    if (err) return err;
    if (!found) return Error(DosError::FileNotFound, archivePath + ": no entry " + entry);
    return std::nullopt;
}

bool SplitArchivePath(const std::string& hostPath, std::string& archive, std::string& entry) {
    // Each '#' is tried from the left, and the first prefix that is a regular host file is the
    // archive. For "/x/a#b.zip#c.img", if "/x/a" does not exist but "/x/a#b.zip" is a file, the
    // archive is "/x/a#b.zip" and the entry is "c.img". A path without '#' gives false.
    for (size_t hash = hostPath.find('#'); hash != std::string::npos; hash = hostPath.find('#', hash + 1)) {
        if (HostKindOf(hostPath.substr(0, hash)) == HostKind::Regular) {
            archive = hostPath.substr(0, hash);
            entry = hostPath.substr(hash + 1);
            return true;
        }
    }
    return false;
}

// false means the path is not a foreign image for this function to handle. true means it was
// handled; on failure, out.error and out.message say why and out.bytes stays empty.
bool OpenForeignImage(const std::string& hostPath, ForeignImage& out, unsigned reading) {
    out = ForeignImage{};
    std::string path = AbsolutePath(hostPath);
    HostKind kind = HostKindOf(path);
    std::string archive, entry;
    // A path that does not exist is considered only when it splits into archive#entry, and a
    // folder only when it holds stream files.
    if (kind == HostKind::Missing && !SplitArchivePath(path, archive, entry)) return false;
    if (kind == HostKind::Directory && !IsStreamFolder(path)) return false;
    if (kind != HostKind::Regular && kind != HostKind::Missing && kind != HostKind::Directory) return false;
    std::string source = path;
    if (kind == HostKind::Regular) {
        HostFile f;
        if (f.Open(path) != 0) return false;
        Form form = DetectForm(f).form;
        // Raw files return false and are left to the caller.
        if (form == Form::Raw) return false;
        // An archive of several images goes in as its first one.
        if (form == Form::Archive) {
            std::vector<ArchiveImage> images;
            if (auto err = ListArchive(path, images)) {
                out.error = err->dosError;
                out.message = err->message;
                return true;
            }
            // ListArchive succeeds only with at least one image, so front() is the first image by
            // name.
            source = path + "#" + images.front().entry;
        }
    }
    Source src;
    // Sha1::None: no hash is computed for this opening.
    if (auto err = OpenSource(source, Sha1::None, src, reading)) {
        out.error = err->dosError;
        out.message = err->message;
        return true;
    }
    out.bytes = src.sectors.bytes;
    out.unreadable = src.unreadable;
    if (!out.bytes) {   // a libdsk image is always converted; a raw one cannot come here
        out.error = DosError::UnknownMedium;
        out.message = path + ": not an image";
    }
    return true;
}

// Paths are listed only for an archive holding two or more images. One image, an unreadable
// archive or any other file gives an empty list.
std::vector<std::string> ArchiveMembers(const std::string& hostPath) {
    std::string path = AbsolutePath(hostPath);
    if (HostKindOf(path) != HostKind::Regular) return {};
    HostFile f;
    if (f.Open(path) != 0) return {};
    if (DetectForm(f).form != Form::Archive) return {};
    std::vector<ArchiveImage> images;
    if (ListArchive(path, images) || images.size() < 2) return {};
    std::vector<std::string> out;
    for (const ArchiveImage& i : images) out.push_back(path + "#" + i.entry);
    return out;
}

}  // namespace media

namespace media {

namespace {

// Why a file that is no diskette image is none, in a few words.
std::string NotAnImage(const HostFile& f) {
    // For example, a 100-byte file yields "too small for a diskette image (100 bytes)".
    if (f.size() == 0) return "an empty file";
    if (f.size() < 512) return "too small for a diskette image (" + std::to_string(f.size()) + " bytes)";
    return "no file system recognised";
}

// Adds what one file holds: an archive's images, the file itself when it is an
// image. A file that is neither is passed over in a folder (or, when asked
// for, marked as another file, or an error when its name says it is an
// image); named on its own it is an error.
void FindInFile(const std::string& path, bool named, const FindOptions& options, std::vector<FoundImage>& out) {
    // When archives are not being opened, the caller's `unchanged` callback can settle the file
    // without opening it. A returned value records the path with its archive flag taken from that
    // value, and nullopt means the file must be examined.
    if (options.unchanged && !options.openArchives) {
        if (std::optional<bool> archive = options.unchanged(path)) {
            FoundImage found{path, std::nullopt};
            found.archive = *archive;
            out.push_back(std::move(found));
            return;
        }
    }
    HostFile f;
    if (int err = f.Open(path)) {
        out.push_back(FoundImage{path, Error(err, path + ": cannot be opened")});
        return;
    }
    Detected d = DetectForm(f);
    // Without openArchives, an archive is reported as one found file with the archive flag set,
    // and it is not listed.
    if (d.form == Form::Archive && !options.openArchives) {
        FoundImage found{path, std::nullopt};
        found.archive = true;
        out.push_back(std::move(found));
        return;
    }
    if (d.form == Form::Archive) {
        std::vector<ArchiveImage> images;
        if (auto err = ListArchive(path, images)) {
            out.push_back(FoundImage{path, err});
            return;
        }
        // Each image of the archive becomes "path#entry" with its archive-order index.
        for (const ArchiveImage& i : images) out.push_back(FoundImage{path + "#" + i.entry, std::nullopt, i.stored});
        return;
    }
    if (d.form == Form::Dsk || d.form == Form::Flux || d.form == Form::Msa || d.form == Form::TwoImg ||
        d.form == Form::DiskCopy) {
        out.push_back(FoundImage{path, std::nullopt});
        return;
    }
    fs::Sectors src;
    // The file system is mounted straight from the open descriptor, so the file is not read into
    // memory.
    src.fd = f.fd();
    int err = 0;
    if (fs::Mount(src, err) != nullptr) {
        out.push_back(FoundImage{path, std::nullopt});
    } else if (named) {
        out.push_back(FoundImage{path, Error(DosError::UnknownMedium, path + ": not a diskette image")});
    } else if (options.classifyOthers && HasImageExtension(path)) {
        out.push_back(FoundImage{path, Error(DosError::UnknownMedium, path + ": not a readable diskette image: " + NotAnImage(f))});
    } else if (options.classifyOthers) {
        FoundImage found{path, std::nullopt};
        found.other = true;
        out.push_back(std::move(found));
    }
}

// seen: the folders searched so far (device and inode). A folder reached
// again, through a link back up (`loop -> ..`) or a second link to it, is
// passed over: each folder is searched once, so links cannot make the search
// endless or find an image twice.
void FindInFolder(const std::string& dir, int depth, const FindOptions& options, std::set<platform::DirectoryId>& seen,
                  std::vector<FoundImage>& out) {
    // The top folder is depth 0, so a folder 33 levels down gets this error while its parents go
    // on being searched.
    if (depth > 32) {
        out.push_back(FoundImage{dir, Error(DosError::DataError, dir + ": folders nested too deep")});
        return;
    }
    // A folder whose id cannot be read is not tracked, but it is still searched.
    if (auto id = platform::DirectoryIdOf(dir); id && !seen.insert(*id).second) return;
    // A stream folder is a single diskette: its other files and subfolders are not searched.
    if (IsStreamFolder(dir)) {   // one diskette
        out.push_back(FoundImage{dir, std::nullopt});
        return;
    }
    std::vector<FolderEntry> entries;
    if (int err = FolderListHost(dir, entries)) {
        out.push_back(FoundImage{dir, Error(err, dir + ": cannot be read")});
        return;
    }
    // Entries follow FolderListHost's sorted order. Names starting with a dot are hidden there, so
    // they are not searched.
    for (const FolderEntry& e : entries) {
        std::string path = dir + "/" + e.hostName;
        if (e.entry.attr & faDirectory)
            FindInFolder(path, depth + 1, options, seen, out);
        else
            FindInFile(path, false, options, out);
    }
}

}  // namespace

bool HasImageExtension(const std::string& name) {
    // The names diskette images of the machines read here are kept under.
    static constexpr std::string_view Extensions[] = {
        "img", "ima", "imz", "dsk", "vfd", "flp", "xdf", "st", "msa", "adf", "adz", "dms", "d64", "d71", "d80",
        "d81", "d82", "g64", "x64", "scp", "hfe", "ipf", "po", "do", "2mg", "nib", "woz", "dc42",
        "imd", "td0", "cqm", "dmk", "dim", "hdm", "fdi", "d88", "mfm", "86f"};
    // The extension is what follows the last dot, and only when that dot comes after the last '/'.
    // For example, "/a.b/DISK.IMA" gives "ima", which matches; "/a.st/disk" and "name." both give
    // false.
    size_t slash = name.find_last_of('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(std::begin(Extensions), std::end(Extensions), ext) != std::end(Extensions);
}

std::vector<FoundImage> FindImages(const std::string& hostPath, const FindOptions& options) {
    std::string path = AbsolutePath(hostPath);
    std::vector<FoundImage> out;
    // The path is checked by kind. Folders are searched, a single file is examined as if named,
    // and a block device is accepted without being read.
    switch (HostKindOf(path)) {
    case HostKind::Directory: {
        std::set<platform::DirectoryId> seen;
        FindInFolder(path, 0, options, seen, out);
        break;
    }
    case HostKind::Regular: FindInFile(path, true, options, out); break;
    case HostKind::BlockDevice: out.push_back(FoundImage{path, std::nullopt}); break;
    case HostKind::Other:
        out.push_back(FoundImage{path, Error(DosError::UnknownMedium,
                                             path + " is neither an image file, a block device nor a folder")});
        break;
    case HostKind::Missing: {
        // A missing path that splits into archive#entry is accepted without opening the archive;
        // whether the entry exists is checked only when it is opened.
        std::string archive, entry;
        if (SplitArchivePath(path, archive, entry))
            out.push_back(FoundImage{path, std::nullopt});
        else
            out.push_back(FoundImage{path, Error(DosError::DriveNotReady, path + ": no such file or folder")});
        break;
    }
    }
    return out;
}

}  // namespace media
